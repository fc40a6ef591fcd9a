import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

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
    ServiceIndicator { name: "Embedding server"; isRunning: AppModel.embeddingRunning }
    ServiceIndicator { name: AppModel.localStorage ? "Vector database" : "Cloud"; isRunning: AppModel.localStorage ? AppModel.vectorStoreRunning : AppModel.cloudRunning }
    PrimaryButton { text: "Get Started"; onClicked: AppModel.completeOnboarding() }
}
