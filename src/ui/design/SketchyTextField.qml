import Velquarion.Design
import QtQuick 2.15
import QtQuick.Templates as T

// The hand-drawn form field of the dashboard: monospaced 11 on paper shade inside a sketch
// outline.
T.TextField {
    id: control
    padding: 8
    implicitWidth: Math.max(120, contentWidth + leftPadding + rightPadding)
    implicitHeight: contentHeight + topPadding + bottomPadding
    font: Typography.mono(11)
    color: Palette.ink
    placeholderTextColor: Palette.inkMuted
    selectionColor: Palette.accentSoft
    selectedTextColor: Palette.ink
    verticalAlignment: TextInput.AlignVCenter

    Text {
        objectName: "placeholder"
        x: control.leftPadding
        y: control.topPadding
        width: control.width - control.leftPadding - control.rightPadding
        height: control.height - control.topPadding - control.bottomPadding
        visible: control.length === 0 && !control.preeditText
        text: control.placeholderText
        font: control.font
        color: control.placeholderTextColor
        verticalAlignment: control.verticalAlignment
        elide: Text.ElideRight
    }
    background: SketchyRect {
        objectName: "background"
        fillColor: Palette.paperShade
        strokeColor: Palette.lineStrong
        strokeWidth: 1.5
    }
}
