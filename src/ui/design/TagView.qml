import Velquarion.Design
import QtQuick 2.15

// The upper-case status pill beside projects and servers. `port` is read for TagVariant.Port,
// `customText` and `customColor` for TagVariant.Custom.
Item {
    id: root
    property int variant: TagVariant.Idle
    property real port: 0
    property string customText
    property color customColor: Palette.accent
    readonly property var look: Format.tag(variant, port, customText, customColor)
    readonly property string text: look.text

    implicitWidth: label.implicitWidth + 12
    implicitHeight: label.implicitHeight + 2

    Rectangle {
        anchors.fill: parent
        radius: 4
        color: root.look.fill
        border.color: root.look.outline
        border.width: 1.5
    }
    Text {
        id: label
        objectName: "label"
        anchors.centerIn: parent
        text: root.look.text
        font: Typography.caps(Typography.inter(9, Typography.Medium, 0.5))
        color: root.look.textColor
    }
}
