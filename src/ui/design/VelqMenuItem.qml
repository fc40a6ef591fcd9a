import Velquarion.Design
import QtQuick 2.15
import QtQuick.Templates as T

// One entry of a VelqMenu: its title in the UI font, in the danger colour for a destructive one,
// on a tint while hovered.
T.MenuItem {
    id: control
    property bool destructive: false
    implicitWidth: Math.max(140, contentItem.implicitWidth + leftPadding + rightPadding)
    implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
    leftPadding: 10
    rightPadding: 10
    topPadding: 5
    bottomPadding: 5
    font: Typography.inter(11)

    contentItem: Text {
        text: control.text
        font: control.font
        color: !control.enabled ? Palette.textMuted : control.destructive ? Palette.danger : Palette.textPrimary
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        color: control.highlighted || control.hovered ? Palette.accentTint : "transparent"
    }
}
