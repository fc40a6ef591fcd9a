import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

// One project: where it lives, its actions, its activity, its figures and its latest calls.
Column {
    id: pane
    required property DashboardModel dashboard
    readonly property DashboardDetail detail: dashboard.detail
    readonly property string projectId: dashboard.paneProjectId
    padding: 24
    spacing: 20
    readonly property real innerWidth: width - 48

    Item {
        width: pane.innerWidth
        height: Math.max(heading.implicitHeight, buttons.implicitHeight)
        Column {
            id: heading
            width: parent.width - buttons.width - 12
            spacing: 2
            Text {
                objectName: "projectPath"
                width: parent.width
                text: pane.detail.path
                textFormat: Text.PlainText
                font: Typography.mono(10)
                color: Palette.inkMuted
                elide: Text.ElideMiddle
                maximumLineCount: 1
            }
            Text {
                objectName: "projectName"
                width: parent.width
                text: pane.detail.name + " "
                textFormat: Text.PlainText
                font: Typography.caveat(34, Typography.Bold, 1)
                color: Palette.ink
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
        Row {
            id: buttons
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            DangerButton {
                id: deleteButton
                objectName: "deleteButton"
                contentItem: DashboardButtonLabel { icon: VelqIconType.Trash; title: "Delete"; font: deleteButton.font; color: deleteButton.titleColor }
                onClicked: pane.dashboard.requestDelete(pane.projectId)
            }
            GhostButton {
                id: excludesButton
                objectName: "excludePatternsButton"
                contentItem: DashboardButtonLabel { icon: VelqIconType.Eye; title: "Excludes"; font: excludesButton.font; color: excludesButton.titleColor }
                onClicked: pane.dashboard.editExcludePatterns(pane.projectId)
            }
            GhostButton {
                id: reindexButton
                objectName: "reindexButton"
                contentItem: Row {
                    spacing: 4
                    VelqIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 11; height: 11; size: 11
                        icon: VelqIconType.Retry
                        color: reindexButton.titleColor
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Re-index"
                        font: reindexButton.font
                        color: reindexButton.titleColor
                    }
                }
                onClicked: pane.dashboard.reindex(pane.projectId)
            }
            AccentButton {
                id: startButton
                objectName: "startButton"
                visible: !pane.detail.serverRunning
                contentItem: DashboardButtonLabel { icon: VelqIconType.Play; title: "Start"; font: startButton.font; color: startButton.titleColor }
                onClicked: pane.dashboard.toggleServer(pane.projectId)
            }
        }
    }
    DashboardActivityRow {
        width: pane.innerWidth
        figures: pane.dashboard.activity
    }
    Row {
        id: tiles
        width: pane.innerWidth
        spacing: 12
        readonly property real tileWidth: (width - 3 * spacing) / 4
        StatTile { objectName: "filesTile"; width: tiles.tileWidth; value: pane.detail.files || "0"; label: "files indexed" }
        StatTile { objectName: "chunksTile"; width: tiles.tileWidth; value: pane.detail.chunks || "0"; label: "code chunks" }
        StatTile { width: tiles.tileWidth; value: pane.detail.indexSize; label: "index size" }
        StatTile { objectName: "callsTile"; width: tiles.tileWidth; value: pane.detail.calls || "0"; label: "total calls"; accent: true }
    }
    DashboardRecentCalls {
        width: pane.innerWidth
        calls: pane.dashboard.recentCalls
    }
}
