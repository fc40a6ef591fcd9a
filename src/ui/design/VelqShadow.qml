import Velquarion.Design
import QtQuick 2.15

// A soft shadow under a rectangular card: lay it over the card's bounds (anchors.fill) beneath the
// card. Painted by the design system, so every scene graph draws it, the software one included.
Item {
    id: root
    property color color: Qt.rgba(0, 0, 0, 0.12)
    property real radius: 8
    property real horizontalOffset: 0
    property real verticalOffset: 0

    BoxShadow {
        id: shadow
        objectName: "boxShadow"
        x: -reach
        y: -reach
        width: root.width + 2 * reach
        height: root.height + 2 * reach
        color: root.color
        radius: root.radius
        horizontalOffset: root.horizontalOffset
        verticalOffset: root.verticalOffset
    }
}
