pragma ComponentBehavior: Bound
import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

// The language-server sheet: each built-in server with its status and the action that fits it
// (install by a method, choose an executable, uninstall), the Node.js prerequisite, and a refresh.
// Statuses load when the sheet opens.
Rectangle {
    id: sheet
    required property LanguageServerSettingsModel model
    // The row whose action menu is open, by language; empty for none.
    color: Palette.paperBackground
    implicitWidth: 500
    implicitHeight: 400
    Component.onCompleted: sheet.model.refresh()

    VelqScrollPage {
        id: page
        anchors.fill: parent

        Column {
            width: page.innerWidth
            spacing: 12
            VelqSectionLabel { text: "language servers" }
            SketchyCard {
                width: parent.width
                height: servers.implicitHeight + 26
                Column {
                    id: servers
                    x: 12
                    y: 12
                    width: parent.width - 24
                    spacing: 12
                    Text {
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: "Language servers provide code intelligence: go-to-definition, find references, hover documentation."
                        font: Typography.inter(11)
                        color: Palette.textTertiary
                    }
                    Row {
                        visible: sheet.model.loading
                        spacing: 8
                        VelqSpinner { anchors.verticalCenter: parent.verticalCenter }
                        Text { objectName: "checking"; text: "Checking language servers..."; font: Typography.inter(11); color: Palette.textTertiary }
                    }
                    Column {
                        visible: !sheet.model.loading
                        width: parent.width
                        spacing: 4
                        Repeater {
                            objectName: "languageRows"
                            model: sheet.model.rows
                            delegate: Column {
                                id: row
                                required property string language
                                required property string title
                                required property string serverName
                                required property string tag
                                required property string action
                                required property var installOptions
                                required property bool canChoosePath
                                required property bool installing
                                required property string progressText
                                required property string executablePath
                                width: parent ? parent.width : 0
                                topPadding: 4
                                bottomPadding: 4
                                spacing: 8
                                Item {
                                    width: parent.width
                                    height: Math.max(rowNames.implicitHeight, rowControls.implicitHeight)
                                    Column {
                                        id: rowNames
                                        anchors.verticalCenter: parent.verticalCenter
                                        spacing: 2
                                        Text { text: row.title; font: Typography.inter(11, Typography.Bold); color: Palette.textPrimary }
                                        Text { text: row.serverName; font: Typography.inter(9); color: Palette.textMuted }
                                    }
                                    Row {
                                        id: rowControls
                                        anchors.right: parent.right
                                        anchors.verticalCenter: parent.verticalCenter
                                        spacing: 8
                                        VelqSpinner { visible: row.installing; anchors.verticalCenter: parent.verticalCenter }
                                        Text {
                                            visible: row.installing
                                            anchors.verticalCenter: parent.verticalCenter
                                            text: row.progressText.length > 0 ? row.progressText : "Installing..."
                                            font: Typography.inter(11)
                                            color: Palette.textTertiary
                                        }
                                        GhostButton {
                                            id: installButton
                                            objectName: "installMenu"
                                            visible: !row.installing && row.action === "install"
                                            text: "Install"
                                            onClicked: installPopup.popup(installButton, 0, installButton.height)
                                            VelqMenu {
                                                id: installPopup
                                                objectName: "installPopup"
                                                Instantiator {
                                                    model: row.installOptions
                                                    delegate: VelqMenuItem {
                                                        required property var modelData
                                                        text: modelData.label
                                                        onTriggered: sheet.model.install(row.language, modelData.id)
                                                    }
                                                    onObjectAdded: (index, object) => installPopup.insertItem(index, object)
                                                    onObjectRemoved: (index, object) => installPopup.removeItem(object)
                                                }
                                                VelqMenuSeparator {
                                                    visible: row.canChoosePath
                                                    height: visible ? implicitHeight : 0
                                                }
                                                VelqMenuItem {
                                                    objectName: "installSpecifyPath"
                                                    visible: row.canChoosePath
                                                    height: visible ? implicitHeight : 0
                                                    text: "Specify path..."
                                                    onTriggered: sheet.model.chooseExecutable(row.language)
                                                }
                                            }
                                        }
                                        // As tall as the "Install" button of the rows beside it.
                                        IconButton {
                                            id: serverButton
                                            objectName: "serverMenu"
                                            visible: !row.installing && row.action === "menu"
                                            anchors.verticalCenter: parent.verticalCenter
                                            size: installButton.implicitHeight
                                            implicitWidth: size + 8
                                            activeColor: Palette.accent
                                            previewPressed: serverPopup.visible
                                            text: "\u00B7\u00B7\u00B7"
                                            Accessible.name: "Server actions"
                                            onClicked: serverPopup.popup(serverButton, serverButton.width - serverPopup.width,
                                                                         serverButton.height)
                                            VelqMenu {
                                                id: serverPopup
                                                objectName: "serverPopup"
                                                VelqMenuItem {
                                                    objectName: "specifyPath"
                                                    text: "Specify path..."
                                                    onTriggered: sheet.model.chooseExecutable(row.language)
                                                }
                                                VelqMenuSeparator {}
                                                VelqMenuItem {
                                                    objectName: "uninstall"
                                                    text: "Uninstall"
                                                    destructive: true
                                                    onTriggered: sheet.model.uninstall(row.language)
                                                }
                                            }
                                        }
                                        TagView {
                                            visible: !row.installing
                                            anchors.verticalCenter: parent.verticalCenter
                                            variant: row.tag === "running" ? TagVariant.Running
                                                   : row.tag === "ready" ? TagVariant.Ready
                                                   : row.tag === "offline" ? TagVariant.Idle : TagVariant.Custom
                                            customText: row.tag
                                            customColor: Palette.warning
                                        }
                                    }
                                }
                                Text {
                                    visible: row.executablePath.length > 0
                                    width: parent.width
                                    elide: Text.ElideMiddle
                                    text: row.executablePath
                                    font: Typography.inter(9)
                                    color: Palette.textMuted
                                }
                            }
                        }
                    }
                }
            }
        }

        Column {
            width: page.innerWidth
            spacing: 12
            VelqSectionLabel { text: "prerequisites" }
            SketchyCard {
                width: parent.width
                height: node.implicitHeight + 26
                Item {
                    id: node
                    x: 12
                    y: 12
                    width: parent.width - 24
                    implicitHeight: nodeText.implicitHeight
                    Column {
                        id: nodeText
                        spacing: 4
                        Row {
                            spacing: 8
                            IndicatorDot { anchors.verticalCenter: parent.verticalCenter; size: 6; color: sheet.model.nodeFound ? Palette.success : Palette.danger }
                            Text { text: "Node.js"; font: Typography.inter(11, Typography.Bold); color: Palette.textPrimary }
                            Text { anchors.verticalCenter: parent.verticalCenter; text: "(for TypeScript/JavaScript/Python via npm)"; font: Typography.inter(9); color: Palette.textTertiary }
                        }
                        Text {
                            objectName: "nodeHint"
                            visible: !sheet.model.nodeFound
                            text: sheet.model.nodeInstallCommand
                            font: Typography.inter(11)
                            color: Palette.textMuted
                        }
                    }
                    IconButton {
                        objectName: "copyNodeInstall"
                        visible: !sheet.model.nodeFound
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        size: 22
                        activeColor: Palette.accent
                        glyph: VelqIconType.Copy
                        toolTip: "Copy install command"
                        Accessible.name: "Copy install command"
                        onClicked: sheet.model.copyNodeInstallCommand()
                    }
                }
            }
        }

        GhostButton {
            objectName: "refreshStatus"
            text: "Refresh Status"
            onClicked: sheet.model.refresh()
        }
    }

    VelqAlert {
        anchors.fill: parent
        shown: sheet.model.errorMessage.length > 0
        title: "Error"
        message: sheet.model.errorMessage
        confirmText: "OK"
        destructive: false
        hasCancel: false
        onAccepted: sheet.model.dismissError()
    }
}
