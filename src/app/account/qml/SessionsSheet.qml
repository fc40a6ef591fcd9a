import Velquarion.Design
import Velquarion.App
import QtQuick 2.15
import QtQuick.Controls.Basic as C
import QtQuick.Templates as T

// The sessions sheet, 400 by 300: "active sessions", then a spinner while loading, the failure
// with "Retry", or the list of sessions. Escape or "Done" closes it.
C.Popup {
    id: popup
    objectName: "sessionsSheet"
    required property SessionsModel sessions

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: 400
    height: 300
    padding: 0
    modal: true
    focus: true
    closePolicy: C.Popup.CloseOnEscape
    background: Rectangle { color: Palette.paperBackground; border.color: Palette.lineStrong; border.width: 1.5 }
    onClosed: if (popup.sessions.shown) popup.sessions.close()
    Component.onCompleted: if (sessions.shown) open()

    Connections {
        target: popup.sessions
        function onChanged() {
            if (popup.sessions.shown) popup.open(); else popup.close()
            // A revoked row takes its button with it: the keyboard goes on from "Done".
            if (popup.opened && !popup.sessions.loading && !(popup.contentItem.Window.activeFocusItem instanceof T.AbstractButton))
                done.forceActiveFocus()
        }
    }

    Column {
        width: popup.availableWidth
        Item {
            width: parent.width
            height: done.implicitHeight + 32
            Text {
                x: 16
                anchors.verticalCenter: parent.verticalCenter
                text: "active sessions"
                font: Typography.inter(13, Typography.Bold)
                color: Palette.textPrimary
            }
            GhostButton {
                id: done
                objectName: "doneButton"
                x: parent.width - width - 16
                anchors.verticalCenter: parent.verticalCenter
                text: "Done"
                onClicked: popup.sessions.close()
            }
        }
        VelqDivider { width: parent.width }
        Item {
            width: parent.width
            height: popup.height - done.implicitHeight - 33
            C.BusyIndicator {
                anchors.centerIn: parent
                visible: popup.sessions.loading
                running: visible
            }
            EmptyStateView {
                objectName: "sessionsError"
                anchors.centerIn: parent
                width: 280
                visible: !popup.sessions.loading && popup.sessions.hasError
                icon: "!"
                title: "Error"
                description: popup.sessions.error
                iconColor: Palette.textDisabled
                iconBorderColor: Palette.paperSecondary
                GhostButton {
                    objectName: "retryButton"
                    text: "Retry"
                    onClicked: popup.sessions.load()
                }
            }
            ListView {
                objectName: "sessionList"
                anchors.fill: parent
                anchors.margins: 12
                visible: !popup.sessions.loading && !popup.sessions.hasError
                clip: true
                spacing: 4
                model: popup.sessions.rows
                C.ScrollBar.vertical: C.ScrollBar { policy: C.ScrollBar.AsNeeded }
                delegate: SessionRow {
                    width: ListView.view.width
                    onRevokeRequested: sessionId => popup.sessions.revoke(sessionId)
                }
            }
        }
    }
}
