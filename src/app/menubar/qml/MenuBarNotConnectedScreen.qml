import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

// Projects are registered but neither the embedding server nor the cloud API is up: when the last
// call came in, and the windows that help.
Column {
    id: screen
    objectName: "menuBarNotConnected"
    required property MenuBarModel model
    readonly property real inner: width - 28

    padding: 14
    spacing: 12

    MenuBarHeader {
        width: screen.inner
        pill: "! not connected"
    }
    Column {
        spacing: 4
        Text {
            text: "Your IDE isn't talking to us."
            font: Typography.caveat(22)
            color: Palette.ink
        }
        Text {
            objectName: "lastPing"
            text: screen.model.lastPing
            font: Typography.kalam(12)
            color: Palette.inkSoft
        }
    }
    Row {
        spacing: 6
        GhostButton {
            objectName: "troubleshootButton"
            text: "Troubleshoot"
            onClicked: screen.model.openServiceSetup()
        }
        PrimaryButton {
            objectName: "reconnectButton"
            text: "Re-connect"
            onClicked: screen.model.openIntegrationGuide()
        }
    }
}
