import Velquarion.Design
import QtQuick 2.15

// No project yet: the invitation to add the first one over dotted paper.
Item {
    id: empty
    signal addRequested()

    PaperDotBackground {
        anchors.fill: parent
        opacity: 0.3
    }
    Column {
        anchors.centerIn: parent
        padding: 48
        spacing: 20
        Column {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 4
            Item {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 80
                height: 70
                SketchyRect { anchors.fill: parent; fillColor: Palette.paperTertiary }
                SketchyRect { anchors.fill: parent; strokeColor: Palette.lineStrong; strokeWidth: 1.5 }
                Text {
                    anchors.centerIn: parent
                    text: "⌘"
                    font: Typography.caveat(40)
                    color: Palette.inkMuted
                }
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "No projects yet."
                font: Typography.caveat(36, Typography.Bold, 1)
                color: Palette.ink
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                horizontalAlignment: Text.AlignHCenter
                text: "Drag a codebase here, or browse to one.\nWe'll index it locally — nothing leaves your machine."
                font: Typography.kalam(13)
                color: Palette.inkSoft
            }
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8
            GhostButton { objectName: "browseButton"; text: "Browse…"; onClicked: empty.addRequested() }
            AccentButton { objectName: "addFirstButton"; text: "+ Add first project"; onClicked: empty.addRequested() }
        }
    }
}
