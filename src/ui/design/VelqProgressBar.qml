import Velquarion.Design
import QtQuick 2.15

// An 8-point capsule track with a fill of the clamped value's share of the width.
Item {
    id: root
    property real value: 0
    property color color: Palette.accent
    readonly property real fillWidth: Geometry.progressFillWidth(value, width)

    implicitWidth: 100
    implicitHeight: 8

    Rectangle {
        objectName: "track"
        anchors.fill: parent
        radius: height / 2
        color: Palette.paperTertiary
        border.color: Palette.lineStrong
        border.width: 1
    }
    Rectangle {
        objectName: "fill"
        visible: root.fillWidth > 0
        width: root.fillWidth
        height: root.height
        radius: Math.min(height, width) / 2
        color: root.color
    }
}
