import Velquarion.Design
import Velquarion.App
import QtQuick 2.15
import QtQuick.Controls as Controls

// One project of the projects screen: name, endpoint, branch with its tag, the copy hint and the
// re-index button. A click anywhere on the row asks for the configuration to be copied.
Item {
    id: row
    required property string id
    required property string name
    required property string endpoint
    required property string branch
    required property int tag
    required property bool copied
    required property bool indexing
    signal copyRequested()
    signal reindexRequested()

    objectName: "projectRow"
    implicitHeight: content.implicitHeight + 14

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
        onClicked: row.copyRequested()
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
            onClicked: row.reindexRequested()
        }
    }
}
