import Velquarion.Design
import QtQuick

// The first run of a signed-in user: what the services are, then done.
Column {
    objectName: "onboardingView"
    padding: 16
    spacing: 10

    Text { text: "Welcome to Velquarion"; font: Typography.caveat(26, Typography.Bold); color: Palette.ink }
    Text {
        width: 328
        wrapMode: Text.WordWrap
        text: "Velquarion indexes your code by meaning and serves it to AI coding agents. It runs a local embedding server and stores vectors locally or in the cloud."
        font: Typography.inter(12)
        color: Palette.textSecondary
    }
    ServiceIndicator { name: "Embedding server"; isRunning: app.embeddingRunning }
    ServiceIndicator { name: app.localStorage ? "Vector database" : "Cloud"; isRunning: app.localStorage ? app.vectorStoreRunning : app.cloudRunning }
    PrimaryButton { text: "Get Started"; onClicked: app.completeOnboarding() }
}
