import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

// The home screen: the brand, three usage figures, the live feed of the last tool calls and the
// buttons to the projects screen, the dashboard's settings and the dashboard.
Column {
    id: home
    objectName: "menuBarHome"
    required property MenuBarModel model
    readonly property real inner: width - 28

    padding: 14
    spacing: 12

    component FigureTile: Item {
        id: tile
        property string value
        property string label
        implicitHeight: tileColumn.implicitHeight + 12

        SketchyRect {
            anchors.fill: parent
            fillColor: Palette.paper
        }
        SketchyRect {
            anchors.fill: parent
            strokeColor: Palette.lineStrong
            strokeWidth: 1.5
        }
        Column {
            id: tileColumn
            x: 8
            y: 6
            width: tile.width - 16
            spacing: 1
            Text {
                objectName: "figureValue"
                width: parent.width
                text: tile.value + " "
                font: Typography.caveat(22, Typography.Bold, 1)
                color: Palette.accent
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideRight
                bottomPadding: 3
            }
            Text {
                text: tile.label
                font: Typography.mono(9)
                color: Palette.inkMuted
            }
        }
    }

    // Brand header: the dot and "live" are decorations, not a state.
    Row {
        spacing: 6
        Text {
            id: brand
            text: "VELQUARION"
            font: Typography.mono(11)
            color: Palette.inkMuted
        }
        Rectangle {
            y: brand.baselineOffset - height
            width: 6
            height: 6
            radius: 3
            color: Palette.accent
        }
        Text {
            y: brand.baselineOffset - baselineOffset
            text: "live"
            font: Typography.caveat(14)
            color: Palette.accent
        }
    }

    Row {
        objectName: "figures"
        spacing: 8
        FigureTile { objectName: "tokensTile"; width: (home.inner - 16) / 3; value: home.model.tokens; label: "TOKENS" }
        FigureTile { objectName: "callsTile"; width: (home.inner - 16) / 3; value: home.model.calls; label: "CALLS" }
        FigureTile { objectName: "savedTile"; width: (home.inner - 16) / 3; value: home.model.saved; label: "SAVED" }
    }

    Column {
        width: home.inner
        spacing: 4
        Item {
            width: parent.width
            height: activityLabel.implicitHeight
            Text {
                id: activityLabel
                text: "LIVE ACTIVITY"
                font: Typography.mono(9)
                color: Palette.inkMuted
            }
            Text {
                anchors.right: parent.right
                text: "\u2193 newest"
                font: Typography.mono(9)
                color: Palette.inkMuted
            }
        }
        Item {
            objectName: "feedPanel"
            width: parent.width
            height: 100
            SketchyRect {
                anchors.fill: parent
                fillColor: Palette.terminalBackground
            }
            SketchyRect {
                anchors.fill: parent
                strokeColor: Palette.lineStrong
                strokeWidth: 1.5
            }
            Column {
                id: feedColumn
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                topPadding: 4
                bottomPadding: 4
                Repeater {
                    model: home.model.feed
                    delegate: Row {
                        id: feedRow
                        required property string time
                        required property string call
                        objectName: "feedRow"
                        // The panel's width less the row's paddings.
                        readonly property real available: parent ? parent.width - 16 : 0
                        x: 8
                        topPadding: 3
                        bottomPadding: 3
                        spacing: 6
                        Text {
                            id: timeText
                            text: feedRow.time
                            font: Typography.mono(10)
                            color: Palette.terminalDim
                        }
                        VelqIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            icon: VelqIconType.Play
                            size: 9
                            color: Palette.accent
                        }
                        Text {
                            objectName: "feedCall"
                            // What the time and the icon leave of the row.
                            width: feedRow.available - timeText.implicitWidth - 9 - 12
                            text: feedRow.call
                            textFormat: Text.PlainText
                            font: Typography.mono(10)
                            color: Palette.terminalText
                            maximumLineCount: 1
                            elide: Text.ElideRight
                        }
                    }
                }
                Text {
                    objectName: "feedPlaceholder"
                    visible: home.model.feed.count === 0
                    leftPadding: 8
                    rightPadding: 8
                    topPadding: 10
                    bottomPadding: 10
                    text: "waiting for first MCP call\u2026"
                    font: Typography.mono(10)
                    color: Palette.terminalDim
                }
            }
        }
    }

    Row {
        spacing: 6
        GhostButton {
            objectName: "projectsButton"
            anchors.verticalCenter: parent.verticalCenter
            height: 32
            text: "Projects"
            onClicked: home.model.showProjects()
        }
        GhostButton {
            objectName: "settingsButton"
            anchors.verticalCenter: parent.verticalCenter
            contentItem: Item {
                implicitWidth: 6
                implicitHeight: 20
                VelqIcon {
                    anchors.centerIn: parent
                    icon: VelqIconType.Gear
                    size: 14
                    color: Palette.ink
                }
            }
            onClicked: home.model.openSettings()
        }
        PrimaryButton {
            id: dashboardButton
            objectName: "dashboardButton"
            anchors.verticalCenter: parent.verticalCenter
            width: home.inner - x
            height: Math.max(32, implicitHeight)
            // The label and its icon, centred in the button (no id within a control's content).
            contentItem: Item {
                implicitWidth: 96
                implicitHeight: 20
                Row {
                    anchors.centerIn: parent
                    spacing: 4
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Dashboard"
                        font: dashboardButton.font
                        color: dashboardButton.titleColor
                    }
                    VelqIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        icon: VelqIconType.Bolt
                        size: 12
                        color: dashboardButton.titleColor
                    }
                }
            }
            onClicked: home.model.openDashboard()
        }
    }
}
