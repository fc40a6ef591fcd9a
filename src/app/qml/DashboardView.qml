import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

// The dashboard: every project with its figures and status.
Item {
    Flickable {
        anchors.fill: parent
        anchors.margins: 24
        contentHeight: column.height
        clip: true
        Column {
            id: column
            width: parent.width
            spacing: 12
            Text { text: "Dashboard"; font: Typography.caveat(30, Typography.Bold); color: Palette.ink }
            Row {
                spacing: 16
                ServiceIndicator { name: "Embedding server"; isRunning: AppModel.embeddingRunning }
                ServiceIndicator {
                    name: AppModel.localStorage ? "Vector database" : "Cloud"
                    isRunning: AppModel.localStorage ? AppModel.vectorStoreRunning : AppModel.cloudRunning
                }
            }
            Repeater {
                model: AppModel.projects
                delegate: SketchyCard {
                    id: card
                    required property string id
                    required property string name
                    required property string path
                    required property int port
                    required property string status
                    required property int fileCount
                    required property int chunkCount
                    // A delegate reads the list's width: the lint cannot see ids outside its component.
                    width: parent.width
                    height: 64
                    Column {
                        x: 14; y: 10
                        spacing: 3
                        Text { text: card.name + "  ·  " + card.status; font: Typography.inter(14, Typography.SemiBold); color: Palette.ink }
                        Text {
                            text: card.path + "  ·  port " + card.port + "  ·  " + card.fileCount + " files, " + card.chunkCount + " chunks"
                            font: Typography.mono(11)
                            color: Palette.textSecondary
                        }
                    }
                    GhostButton {
                        anchors.right: parent.right; anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Exclude Patterns"
                        onClicked: AppModel.openExcludePatterns(card.id)
                    }
                }
            }
            EmptyStateView {
                visible: AppModel.projects.count === 0
                width: column.width
                height: 200
                icon: "+"
                title: "No projects yet"
                description: "Add a folder to index it and serve it to your AI tools."
            }
            AccentButton { text: "Add Project"; onClicked: AppModel.openAddProject() }
        }
    }
}
