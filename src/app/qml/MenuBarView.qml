import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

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
        GhostButton { text: "Dashboard"; onClicked: AppModel.openDashboard() }
    }
    Row {
        spacing: 14
        ServiceIndicator { objectName: "embeddingIndicator"; name: "Embeddings"; isRunning: AppModel.embeddingRunning }
        ServiceIndicator {
            name: AppModel.localStorage ? "Vector DB" : "Cloud"
            isRunning: AppModel.localStorage ? AppModel.vectorStoreRunning : AppModel.cloudRunning
        }
    }
    Loader {
        objectName: "updateBanner"
        active: AppModel.updates !== null
        width: view.inner
        Component.onCompleted: setSource("UpdateBannerView.qml", { model: AppModel.updates })
    }
    Text {
        visible: AppModel.operationText.length > 0
        width: view.inner
        wrapMode: Text.WordWrap
        text: AppModel.operationText
        font: Typography.inter(11)
        color: AppModel.operationIsError ? Palette.danger : Palette.textSecondary
    }
    VelqDivider { width: view.inner }
    VelqSectionLabel { text: "Projects" }
    Column {
        objectName: "projectList"
        width: view.inner
        spacing: 6
        Repeater {
            model: AppModel.projects
            delegate: SketchyCard {
                id: card
                required property string name
                required property int port
                required property string status
                required property bool serverRunning
                // A delegate reads the list's width: the lint cannot see ids outside its component.
                width: parent.width
                height: 52
                Column {
                    x: 12; y: 8
                    spacing: 2
                    Row {
                        spacing: 6
                        IndicatorDot {
                            anchors.verticalCenter: parent.verticalCenter
                            color: card.status === "error" ? Palette.danger
                                 : card.status === "indexing" ? Palette.warning
                                 : card.serverRunning ? Palette.success : Palette.textMuted
                        }
                        Text { text: card.name; font: Typography.inter(13, Typography.SemiBold); color: Palette.ink }
                        Text { text: ":" + card.port; font: Typography.mono(11); color: Palette.textTertiary }
                    }
                    Text {
                        text: card.status + (card.serverRunning ? " · serving" : " · stopped")
                        font: Typography.inter(11)
                        color: Palette.textSecondary
                    }
                }
            }
        }
        Text {
            visible: AppModel.projects.count === 0
            text: "No projects yet."
            font: Typography.inter(12)
            color: Palette.textMuted
        }
    }
    Row {
        spacing: 8
        AccentButton { text: "Add Project"; onClicked: AppModel.openAddProject() }
        GhostButton { text: "Connect AI Tools"; onClicked: AppModel.openIntegrationGuide() }
        GhostButton { objectName: "openSettings"; text: "Settings"; onClicked: AppModel.openSettings() }
        GhostButton { text: "Quit"; onClicked: AppModel.quit() }
    }
}
