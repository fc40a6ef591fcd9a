import Velquarion.Design
import QtQuick

// The menu-bar window: services, the update banner, the registered projects and their status.
Column {
    objectName: "menuBarView"
    id: view
    padding: 14
    spacing: 10
    readonly property int inner: 332

    Row {
        spacing: 8
        Text { text: "Velquarion"; font: Typography.caveat(24, Typography.Bold); color: Palette.ink }
        Item { width: view.inner - 230; height: 1 }
        GhostButton { text: "Dashboard"; onClicked: app.openDashboard() }
    }
    Row {
        spacing: 14
        ServiceIndicator { objectName: "embeddingIndicator"; name: "Embeddings"; isRunning: app.embeddingRunning }
        ServiceIndicator {
            name: app.localStorage ? "Vector DB" : "Cloud"
            isRunning: app.localStorage ? app.vectorStoreRunning : app.cloudRunning
        }
    }
    AlertBanner {
        visible: app.updateAvailable
        width: view.inner
        title: app.updateText
        variant: AlertVariant.Info
    }
    Row {
        visible: app.updateAvailable
        spacing: 8
        PrimaryButton { text: "Install"; onClicked: app.installUpdate() }
        GhostButton { text: "Later"; onClicked: app.dismissUpdate() }
    }
    Text {
        visible: app.operationText.length > 0
        width: view.inner
        wrapMode: Text.WordWrap
        text: app.operationText
        font: Typography.inter(11)
        color: app.operationIsError ? Palette.danger : Palette.textSecondary
    }
    VelqDivider { width: view.inner }
    VelqSectionLabel { text: "Projects" }
    Column {
        objectName: "projectList"
        spacing: 6
        Repeater {
            model: app.projects
            delegate: SketchyCard {
                width: view.inner
                height: 52
                Column {
                    x: 12; y: 8
                    spacing: 2
                    Row {
                        spacing: 6
                        IndicatorDot {
                            anchors.verticalCenter: parent.verticalCenter
                            color: modelData.status === "error" ? Palette.danger
                                 : modelData.status === "indexing" ? Palette.warning
                                 : modelData.serverRunning ? Palette.success : Palette.textMuted
                        }
                        Text { text: modelData.name; font: Typography.inter(13, Typography.SemiBold); color: Palette.ink }
                        Text { text: ":" + modelData.port; font: Typography.mono(11); color: Palette.textTertiary }
                    }
                    Text {
                        text: modelData.status + (modelData.serverRunning ? " · serving" : " · stopped")
                        font: Typography.inter(11)
                        color: Palette.textSecondary
                    }
                }
            }
        }
        Text {
            visible: app.projects.length === 0
            text: "No projects yet."
            font: Typography.inter(12)
            color: Palette.textMuted
        }
    }
    Row {
        spacing: 8
        AccentButton { text: "Add Project"; onClicked: app.openAddProject() }
        GhostButton { text: "Connect AI Tools"; onClicked: app.openIntegrationGuide() }
        GhostButton { text: "Quit"; onClicked: app.quit() }
    }
}
