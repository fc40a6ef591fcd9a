import Velquarion.Design
import QtQuick 2.15

// The wizard's code panel: dark sketch rectangle, outlined, with lines of monospaced text from the
// top-left corner, 8 points in. Each line is {text, color}.
Item {
    id: root
    property color outlineColor: Palette.lineStrong
    property real outlineWidth: 1
    property real lineSpacing: 2
    property var lines: []

    SketchyRect {
        anchors.fill: parent
        fillColor: Palette.terminalBackground
        strokeColor: root.outlineColor
        strokeWidth: root.outlineWidth
    }
    Column {
        x: 8
        y: 8
        width: root.width - 16
        spacing: root.lineSpacing
        Repeater {
            model: root.lines
            Text {
                required property var modelData
                width: parent.width
                text: modelData.text
                color: modelData.color
                font: Typography.mono(9)
                elide: Text.ElideRight
            }
        }
    }
}
