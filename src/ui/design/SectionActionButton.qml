import Velquarion.Design
import QtQuick 2.15
import QtQuick.Templates as T

// The small upper-case action of a section header; tinted while hovered, no pressed look.
T.Button {
    id: control
    property bool previewHovered: false
    readonly property bool isHovered: control.hovered || previewHovered

    hoverEnabled: true
    leftPadding: 8
    rightPadding: 8
    topPadding: 2
    bottomPadding: 2
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    font: Typography.caps(Typography.mono(10, Typography.Regular, 0.5))

    contentItem: Text {
        objectName: "title"
        text: control.text
        font: control.font
        color: Palette.accent
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        objectName: "background"
        radius: 4
        color: control.isHovered ? Palette.accentTint : "transparent"
        border.color: Palette.accentBorder
        border.width: 1
    }
}
