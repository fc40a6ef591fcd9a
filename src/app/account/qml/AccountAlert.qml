import Velquarion.Design
import QtQuick 2.15
import QtQuick.Controls.Basic as C
import QtQuick.Templates as T

// A modal alert over the window: a title, a message and one or two buttons. Return presses the
// confirming button, Escape the cancelling one (or the only one). The owner decides when it shows
// (`shown`); the alert only reports the button pressed.
C.Popup {
    id: alert
    property bool shown: false
    property string title
    property string message
    property string confirmText: "OK"
    property string cancelText
    property bool destructive: false
    signal confirmed()
    signal cancelled()

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: 280
    modal: true
    focus: true
    padding: 16
    closePolicy: C.Popup.NoAutoClose
    onShownChanged: shown ? open() : close()
    Component.onCompleted: if (shown) open()

    background: SketchyCard {}
    contentItem: Column {
        spacing: 10
        Keys.onReturnPressed: alert.confirmed()
        Keys.onEnterPressed: alert.confirmed()
        Keys.onEscapePressed: alert.cancelText.length > 0 ? alert.cancelled() : alert.confirmed()
        focus: true
        Text {
            objectName: "alertTitle"
            width: alert.availableWidth
            wrapMode: Text.Wrap
            text: alert.title
            font: Typography.inter(13, Typography.Bold)
            color: Palette.textPrimary
        }
        Text {
            objectName: "alertMessage"
            width: alert.availableWidth
            wrapMode: Text.Wrap
            text: alert.message
            font: Typography.inter(11)
            color: Palette.textSecondary
        }
        Row {
            anchors.right: parent.right
            spacing: 8
            GhostButton {
                visible: alert.cancelText.length > 0
                text: alert.cancelText
                font: Typography.inter(11)
                onClicked: alert.cancelled()
            }
            DangerButton {
                objectName: "alertDestructive"
                visible: alert.destructive
                text: alert.confirmText
                font: Typography.inter(11)
                onClicked: alert.confirmed()
            }
            PrimaryButton {
                objectName: "alertConfirm"
                visible: !alert.destructive
                text: alert.confirmText
                font: Typography.inter(11)
                onClicked: alert.confirmed()
            }
        }
    }
}
