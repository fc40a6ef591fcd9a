import Velquarion.Design
import QtQuick 2.15

// The question before a project is deleted. Only the card can be used while it shows; Escape
// cancels. `title` and `message` come from the model.
FocusScope {
    id: dialog
    property string title
    property string message
    signal confirmed()
    signal cancelled()

    Keys.onEscapePressed: dialog.cancelled()

    Rectangle {
        anchors.fill: parent
        color: Palette.faded(Palette.ink, 0.25)
    }
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onWheel: (wheel) => { wheel.accepted = true }
    }
    Item {
        anchors.centerIn: parent
        width: 340
        height: column.implicitHeight
        SketchyRect { anchors.fill: parent; fillColor: Palette.paperBackground }
        SketchyRect { anchors.fill: parent; strokeColor: Palette.lineStrong; strokeWidth: 1.5 }
        Column {
            id: column
            width: parent.width
            padding: 20
            spacing: 12
            Text {
                objectName: "deleteTitle"
                width: parent.width - 40
                text: dialog.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Typography.inter(14, Typography.SemiBold)
                color: Palette.ink
            }
            Text {
                width: parent.width - 40
                text: dialog.message
                wrapMode: Text.Wrap
                font: Typography.inter(12)
                color: Palette.textSecondary
            }
            Row {
                anchors.right: parent.right
                anchors.rightMargin: 20
                spacing: 8
                GhostButton { objectName: "cancelDeleteButton"; text: "Cancel"; onClicked: dialog.cancelled() }
                DangerButton { objectName: "confirmDeleteButton"; text: "Delete"; onClicked: dialog.confirmed() }
            }
        }
    }
}
