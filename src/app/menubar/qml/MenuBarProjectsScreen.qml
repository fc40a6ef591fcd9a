import Velquarion.Design
import Velquarion.App
import QtQuick 2.15
import QtQuick.Controls as Controls

// The projects screen: every registered project with its port, branch and tag; a click on a row
// copies the project's agent configuration, "↻" re-indexes it, "+ Add" opens the add-project window.
Column {
    id: screen
    objectName: "menuBarProjects"
    required property MenuBarModel model

    Item {
        width: screen.width
        height: backButton.implicitHeight + 20
        MenuBarTextButton {
            id: backButton
            objectName: "backButton"
            x: 14
            anchors.verticalCenter: parent.verticalCenter
            text: "\u2190 back"
            font: Typography.mono(10)
            color: Palette.accent
            onClicked: screen.model.back()
        }
        Text {
            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            text: "CLICK ROW TO COPY CONFIG"
            font: Typography.mono(9)
            color: Palette.inkMuted
        }
    }
    VelqDivider { width: screen.width }
    Column {
        objectName: "projectList"
        width: screen.width
        padding: 14
        spacing: 4
        Text {
            visible: screen.model.projects.count === 0
            topPadding: 12
            bottomPadding: 12
            text: "No projects yet."
            font: Typography.kalam(13)
            color: Palette.inkMuted
        }
        Repeater {
            model: screen.model.projects
            delegate: Item {
                id: row
                required property string id
                required property string name
                required property string endpoint
                required property string branch
                required property int tag
                required property bool copied
                required property bool indexing
                objectName: "projectRow"
                width: screen.width - 28
                height: content.implicitHeight + 14

                SketchyRect {
                    anchors.fill: parent
                    fillColor: row.copied ? Palette.accentSoft : Palette.paper
                }
                SketchyRect {
                    anchors.fill: parent
                    strokeColor: row.copied ? Palette.accent : Palette.lineStrong
                    strokeWidth: 1
                }
                MouseArea {
                    objectName: "copyArea"
                    anchors.fill: parent
                    onClicked: screen.model.copyProjectConfig(row.id)
                }
                Item {
                    id: content
                    x: 8
                    y: 7
                    width: row.width - 16
                    implicitHeight: Math.max(details.implicitHeight, reindex.implicitHeight)
                    Column {
                        id: details
                        anchors.verticalCenter: parent.verticalCenter
                        width: content.width - hint.implicitWidth - reindex.implicitWidth - 24
                        spacing: 1
                        Text {
                            objectName: "projectName"
                            width: parent.width
                            text: row.name
                            textFormat: Text.PlainText
                            font: Typography.kalam(13, Typography.Bold)
                            color: Palette.ink
                            maximumLineCount: 1
                            elide: Text.ElideRight
                        }
                        Row {
                            spacing: 4
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: row.endpoint
                                font: Typography.mono(9)
                                color: Palette.inkMuted
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                visible: row.branch.length > 0
                                width: Math.min(implicitWidth, details.width * 0.45)
                                text: row.branch
                                textFormat: Text.PlainText
                                font: Typography.mono(9)
                                color: Palette.inkMuted
                                maximumLineCount: 1
                                elide: Text.ElideRight
                            }
                            TagView {
                                anchors.verticalCenter: parent.verticalCenter
                                visible: row.branch.length > 0 && row.tag >= 0
                                variant: row.tag >= 0 ? row.tag : TagVariant.Idle
                            }
                        }
                    }
                    Text {
                        id: hint
                        objectName: "copyHint"
                        anchors.right: reindex.left
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.copied ? "\u2713 copied" : "copy config"
                        font: Typography.mono(9)
                        color: row.copied ? Palette.success : Palette.accent
                    }
                    MenuBarTextButton {
                        id: reindex
                        objectName: "reindexButton"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        enabled: !row.indexing
                        text: "\u21BB"
                        font: Typography.mono(16)
                        color: row.indexing ? Palette.warning : Palette.inkMuted
                        hoverEnabled: true
                        Controls.ToolTip.visible: hovered
                        Controls.ToolTip.text: "Re-index project"
                        onClicked: screen.model.reindexProject(row.id)
                    }
                }
            }
        }
    }
    VelqDivider { width: screen.width }
    MenuBarTextButton {
        objectName: "addButton"
        width: screen.width
        topPadding: 10
        bottomPadding: 10
        text: "+ Add"
        font: Typography.kalam(13)
        color: Palette.accent
        onClicked: screen.model.addProject()
    }
}
