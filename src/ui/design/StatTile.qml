import Velquarion.Design
import QtQuick 2.15

// A big hand-written figure over a small monospaced label on a sketch tile. `value` comes
// formatted (Format.integer, Format.tokenCount).
Item {
    id: root
    property string value
    property string label
    property bool accent: false

    implicitWidth: Math.max(valueText.implicitWidth, labelText.implicitWidth) + 24
    implicitHeight: column.implicitHeight + 24

    SketchyRect {
        anchors.fill: parent
        fillColor: Palette.paper
        strokeColor: Palette.lineStrong
        strokeWidth: 1.5
    }
    Column {
        id: column
        x: 12
        y: 12
        width: root.width - 24
        spacing: 2
        Text {
            id: valueText
            objectName: "value"
            width: parent.width
            text: root.value + " "
            font: Typography.caveat(26, Typography.Bold, 1)
            color: root.accent ? Palette.accent : Palette.ink
            maximumLineCount: 1
            elide: Text.ElideRight
            bottomPadding: 4
        }
        Text {
            id: labelText
            objectName: "label"
            text: root.label.toUpperCase()
            font: Typography.mono(9)
            color: Palette.inkMuted
        }
    }
}
