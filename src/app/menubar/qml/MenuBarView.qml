import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

// The menu-bar window: the banners on top (update, model downloads), then the one screen the model
// chooses (home, projects, indexing, not connected). As tall as what it shows.
Item {
    id: view
    objectName: "menuBarView"
    required property MenuBarModel model

    implicitWidth: 360
    implicitHeight: column.implicitHeight

    Rectangle {
        anchors.fill: parent
        color: Palette.paper
    }
    PaperDotBackground {
        anchors.fill: parent
        opacity: 0.5
    }
    Column {
        id: column
        width: view.width

        // The update service's state, in the banner the settings area draws from its model.
        Loader {
            objectName: "updateBanner"
            active: AppModel.updates !== null
            width: view.width
            Component.onCompleted: setSource("UpdateBannerView.qml", { model: AppModel.updates })
        }
        ModelDownloadBanner {
            model: view.model
            anchors.horizontalCenter: parent.horizontalCenter
            maximumWidth: view.width - 28
        }
        Loader {
            id: screen
            objectName: "screenLoader"
            width: view.width
        }
    }

    // Each screen is built with the model (a required property) when the choice changes.
    function showScreen() {
        const files = { projects: "MenuBarProjectsScreen.qml", indexing: "MenuBarIndexingScreen.qml",
                        notConnected: "MenuBarNotConnectedScreen.qml" }
        screen.setSource(files[view.model.screen] || "MenuBarHomeScreen.qml", { model: view.model })
    }
    Component.onCompleted: showScreen()
    Connections {
        target: view.model
        function onScreenChanged() { view.showScreen() }
    }
}
