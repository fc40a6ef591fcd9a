pragma ComponentBehavior: Bound
import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

// The Workspace tab: the menu-bar-only switch, and every registered project with its server state
// and port, removable after a confirmation.
Item {
    id: tab
    required property SettingsModel model
    // The project whose removal awaits confirmation: its id and name, empty for none.
    property string pendingId
    property string pendingName

    VelqScrollPage {
        id: page
        anchors.fill: parent

        Column {
            width: page.innerWidth
            spacing: 12
            VelqSectionLabel { text: "appearance" }
            SketchyCard {
                width: parent.width
                height: appearance.implicitHeight + 26
                Column {
                    id: appearance
                    x: 12
                    y: 12
                    width: parent.width - 24
                    spacing: 4
                    Item {
                        width: parent.width
                        height: Math.max(menuBarLabel.implicitHeight, menuBarSwitch.implicitHeight)
                        Text {
                            id: menuBarLabel
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Menu bar only (hide Dock icon)"
                            font: Typography.inter(11)
                            color: Palette.textSecondary
                        }
                        VelqToggle {
                            id: menuBarSwitch
                            objectName: "menuBarOnlySwitch"
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            checked: tab.model.menuBarOnly
                            onToggled: (on) => tab.model.setMenuBarOnly(on)
                        }
                    }
                    Text {
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: "On Linux there is no Dock: this hides the dashboard's taskbar entry; the tray item stays."
                        font: Typography.inter(9)
                        color: Palette.textTertiary
                    }
                }
            }
        }

        Column {
            width: page.innerWidth
            spacing: 12
            VelqSectionLabel { objectName: "projectsLabel"; text: tab.model.projectsLabel }
            SketchyCard {
                visible: tab.model.projects.count === 0
                width: parent.width
                height: emptyText.implicitHeight + 26
                Text {
                    id: emptyText
                    x: 12
                    y: 12
                    text: "No projects configured. Add projects from the menu bar."
                    font: Typography.inter(11)
                    color: Palette.textTertiary
                }
            }
            SketchyCard {
                visible: tab.model.projects.count > 0
                width: parent.width
                height: rows.implicitHeight + 2
                Column {
                    id: rows
                    width: parent.width
                    Repeater {
                        objectName: "projectRows"
                        model: tab.model.projects
                        delegate: Column {
                            id: row
                            required property int index
                            required property string id
                            required property string name
                            required property string shortPath
                            required property int port
                            required property bool running
                            width: rows.width
                            Item {
                                width: parent.width
                                height: names.implicitHeight + 16
                                IndicatorDot {
                                    x: 12
                                    anchors.verticalCenter: parent.verticalCenter
                                    size: 6
                                    color: row.running ? Palette.success : Palette.textMuted
                                }
                                Column {
                                    id: names
                                    x: 26
                                    anchors.verticalCenter: parent.verticalCenter
                                    spacing: 2
                                    Text { text: row.name; font: Typography.inter(11, Typography.Bold); color: Palette.textPrimary }
                                    Text { text: row.shortPath; font: Typography.inter(9); color: Palette.textMuted }
                                }
                                Row {
                                    anchors.right: parent.right
                                    anchors.rightMargin: 12
                                    anchors.verticalCenter: parent.verticalCenter
                                    spacing: 8
                                    TagView { visible: row.running; variant: TagVariant.Running; anchors.verticalCenter: parent.verticalCenter }
                                    TagView { variant: TagVariant.Port; port: row.port; anchors.verticalCenter: parent.verticalCenter }
                                    IconButton {
                                        objectName: "removeProject"
                                        size: 24
                                        activeColor: Palette.accent
                                        text: "\u2715"
                                        font: Typography.inter(11)
                                        labelColor: Palette.danger
                                        toolTip: "Delete project and its index"
                                        Accessible.name: "Delete project and its index"
                                        onClicked: {
                                            tab.pendingId = row.id
                                            tab.pendingName = row.name
                                        }
                                    }
                                }
                            }
                            VelqDivider {
                                visible: row.index < tab.model.projects.count - 1
                                x: 12
                                width: parent.width - 24
                            }
                        }
                    }
                }
            }
        }
    }

    VelqAlert {
        objectName: "deleteProjectAlert"
        anchors.fill: parent
        shown: tab.pendingId.length > 0
        title: tab.model.deleteProjectTitle(tab.pendingName)
        message: "This will stop the MCP server and permanently delete the index. This cannot be undone."
        confirmText: "Delete"
        onAccepted: {
            const id = tab.pendingId
            tab.pendingId = ""
            tab.pendingName = ""
            tab.model.removeProject(id)
        }
        onCancelled: {
            tab.pendingId = ""
            tab.pendingName = ""
        }
    }
}
