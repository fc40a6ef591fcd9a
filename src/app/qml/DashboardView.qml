import Velquarion.Design
import QtQuick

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
                ServiceIndicator { name: "Embedding server"; isRunning: app.embeddingRunning }
                ServiceIndicator {
                    name: app.localStorage ? "Vector database" : "Cloud"
                    isRunning: app.localStorage ? app.vectorStoreRunning : app.cloudRunning
                }
            }
            Repeater {
                model: app.projects
                delegate: SketchyCard {
                    width: column.width
                    height: 64
                    Column {
                        x: 14; y: 10
                        spacing: 3
                        Text { text: modelData.name + "  ·  " + modelData.status; font: Typography.inter(14, Typography.SemiBold); color: Palette.ink }
                        Text {
                            text: modelData.path + "  ·  port " + modelData.port + "  ·  " + modelData.fileCount + " files, " + modelData.chunkCount + " chunks"
                            font: Typography.mono(11)
                            color: Palette.textSecondary
                        }
                    }
                    GhostButton {
                        anchors.right: parent.right; anchors.rightMargin: 12
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Exclude Patterns"
                        onClicked: app.openExcludePatterns(modelData.id)
                    }
                }
            }
            EmptyStateView {
                visible: app.projects.length === 0
                width: column.width
                height: 200
                icon: "+"
                title: "No projects yet"
                description: "Add a folder to index it and serve it to your AI tools."
            }
            AccentButton { text: "Add Project"; onClicked: app.openAddProject() }
        }
    }
}
