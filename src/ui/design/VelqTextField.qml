import Velquarion.Design
import QtQuick 2.15
import QtQuick.Templates as T

// The plain form field of the settings-style screens: Inter 11 on paper-secondary inside a
// square-cornered strong line.
T.TextField {
    id: control
    padding: 8
    implicitWidth: Math.max(120, contentWidth + leftPadding + rightPadding)
    implicitHeight: contentHeight + topPadding + bottomPadding
    font: Typography.inter(11)
    color: Palette.textPrimary
    placeholderTextColor: Palette.textMuted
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
    background: Rectangle {
        objectName: "background"
        color: Palette.paperSecondary
        border.color: Palette.lineStrong
        border.width: 1.5
    }
}
