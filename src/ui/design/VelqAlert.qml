import Velquarion.Design
import QtQuick 2.15

// A confirmation over the screen: a dimmed backdrop and a card with the title, the message, a
// "Cancel" button and the action's button (danger-styled when destructive). Return runs the
// action and Escape cancels. Whether it shows belongs to the owner: it only emits accepted() or
// cancelled(), and the owner's binding of `shown` closes it.
FocusScope {
    id: root
    property bool shown: false
    property string title
    property string message
    property string confirmText: "OK"
    property string cancelText: "Cancel"
    property bool destructive: true
    property bool hasCancel: true
    signal accepted()
    signal cancelled()

    visible: shown
    z: 100
    onShownChanged: if (shown) forceActiveFocus()
    Component.onCompleted: if (shown) forceActiveFocus()
    Keys.onReturnPressed: root.accepted()
    Keys.onEnterPressed: root.accepted()
    Keys.onEscapePressed: root.hasCancel ? root.cancelled() : root.accepted()

    Rectangle {
        anchors.fill: parent
        color: Palette.faded(Palette.ink, 0.35)
    }
    // Nothing under the backdrop takes a click while the question is up.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
    }
    SketchyCard {
        objectName: "alertCard"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 340)
        height: column.implicitHeight + 34
        Column {
            id: column
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 10
            Text {
                objectName: "alertTitle"
                width: parent.width
                wrapMode: Text.Wrap
                text: root.title
                font: Typography.inter(13, Typography.Bold)
                color: Palette.textPrimary
            }
            Text {
                objectName: "alertMessage"
                visible: root.message.length > 0
                width: parent.width
                wrapMode: Text.Wrap
                text: root.message
                font: Typography.inter(11)
                color: Palette.textSecondary
            }
            Row {
                anchors.right: parent.right
                spacing: 8
                GhostButton {
                    objectName: "alertCancel"
                    visible: root.hasCancel
                    text: root.cancelText
                    onClicked: root.cancelled()
                }
                DangerButton {
                    objectName: "alertConfirm"
                    visible: root.destructive
                    text: root.confirmText
                    onClicked: root.accepted()
                }
                PrimaryButton {
                    objectName: "alertDefault"
                    visible: !root.destructive
                    text: root.confirmText
                    onClicked: root.accepted()
                }
            }
        }
    }
}
