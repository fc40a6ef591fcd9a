import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

// The Advanced tab: the performance level and its benchmark, the model files, the index figures of
// all projects, the configuration folder, the language-server switch and sheet, and the resets.
// Every reset but the usage metrics' asks first.
Item {
    id: tab
    required property SettingsModel model
    property LanguageServerSettingsModel languageServers: null
    // The confirmation up: "", "onboarding", "clear", "reset", "embedding" or "reranker".
    property string pending
    property bool showLanguageServers: false

    readonly property var confirmations: ({
        onboarding: { title: "Reset Onboarding?", message: "The onboarding wizard will show again on next app launch.", button: "Reset" },
        clear: { title: "Clear All Indexes?", message: "This will delete all indexed code chunks for all projects. You'll need to re-index each project.", button: "Clear" },
        reset: { title: "Reset All Settings?", message: "This will reset all settings to defaults, remove all projects, and clear all indexes.", button: "Reset" },
        embedding: { title: "Delete Embedding Model?", message: "This will delete the Qwen3 embedding model (~600 MB). Projects will need re-indexing after re-download.", button: "Delete" },
        reranker: { title: "Delete Reranker Model?", message: "This will delete the Qwen3 reranker model (~600 MB).", button: "Delete" }
    })
    readonly property var confirmation: pending.length > 0 ? confirmations[pending] : ({ title: "", message: "", button: "" })

    function confirm() {
        const what = tab.pending
        tab.pending = ""
        if (what === "onboarding") tab.model.resetOnboarding()
        else if (what === "clear") tab.model.clearAllIndexes()
        else if (what === "reset") tab.model.resetAllSettings()
        else if (what === "embedding" || what === "reranker") tab.model.deleteModel(what)
    }

    component Section: Column {
        id: section
        property string label
        property bool accentLeft: false
        property real cardSpacing: 12
        default property alias content: inner.data
        width: parent ? parent.width : 0
        spacing: 12
        VelqSectionLabel { text: section.label }
        SketchyCard {
            width: parent.width
            height: inner.implicitHeight + 26
            accentLeft: section.accentLeft
            Column {
                id: inner
                x: 12
                y: 12
                width: parent.width - 24
                spacing: section.cardSpacing
            }
        }
    }
    component Caption: Text {
        font: Typography.inter(11)
        color: Palette.textSecondary
    }
    component Note: Text {
        width: parent ? parent.width : 0
        wrapMode: Text.Wrap
        font: Typography.inter(11)
        color: Palette.textTertiary
    }
    component Figure: Item {
        id: figure
        property string label
        property string value
        width: parent ? parent.width : 0
        height: figureCaption.implicitHeight
        Caption { id: figureCaption; text: figure.label }
        Text { anchors.right: parent.right; text: figure.value; font: Typography.inter(11); color: Palette.textTertiary }
    }

    VelqScrollPage {
        id: page
        anchors.fill: parent

        Section {
            label: "performance"
            Item {
                width: parent.width
                height: levels.implicitHeight
                Caption { anchors.verticalCenter: parent.verticalCenter; text: "Performance Level" }
                VelqSegmentedControl {
                    id: levels
                    objectName: "performanceLevel"
                    anchors.right: parent.right
                    options: tab.model.performanceLevels
                    labels: tab.model.performanceLevelLabels
                    selection: tab.model.performanceLevel
                    onActivated: (option) => tab.model.setPerformanceLevel(option)
                }
            }
            Note { objectName: "recommended"; visible: text.length > 0; text: tab.model.recommendedText }
            VelqDivider { width: parent.width }
            Note { objectName: "performanceDescription"; text: tab.model.performanceDescription }
            Row {
                spacing: 8
                // While it measures, the spinner and "Measuring..." stand inside the button.
                GhostButton {
                    id: rebenchmark
                    objectName: "rebenchmark"
                    enabled: !tab.model.benchmarking
                    text: tab.model.benchmarking ? "Measuring..." : "Re-benchmark"
                    onClicked: tab.model.rebenchmark()
                    contentItem: Row {
                        spacing: 8
                        VelqSpinner {
                            objectName: "rebenchmarkSpinner"
                            visible: tab.model.benchmarking
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            objectName: "title"
                            anchors.verticalCenter: parent.verticalCenter
                            text: rebenchmark.text
                            font: tab.model.benchmarking ? Typography.inter(11) : rebenchmark.font
                            color: rebenchmark.titleColor
                        }
                    }
                }
            }
        }

        Section {
            label: "embedding model"
            Note { text: "Qwen3 models power semantic search (embedding) and result ranking (reranker). Both require a one-time ~600 MB download each." }
            // The delegates read this screen's ids, which the lint of this Qt version takes for unqualified names.
            // Stays: the file's Loader builds its components, and this Qt's Loader refuses a component
            // bound by `pragma ComponentBehavior: Bound`, the lint's way to see ids outside a component.
            // qmllint disable unqualified
            Repeater {
                model: tab.model.modelRows
                delegate: Column {
                    id: modelRow
                    required property string kind
                    required property string title
                    required property string state
                    required property string downloadLabel
                    required property string downloadingText
                    required property real progress
                    required property string percentText
                    required property string message
                    required property string note
                    required property bool deletable
                    width: parent ? parent.width : 0
                    spacing: 4
                    VelqDivider { width: parent.width }
                    Item {
                        width: parent.width
                        height: Math.max(rowTitle.implicitHeight, rowControls.implicitHeight) + 8
                        Caption {
                            id: rowTitle
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelRow.state === "downloading" ? modelRow.downloadingText : modelRow.title
                        }
                        Row {
                            id: rowControls
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 8
                            GhostButton {
                                visible: modelRow.state === "notDownloaded" || modelRow.state === "error"
                                text: modelRow.state === "error" ? "Retry" : modelRow.downloadLabel
                                onClicked: tab.model.downloadModel(modelRow.kind)
                            }
                            VelqProgressBar {
                                visible: modelRow.state === "downloading"
                                anchors.verticalCenter: parent.verticalCenter
                                width: 80
                                value: modelRow.progress
                            }
                            Text {
                                visible: modelRow.state === "downloading"
                                width: 36
                                horizontalAlignment: Text.AlignRight
                                text: modelRow.percentText
                                font: Typography.inter(9)
                                color: Palette.textTertiary
                            }
                            IconButton {
                                visible: modelRow.state === "downloading"
                                size: 20
                                text: "\u2715"
                                font: Typography.inter(9)
                                onClicked: tab.model.cancelModelDownload(modelRow.kind)
            // qmllint enable unqualified
                            }
                            Text {
                                visible: modelRow.state === "downloaded" || modelRow.state === "unavailable"
                                anchors.verticalCenter: parent.verticalCenter
                                text: modelRow.state === "downloaded" ? "Ready" : "Not available"
                                font: Typography.inter(9)
                                color: modelRow.state === "downloaded" ? Palette.textTertiary : Palette.warning
                            }
                            Text {
                                // The delegates read this screen's ids, which the lint of this Qt version takes for unqualified names.
                                // Stays: the file's Loader builds its components, and this Qt's Loader refuses a component
                                // bound by `pragma ComponentBehavior: Bound`, the lint's way to see ids outside a component.
                                // qmllint disable unqualified
                                objectName: "deleteModel"
                                visible: modelRow.deletable
                                anchors.verticalCenter: parent.verticalCenter
                                text: "Delete"
                                font: Typography.inter(9)
                                color: Palette.danger
                                TapHandler { onTapped: tab.pending = modelRow.kind }
                                // qmllint enable unqualified
                            }
                        }
                    }
                    Text {
                        visible: modelRow.message.length > 0 || modelRow.note.length > 0
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: modelRow.message.length > 0 ? modelRow.message : modelRow.note
                        font: Typography.inter(9)
                        color: modelRow.state === "error" ? Palette.danger : Palette.textTertiary
                    }
                }
            }
            VelqDivider { width: parent.width }
            Note { text: "Switching models on an existing project requires re-indexing. Change per-project model in the project settings." }
        }

        Section {
            label: "index information (all projects)"
            Figure { objectName: "totalChunks"; label: "Total indexed chunks"; value: tab.model.totalChunks }
            VelqDivider { width: parent.width }
            Figure { objectName: "totalFiles"; label: "Total indexed files"; value: tab.model.totalFiles }
            VelqDivider { width: parent.width }
            Figure { objectName: "projectCount"; label: "Projects configured"; value: tab.model.projectCount }
        }

        Section {
            label: "storage"
            Figure { label: "Config directory"; value: tab.model.configFolderText }
            GhostButton { text: "Open configuration folder"; onClicked: tab.model.openConfigFolder() }
        }

        Section {
            label: "language server protocol"
            Item {
                width: parent.width
                height: lspText.implicitHeight
                Column {
                    id: lspText
                    spacing: 2
                    Caption { text: "Enable LSP" }
                    Text { text: "Provides go-to-definition and type info. Requires Node.js."; font: Typography.inter(9); color: Palette.textTertiary }
                }
                VelqToggle {
                    objectName: "lspSwitch"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    checked: tab.model.lspEnabled
                    onToggled: (on) => tab.model.setLspEnabled(on)
                }
            }
            VelqDivider { visible: tab.model.lspEnabled; width: parent.width }
            GhostButton {
                objectName: "configureLanguageServers"
                visible: tab.model.lspEnabled && tab.languageServers !== null
                text: "Configure Language Servers..."
                onClicked: tab.showLanguageServers = true
            }
        }

        Section {
            label: "danger zone"
            accentLeft: true
            cardSpacing: 8
            DangerButton { objectName: "resetOnboarding"; text: "Reset Onboarding"; onClicked: tab.pending = "onboarding" }
            DangerButton { objectName: "clearAllIndexes"; text: "Clear All Indexes"; onClicked: tab.pending = "clear" }
            DangerButton { objectName: "resetUsageMetrics"; text: "Reset Usage Metrics"; onClicked: tab.model.resetUsageMetrics() }
            DangerButton { objectName: "resetAllSettings"; text: "Reset All Settings"; onClicked: tab.pending = "reset" }
        }
    }

    // The language-server sheet over the tab; Escape or a click beside it closes it.
    FocusScope {
        objectName: "languageServerSheet"
        anchors.fill: parent
        visible: tab.showLanguageServers
        z: 50
        onVisibleChanged: if (visible) forceActiveFocus()
        Keys.onEscapePressed: tab.showLanguageServers = false
        Rectangle {
            anchors.fill: parent
            color: Palette.faded(Palette.ink, 0.35)
            TapHandler { onTapped: tab.showLanguageServers = false }
        }
        Loader {
            active: tab.showLanguageServers && tab.languageServers !== null
            anchors.centerIn: parent
            width: Math.max(500, parent.width - 60)
            height: Math.max(400, parent.height - 60)
            // The sheet reads this screen's id, which the lint of this Qt version takes for an unqualified name.
            // Stays: the file's Loader builds its components, and this Qt's Loader refuses a component
            // bound by `pragma ComponentBehavior: Bound`, the lint's way to see ids outside a component.
            // qmllint disable unqualified
            sourceComponent: LanguageServerSheet { model: tab.languageServers }
            // qmllint enable unqualified
        }
    }

    VelqAlert {
        objectName: "confirmation"
        anchors.fill: parent
        shown: tab.pending.length > 0
        title: tab.confirmation.title
        message: tab.confirmation.message
        confirmText: tab.confirmation.button
        onAccepted: tab.confirm()
        onCancelled: tab.pending = ""
    }
}
