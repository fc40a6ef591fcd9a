pragma ComponentBehavior: Bound
import Velquarion.Design
import Velquarion.App
import QtQuick 2.15
import QtQuick.Controls.Basic as C

// The dashboard's sidebar: the brand, the projects and the two footer entries.
Rectangle {
    id: sidebar
    required property DashboardModel dashboard
    color: Palette.paperShade

    Item {
        id: brand
        width: parent.width
        height: brandRow.implicitHeight + 18
        Item {
            id: brandRow
            x: 12
            y: 10
            width: parent.width - 24
            implicitHeight: Math.max(title.implicitHeight, versionText.implicitHeight)
            Text {
                id: title
                anchors.verticalCenter: parent.verticalCenter
                x: 20
                width: parent.width - versionText.width - 20
                horizontalAlignment: Text.AlignHCenter
                text: "Velquarion"
                font: Typography.caveat(16, Typography.Regular, 0.5)
                color: Palette.ink
            }
            Text {
                id: versionText
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: sidebar.dashboard.version
                font: Typography.mono(9)
                color: Palette.inkMuted
            }
        }
    }
    Rectangle {
        id: rule
        anchors.top: brand.bottom
        width: parent.width
        height: 1.5
        color: Palette.lineStrong
    }
    Flickable {
        id: list
        anchors.top: rule.bottom
        anchors.bottom: footer.top
        width: parent.width
        contentHeight: rows.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        C.ScrollBar.vertical: C.ScrollBar { policy: C.ScrollBar.AsNeeded }
        Column {
            id: rows
            objectName: "projectRows"
            width: list.width
            padding: 12
            spacing: 8
            Text {
                topPadding: 8
                text: "PROJECTS"
                font: Typography.mono(9)
                color: Palette.inkMuted
            }
            Repeater {
                model: sidebar.dashboard.projects
                delegate: DashboardProjectRow {
                    objectName: "projectRow_" + name
                    width: sidebar.width - 24
                    onClicked: sidebar.dashboard.clickRow(projectId)
                }
            }
        }
    }
    Column {
        id: footer
        anchors.bottom: parent.bottom
        width: parent.width
        padding: 12
        spacing: 8
        Rectangle {
            width: parent.width - 24
            height: 1
            color: Palette.lineStrong
            opacity: 0.3
        }
        Row {
            id: entries
            width: parent.width - 24
            spacing: 4
            readonly property real entryWidth: (width - spacing) / 2
            Item {
                width: entries.entryWidth
                height: settingsGhost.implicitHeight
                GhostButton {
                    id: settingsGhost
                    objectName: "settingsEntry"
                    anchors.fill: parent
                    visible: !sidebar.dashboard.settingsActive
                    contentItem: DashboardButtonLabel { icon: VelqIconType.Gear; title: "Settings"; font: settingsGhost.font; color: settingsGhost.titleColor }
                    onClicked: sidebar.dashboard.clickSettings()
                }
                AccentButton {
                    id: settingsAccent
                    objectName: "settingsEntryActive"
                    anchors.fill: parent
                    visible: sidebar.dashboard.settingsActive
                    contentItem: DashboardButtonLabel { icon: VelqIconType.Gear; title: "Settings"; font: settingsAccent.font; color: settingsAccent.titleColor }
                    onClicked: sidebar.dashboard.clickSettings()
                }
            }
            Item {
                width: entries.entryWidth
                height: addGhost.implicitHeight
                GhostButton {
                    id: addGhost
                    objectName: "addEntry"
                    anchors.fill: parent
                    visible: !sidebar.dashboard.addActive
                    enabled: sidebar.dashboard.addEnabled
                    contentItem: DashboardButtonLabel { icon: VelqIconType.Plus; title: "Add"; font: addGhost.font; color: addGhost.titleColor }
                    onClicked: sidebar.dashboard.clickAdd()
                }
                AccentButton {
                    id: addAccent
                    objectName: "addEntryActive"
                    anchors.fill: parent
                    visible: sidebar.dashboard.addActive
                    contentItem: DashboardButtonLabel { icon: VelqIconType.Plus; title: "Add"; font: addAccent.font; color: addAccent.titleColor }
                    onClicked: sidebar.dashboard.clickAdd()
                }
            }
        }
    }
}
