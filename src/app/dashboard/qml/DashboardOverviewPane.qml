import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

// Every project together: tokens saved, calls per minute, the sums and the latest calls.
Column {
    id: pane
    required property DashboardModel dashboard
    readonly property DashboardOverview overview: dashboard.overview
    padding: 24
    spacing: 20
    readonly property real innerWidth: width - 48

    Item {
        width: pane.innerWidth
        height: heading.implicitHeight
        Column {
            id: heading
            spacing: 2
            Text { text: "ALL PROJECTS"; font: Typography.mono(10); color: Palette.inkMuted }
            Text { text: "Overview"; font: Typography.caveat(34, Typography.Bold, 1); color: Palette.ink }
            Text {
                objectName: "indexedText"
                text: pane.overview.indexedText
                font: Typography.kalam(13)
                color: Palette.inkSoft
            }
        }
        Text {
            anchors.right: parent.right
            topPadding: 8
            text: "click a project to drill in"
            font: Typography.kalam(11)
            color: Palette.inkMuted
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
        StatTile { width: tiles.tileWidth; value: pane.overview.files || "0"; label: "files indexed" }
        StatTile { width: tiles.tileWidth; value: pane.overview.chunks || "0"; label: "code chunks" }
        StatTile { width: tiles.tileWidth; value: pane.overview.projects || "0"; label: "projects" }
        StatTile { objectName: "totalCalls"; width: tiles.tileWidth; value: pane.overview.calls || "0"; label: "total calls"; accent: true }
    }
    DashboardRecentCalls {
        width: pane.innerWidth
        calls: pane.dashboard.recentCalls
    }
}
