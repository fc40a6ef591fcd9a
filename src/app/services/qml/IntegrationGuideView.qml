pragma ComponentBehavior: Bound
import Velquarion.Design
import Velquarion.App
import QtQuick 2.15
import QtQuick.Templates as T

// "Connect to AI Tools": the agents on the left; for the chosen one, the bridge's state, the
// configuration for every project, a copy of it and the agent's own configuration file.
Rectangle {
    id: view
    objectName: "integrationGuideView"
    required property IntegrationGuideModel model
    readonly property IntegrationGuideTexts texts: view.model.texts
    color: Palette.paperBackground
    implicitWidth: 700
    implicitHeight: 550
    // The sidebar's width, set by dragging the divider: 160 to 200, leaving the detail pane 400.
    property real sidebarWidth: 180
    readonly property real maxSidebarWidth: Math.max(160, Math.min(200, view.width - 400))
    Component.onCompleted: view.model.appear()

    Rectangle {
        id: sidebar
        objectName: "sidebar"
        width: Math.min(view.sidebarWidth, view.maxSidebarWidth)
        height: parent.height
        color: Palette.paperSecondary

        Column {
            width: parent.width
            VelqSectionLabel {
                leftPadding: 16
                rightPadding: 16
                topPadding: 16
                bottomPadding: 8
                text: view.texts.connectTo
            }
            Repeater {
                model: view.model.tools
                delegate: Rectangle {
                    id: toolRow
                    required property string key
                    required property string name
                    required property string glyph
                    readonly property bool selected: view.model.selectedTool === toolRow.key
                    objectName: "tool:" + toolRow.key
                    width: sidebar.width
                    height: toolName.implicitHeight + 16
                    color: selected ? Palette.accent : "transparent"
                    Row {
                        x: 16
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8
                        Text {
                            width: 20
                            text: toolRow.glyph
                            font: Typography.inter(11)
                            color: toolRow.selected ? Palette.paperBackground : Palette.textSecondary
                        }
                        Text {
                            id: toolName
                            text: toolRow.name
                            font: Typography.inter(11, toolRow.selected ? Typography.Bold : Typography.Regular)
                            color: toolRow.selected ? Palette.paperBackground : Palette.textPrimary
                        }
                    }
                    TapHandler { onTapped: view.model.select(toolRow.key) }
                }
            }
        }
        Column {
            objectName: "serverFooter"
            anchors.bottom: parent.bottom
            x: 16
            width: parent.width - 32
            bottomPadding: 16
            spacing: 8
            VelqDivider { width: parent.width }
            Row {
                spacing: 8
                IndicatorDot {
                    anchors.verticalCenter: parent.verticalCenter
                    size: 6
                    color: view.model.runningCount > 0 ? Palette.success : Palette.danger
                    glowing: view.model.runningCount > 0
                }
                Text {
                    text: view.texts.mcpServers
                    font: Typography.inter(11)
                    color: Palette.textSecondary
                }
            }
            Text {
                objectName: "serversText"
                text: view.model.serversText
                font: Typography.inter(9)
                color: Palette.textMuted
            }
        }
    }

    // The draggable divider between the two panes; its grip is wider than the line it draws.
    Item {
        id: splitter
        objectName: "splitter"
        x: sidebar.width - width / 2
        z: 1
        width: 8
        height: parent.height
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 1
            height: parent.height
            color: splitterArea.pressed || splitterArea.containsMouse ? Palette.lineStrong : Palette.faded(Palette.lineStrong, 0.3)
        }
        MouseArea {
            id: splitterArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.SplitHCursor
            onPositionChanged: (mouse) => {
                if (!pressed) return
                const x = mapToItem(view, mouse.x, 0).x
                view.sidebarWidth = Math.max(160, Math.min(view.maxSidebarWidth, x))
            }
        }
    }

    Flickable {
        id: detailScroller
        objectName: "detailScroller"
        anchors.left: sidebar.right
        anchors.right: parent.right
        height: parent.height
        contentHeight: detail.implicitHeight + 40
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        T.ScrollBar.vertical: VelqScrollBar { objectName: "detailScrollBar" }

        Column {
            id: detail
            x: 20
            y: 20
            width: parent.width - 40
            spacing: 20

            Column {
                spacing: 8
                Row {
                    spacing: 8
                    Text {
                        text: view.model.toolGlyph
                        font: Typography.inter(22)
                        color: Palette.textMuted
                    }
                    Text {
                        objectName: "toolName"
                        text: view.model.toolName
                        font: Typography.inter(22, Typography.Bold)
                        color: Palette.textPrimary
                    }
                }
                Text {
                    text: view.model.toolDescription
                    font: Typography.inter(11)
                    color: Palette.textMuted
                }
            }

            Column {
                width: parent.width
                spacing: 12
                Item {
                    width: parent.width
                    height: tag.implicitHeight
                    VelqSectionLabel { anchors.verticalCenter: parent.verticalCenter; text: view.texts.quickSetup }
                    TagView {
                        id: tag
                        objectName: "setupTag"
                        anchors.right: parent.right
                        variant: TagVariant.Custom
                        customText: view.model.ready ? view.texts.ready : view.texts.setupNeeded
                        customColor: view.model.ready ? Palette.success : Palette.warning
                    }
                }
                SketchyCard {
                    objectName: "setupCard"
                    width: parent.width
                    height: card.implicitHeight + 24
                    Column {
                        id: card
                        x: 12
                        y: 12
                        width: parent.width - 24
                        spacing: 12
                        readonly property string state: view.model.isHttpApi ? "http" : view.model.installationStatus

                        Text {
                            visible: card.state === "http"
                            text: view.texts.httpAvailable
                            font: Typography.inter(11)
                            color: Palette.textMuted
                        }
                        Row {
                            visible: card.state === "http"
                            spacing: 8
                            IndicatorDot {
                                anchors.verticalCenter: parent.verticalCenter
                                size: 6
                                color: view.model.runningCount > 0 ? Palette.success : Palette.danger
                            }
                            Text {
                                text: view.model.httpServersText
                                font: Typography.inter(11)
                                color: Palette.textSecondary
                            }
                        }
                        Row {
                            visible: card.state === "checking" || card.state === "installing"
                            spacing: 8
                            VelqSpinner { anchors.verticalCenter: parent.verticalCenter }
                            Text {
                                text: card.state === "checking" ? view.texts.checking : view.texts.installing
                                font: Typography.inter(11)
                                color: card.state === "checking" ? Palette.textMuted : Palette.accent
                            }
                        }
                        Text {
                            visible: card.state === "notInstalled"
                            width: parent.width
                            wrapMode: Text.WordWrap
                            text: view.texts.notInstalled
                            font: Typography.inter(11)
                            color: Palette.textMuted
                        }
                        PrimaryButton {
                            objectName: "installBridgeButton"
                            visible: card.state === "notInstalled"
                            text: view.texts.installButton
                            onClicked: view.model.installBridge()
                        }
                        Row {
                            visible: card.state === "installed" || card.state === "error"
                            spacing: 8
                            IndicatorDot {
                                anchors.verticalCenter: parent.verticalCenter
                                size: 6
                                color: card.state === "installed" ? Palette.success : Palette.danger
                            }
                            Text {
                                objectName: "bridgeState"
                                text: card.state === "installed" ? view.texts.installed : view.texts.failed
                                font: Typography.inter(11)
                                color: card.state === "installed" ? Palette.success : Palette.danger
                            }
                        }
                        Text {
                            visible: card.state === "installed" || card.state === "error"
                            width: parent.width
                            wrapMode: Text.WordWrap
                            text: card.state === "installed" ? view.texts.installedHint : view.model.installError
                            font: Typography.inter(9)
                            color: Palette.textMuted
                        }
                        // The block already works with the bridge beside the application: the
                        // stable copy is an option, so its button is not the primary one.
                        Text {
                            objectName: "installOption"
                            visible: card.state === "installed" && view.model.offersInstall
                            width: parent.width
                            wrapMode: Text.WordWrap
                            text: view.texts.installOption
                            font: Typography.inter(9)
                            color: Palette.textMuted
                        }
                        GhostButton {
                            objectName: "installCopyButton"
                            visible: card.state === "installed" && view.model.offersInstall
                            text: view.texts.installButton
                            onClicked: view.model.installBridge()
                        }
                        GhostButton {
                            objectName: "retryButton"
                            visible: card.state === "error"
                            text: view.texts.retry
                            onClicked: view.model.installBridge()
                        }
                    }
                }
            }

            Column {
                width: parent.width
                spacing: 12
                Item {
                    width: parent.width
                    height: buttons.implicitHeight
                    VelqSectionLabel { anchors.verticalCenter: parent.verticalCenter; text: view.texts.configuration }
                    Row {
                        id: buttons
                        anchors.right: parent.right
                        spacing: 8
                        GhostButton {
                            objectName: "copyButton"
                            text: view.model.copied ? view.texts.copied : view.texts.copy
                            onClicked: view.model.copyConfiguration()
                        }
                        GhostButton {
                            objectName: "openFileButton"
                            visible: !view.model.isHttpApi
                            text: view.texts.openFile
                            onClicked: view.model.openConfigFile()
                        }
                    }
                }
                Text {
                    objectName: "configPath"
                    visible: !view.model.isHttpApi
                    text: view.model.configPath
                    font: Typography.mono(9)
                    color: Palette.textMuted
                }
                Text {
                    objectName: "configHint"
                    visible: view.model.configHint !== ""
                    width: parent.width
                    wrapMode: Text.WordWrap
                    text: view.model.configHint
                    font: Typography.inter(11)
                    color: Palette.textSecondary
                }
                ServiceCodeBlock {
                    objectName: "configBlock"
                    width: parent.width
                    codeFont: Typography.mono(11)
                    code: view.model.configText
                }
                // Claude Code: the same servers registered from a terminal, one command each.
                Item {
                    visible: view.model.addCommands !== ""
                    width: parent.width
                    height: copyCommandsButton.implicitHeight
                    VelqSectionLabel { anchors.verticalCenter: parent.verticalCenter; text: view.texts.commands }
                    GhostButton {
                        id: copyCommandsButton
                        objectName: "copyCommandsButton"
                        anchors.right: parent.right
                        text: view.model.commandsCopied ? view.texts.copied : view.texts.copy
                        onClicked: view.model.copyCommands()
                    }
                }
                ServiceCodeBlock {
                    objectName: "commandBlock"
                    visible: view.model.addCommands !== ""
                    width: parent.width
                    codeFont: Typography.mono(11)
                    code: view.model.addCommands
                }
            }
        }
    }
}
