import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

// Step 6 of 6: set up, a first question to ask, and the way out.
Column {
    id: root
    objectName: "doneStep"
    required property OnboardingModel model
    spacing: 20

    Item {
        anchors.horizontalCenter: parent.horizontalCenter
        width: 80
        height: 70
        SketchyRect { anchors.fill: parent; fillColor: Palette.accentSoft; strokeColor: Palette.accent; strokeWidth: 1.5 }
        Text { anchors.centerIn: parent; text: "\u2713"; font: Typography.caveat(40, Typography.Bold); color: Palette.accent }
    }
    Column {
        width: root.width
        spacing: 8
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "You're all set"
            font: Typography.caveat(22, Typography.Bold)
            color: Palette.ink
        }
        Text {
            objectName: "suggestion"
            x: 20
            width: parent.width - 40
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: "Try asking your AI tool:\n\"search for the authentication implementation\""
            font: Typography.kalam(13)
            color: Palette.inkSoft
        }
    }
    AccentButton {
        objectName: "openDashboard"
        anchors.horizontalCenter: parent.horizontalCenter
        text: "Open Dashboard"
        onClicked: root.model.openDashboard()
    }
}
