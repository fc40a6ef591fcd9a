import Velquarion.Design
import QtQuick 2.15
import QtQuick.Templates as T

// One project in the sidebar: its name, the branch line and its status; accent while selected.
T.AbstractButton {
    id: row
    // The row's roles in the sidebar's list.
    required property string projectId
    required property string name
    required property string branches
    required property string statusWord
    required property string statusTone
    required property bool selected
    readonly property color statusColor: statusTone === "accent" ? Palette.accent
                                       : statusTone === "danger" ? Palette.danger
                                       : statusTone === "success" ? Palette.success : Palette.inkMuted

    implicitHeight: column.implicitHeight + 16
    focusPolicy: Qt.StrongFocus

    background: Item {
        SketchyRect {
            anchors.fill: parent
            visible: row.selected
            fillColor: Palette.accentSoft
            strokeColor: Palette.accent
            strokeWidth: 1.5
        }
        SketchyRect {
            anchors.fill: parent
            anchors.margins: 1
            visible: !row.selected
            strokeColor: Palette.faded(Palette.lineStrong, 0.4)
            strokeWidth: 1
        }
    }
    Column {
        id: column
        x: 8
        y: 8
        width: row.width - 16
        spacing: 3
        Text {
            objectName: "rowName"
            width: parent.width
            text: row.name
            textFormat: Text.PlainText
            font: Typography.mono(12, Typography.SemiBold)
            color: Palette.ink
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Item {
            width: parent.width
            height: Math.max(branchText.implicitHeight, status.implicitHeight)
            Text {
                id: branchText
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - status.width - 6
                text: row.branches
                textFormat: Text.PlainText
                font: Typography.kalam(11)
                color: Palette.inkSoft
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Row {
                id: status
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 6
                    height: 6
                    radius: 3
                    color: row.statusColor
                }
                Text {
                    objectName: "statusWord"
                    text: row.statusWord
                    font: Typography.kalam(10)
                    color: row.statusColor
                }
            }
        }
    }
}
