pragma ComponentBehavior: Bound
import Velquarion.Design
import Velquarion.App
import QtQuick 2.15
import QtQuick.Templates as T

// The service-setup window: the local services with their controls, or the cloud API's state.
Rectangle {
    id: view
    objectName: "serviceSetupView"
    required property ServiceSetupModel model
    readonly property ServiceSetupTexts texts: view.model.texts
    property bool manualOpen: false
    color: Palette.paperBackground
    implicitWidth: 420
    implicitHeight: 580
    Component.onCompleted: view.model.appear()

    Item {
        id: header
        width: parent.width
        height: title.implicitHeight + 32
        Text {
            id: title
            objectName: "title"
            x: 16
            y: 16
            text: view.model.title
            font: Typography.inter(16, Typography.Bold)
            color: Palette.textPrimary
        }
        Text {
            objectName: "closeButton"
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: title.verticalCenter
            text: "✕"
            font: Typography.inter(11)
            color: Palette.textMuted
            TapHandler { onTapped: view.model.close() }
        }
    }
    VelqDivider {
        id: divider
        anchors.top: header.bottom
        width: parent.width
    }
    Flickable {
        id: scroller
        objectName: "scroller"
        anchors.top: divider.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentHeight: body.implicitHeight + 32
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        T.ScrollBar.vertical: VelqScrollBar { objectName: "scrollBar" }

        Column {
            id: body
            x: 16
            y: 16
            width: view.width - 32
            spacing: 16

            // Cloud storage: only the cloud API's state.
            VelqSectionLabel { visible: !view.model.localMode; text: view.texts.cloudLabel }
            SketchyCard {
                visible: !view.model.localMode
                width: parent.width
                height: 44
                ServiceIndicator {
                    x: 12
                    y: 22 - height / 2
                    name: view.texts.apiStatus
                    isRunning: view.model.cloudApiRunning
                }
                TagView {
                    objectName: "apiReady"
                    visible: view.model.cloudApiRunning
                    x: parent.width - width - 14
                    y: 22 - height / 2
                    variant: TagVariant.Ready
                }
            }
            AlertBanner {
                visible: !view.model.localMode
                width: parent.width
                variant: AlertVariant.Info
                title: view.texts.cloudTitle
                message: view.texts.cloudMessage
            }

            // Local storage: the five services.
            VelqSectionLabel { visible: view.model.localMode; text: view.texts.prerequisites }
            Column {
                visible: view.model.localMode
                width: parent.width
                spacing: 16
                Repeater {
                    model: view.model.rows
                    delegate: Column {
                        id: entry
                        required property int index
                        required property string key
                        required property string name
                        required property string description
                        required property string status
                        required property string message
                        required property string recovery
                        required property bool running
                        required property bool showDot
                        required property string control
                        required property bool controlEnabled
                        width: parent.width
                        spacing: 16
                        VelqSectionLabel { visible: entry.index === 2; text: view.texts.requiredServices }
                        ServiceSetupRow {
                            objectName: "row:" + entry.key
                            width: parent.width
                            name: entry.name
                            description: entry.description
                            status: entry.status
                            message: entry.message
                            recovery: entry.recovery
                            running: entry.running
                            showDot: entry.showDot
                            control: entry.control
                            controlEnabled: entry.controlEnabled
                            installText: view.texts.install
                            startText: view.texts.start
                            onInstallClicked: view.model.install(entry.key)
                            onStartClicked: view.model.start(entry.key)
                        }
                    }
                }
            }
            Row {
                objectName: "currentTask"
                visible: view.model.localMode && view.model.currentTask.length > 0
                width: parent.width
                spacing: 8
                VelqSpinner { anchors.verticalCenter: parent.verticalCenter }
                Text {
                    width: parent.width - 22
                    wrapMode: Text.WordWrap
                    anchors.verticalCenter: parent.verticalCenter
                    text: view.model.currentTask
                    font: Typography.inter(11)
                    color: Palette.textTertiary
                }
            }
            VelqSectionLabel { visible: view.model.localMode; text: view.texts.quickActions }
            Row {
                visible: view.model.localMode
                spacing: 12
                GhostButton {
                    objectName: "refreshButton"
                    text: view.texts.refresh
                    onClicked: view.model.refresh()
                }
                PrimaryButton {
                    objectName: "installAllButton"
                    text: view.texts.installAll
                    enabled: view.model.canInstallAll
                    onClicked: view.model.installAll()
                }
            }
            Text {
                objectName: "manualToggle"
                visible: view.model.localMode
                text: (view.manualOpen ? "▾ " : "▸ ") + view.texts.manual
                font: Typography.inter(11)
                color: Palette.textSecondary
                TapHandler { onTapped: view.manualOpen = !view.manualOpen }
            }
            Column {
                visible: view.model.localMode && view.manualOpen
                width: parent.width
                spacing: 8
                topPadding: 8
                Text {
                    width: parent.width
                    wrapMode: Text.WordWrap
                    text: view.texts.manualIntro
                    font: Typography.inter(11)
                    color: Palette.textTertiary
                }
                ServiceCodeBlock {
                    objectName: "manualText"
                    width: parent.width
                    code: view.model.manualText
                }
            }
        }
    }
}
