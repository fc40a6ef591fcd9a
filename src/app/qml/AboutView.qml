import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

Item {
    Column {
        anchors.centerIn: parent
        spacing: 8
        Text { text: "Velquarion"; font: Typography.caveat(32, Typography.Bold); color: Palette.ink; anchors.horizontalCenter: parent.horizontalCenter }
        Text { text: "Version " + AppModel.version; font: Typography.inter(12); color: Palette.textSecondary; anchors.horizontalCenter: parent.horizontalCenter }
        Text {
            width: 240
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: "Semantic code search and editing tools for AI coding agents."
            font: Typography.inter(11)
            color: Palette.textTertiary
        }
    }
}
