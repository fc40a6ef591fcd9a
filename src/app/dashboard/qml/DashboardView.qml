import Velquarion.Design
import Velquarion.App
import QtQuick 2.15
import QtQuick.Controls.Basic as C

// The dashboard window: the sidebar beside the detail area the model routes, the operation card
// over both, the delete question and, while nobody is signed in, the sign-in cover.
Item {
    id: root
    objectName: "dashboardView"
    required property DashboardModel dashboard
    // The settings pane's models, which the application hands over with the window.
    property SettingsModel settingsModel: null
    property UpdateModel updateModel: null
    property LanguageServerSettingsModel languageServersModel: null
    property AccountPaneModel accountModel: null
    // The sign-in gate's model, for the cover shown while nobody is signed in.
    property AuthGateModel authGate: null
    // The screens of other areas this window hosts, by file name.

    Rectangle {
        anchors.fill: parent
        color: Palette.paper
    }

    DashboardSidebar {
        id: sidebar
        width: 240
        height: parent.height
        dashboard: root.dashboard
    }
    Rectangle {
        id: divider
        anchors.left: sidebar.right
        width: 1.5
        height: parent.height
        color: Palette.lineStrong
    }
    Item {
        id: detail
        objectName: "detailArea"
        readonly property string pane: root.dashboard.pane
        anchors.left: divider.right
        anchors.right: parent.right
        height: parent.height

        DashboardEmptyState {
            objectName: "emptyPane"
            anchors.fill: parent
            visible: detail.pane === "empty"
            onAddRequested: root.dashboard.showAddPage()
        }
        DashboardIndexingCard {
            objectName: "indexingPane"
            anchors.fill: parent
            visible: detail.pane === "indexing"
            run: root.dashboard.indexing
        }
        Flickable {
            objectName: "overviewPane"
            anchors.fill: parent
            visible: detail.pane === "overview"
            contentHeight: overview.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            C.ScrollBar.vertical: C.ScrollBar { policy: C.ScrollBar.AsNeeded }
            DashboardOverviewPane {
                id: overview
                width: detail.width
                dashboard: root.dashboard
            }
        }
        Flickable {
            objectName: "projectPane"
            anchors.fill: parent
            visible: detail.pane === "project"
            contentHeight: project.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            C.ScrollBar.vertical: C.ScrollBar { policy: C.ScrollBar.AsNeeded }
            DashboardProjectPane {
                id: project
                width: detail.width
                dashboard: root.dashboard
            }
        }
        // The settings pane, built with the window's settings model.
        Loader {
            id: settingsPane
            objectName: "settingsPane"
            anchors.fill: parent
            active: detail.pane === "settings" && root.settingsModel !== null && root.updateModel !== null
            onActiveChanged: load()
            Component.onCompleted: load()
            function load() {
                if (active)
                    setSource("SettingsPane.qml", { model: root.settingsModel, updates: root.updateModel,
                                                    languageServers: root.languageServersModel,
                                                    accountModel: root.accountModel })
            }
        }
        // The inline add-project form with the fresh model the dashboard made for this visit.
        Loader {
            id: addPanel
            objectName: "addProjectPane"
            anchors.fill: parent
            active: detail.pane === "addProject" && root.dashboard.addProjectModel !== null
            onActiveChanged: load()
            Component.onCompleted: load()
            function load() {
                if (active) setSource("AddProjectInlinePanel.qml", { model: root.dashboard.addProjectModel })
            }
        }
        AlertBanner {
            objectName: "startingBanner"
            visible: root.dashboard.starting
            x: 16
            y: 16
            z: 1
            width: detail.width - 32
            variant: AlertVariant.Info
            title: "Starting"
            message: root.dashboard.startingText
        }
        DashboardPlaceholderPane {
            objectName: "placeholderPane"
            anchors.fill: parent
            visible: (detail.pane === "settings" && !settingsPane.active) || (detail.pane === "addProject" && !addPanel.active)
            title: detail.pane === "settings" ? "Settings" : "Add Project"
        }
    }

    OperationOverlay {
        id: operation
        objectName: "operationCard"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 8
        z: 9999
        // The overlay keeps the last content it showed while it fades out, so it takes each
        // state of the card as a copy of its own.
        readonly property DashboardToast card: root.dashboard.operationToast
        toast: root.dashboard.operationVisible
               ? { visible: operation.card.visible, text: operation.card.text, subtitle: operation.card.subtitle,
                   style: operation.card.style, dismissable: operation.card.dismissable }
               : ({ visible: false })
        onDismiss: root.dashboard.dismissOperation()
    }

    DashboardDeleteDialog {
        id: deleteDialog
        objectName: "deleteDialog"
        anchors.fill: parent
        z: 9998
        visible: root.dashboard.deletePending
        focus: visible
        title: root.dashboard.deleteTitle
        message: root.dashboard.deleteMessage
        onConfirmed: root.dashboard.confirmDelete()
        onCancelled: root.dashboard.cancelDelete()
    }

    // While nobody is signed in, only the sign-in card can be used.
    Item {
        objectName: "signInCover"
        anchors.fill: parent
        z: 10000
        visible: !root.dashboard.signedIn
        Rectangle {
            anchors.fill: parent
            color: Palette.paperBackground
            opacity: 0.92
        }
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onWheel: (wheel) => { wheel.accepted = true }
        }
        Item {
            objectName: "signInCard"
            anchors.centerIn: parent
            width: 340
            height: Math.max(120, signIn.implicitHeight)
            z: 1
            // The card lifts off the dimmed dashboard on a soft shadow below it.
            VelqShadow {
                objectName: "signInShadow"
                anchors.fill: cardFill
                verticalOffset: 8
                radius: 24
                color: Qt.rgba(0, 0, 0, 0.12)
            }
            SketchyRect { id: cardFill; anchors.fill: parent; fillColor: Palette.paperBackground }
            SketchyRect { anchors.fill: parent; strokeColor: Palette.lineStrong; strokeWidth: 1.5 }
            Loader {
                id: signIn
                width: parent.width
                active: !root.dashboard.signedIn && root.authGate !== null
                onActiveChanged: load()
                Component.onCompleted: load()
                function load() {
                    if (active)
                        setSource("AuthGateView.qml", { model: root.authGate, showQuitButton: false })
                }
            }
        }
    }
}
