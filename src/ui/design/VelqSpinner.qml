import Velquarion.Design
import QtQuick 2.15

// A small indeterminate activity mark: an ink arc turning for as long as it is shown.
Item {
    id: root
    property color color: Palette.inkMuted
    implicitWidth: 14
    implicitHeight: 14

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: "transparent"
        border.color: Palette.paperTertiary
        border.width: 2
    }
    Item {
        id: turning
        anchors.fill: parent
        Rectangle {
            width: 4
            height: 4
            radius: 2
            color: root.color
            x: (parent.width - width) / 2
            y: 0
        }
        RotationAnimation on rotation {
            running: root.visible
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
        }
    }
}
