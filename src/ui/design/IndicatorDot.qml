import Velquarion.Design
import QtQuick 2.15
import Qt5Compat.GraphicalEffects

// A status dot, optionally with a soft halo of its own colour.
Item {
    id: root
    property color color: Palette.success
    property bool glowing: false
    property real size: 8

    implicitWidth: size
    implicitHeight: size

    DropShadow {
        objectName: "glow"
        anchors.fill: dot
        source: dot
        visible: root.glowing
        horizontalOffset: 0
        verticalOffset: 0
        radius: 4
        samples: 9
        color: Palette.faded(root.color, 0.5)
    }
    Rectangle {
        id: dot
        objectName: "dot"
        width: root.size
        height: root.size
        radius: root.size / 2
        color: root.color
    }
}
