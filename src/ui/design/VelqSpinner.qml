import Velquarion.Design
import QtQuick 2.15

// The small indeterminate progress indicator beside a task under way: an accent ring arrow that
// turns while it is visible.
Item {
    id: root
    property real size: 14
    property color color: Palette.accent
    implicitWidth: size
    implicitHeight: size

    VelqIcon {
        anchors.centerIn: parent
        icon: VelqIconType.Retry
        size: root.size
        color: root.color
        RotationAnimator on rotation {
            running: root.visible
            from: 0; to: 360; duration: 900; loops: Animation.Infinite
        }
    }
}
