import Velquarion.Design
import QtQuick 2.15

// The header of the indexing and not-connected screens: the brand, then the screen's pill.
Item {
    id: header
    property string pill

    implicitHeight: Math.max(brand.implicitHeight, badge.implicitHeight)

    Text {
        id: brand
        anchors.verticalCenter: parent.verticalCenter
        text: "VELQUARION"
        font: Typography.mono(11)
        color: Palette.inkMuted
    }
    SketchyPill {
        id: badge
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: header.pill
        accent: true
        filled: false
    }
}
