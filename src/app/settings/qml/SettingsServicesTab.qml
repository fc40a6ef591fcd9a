import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

// The Services tab: where embeddings and vectors are processed, the health the status refresh last
// measured, the local hosts (saved when editing ends, refused with the reason when not a URL) and
// the project servers.
Item {
    id: tab
    required property SettingsModel model

    component StatusRow: Item {
        id: status
        property string label: "Status"
        property bool running: false
        property string runningText: "Running"
        property string stoppedText: "Not Running"
        property bool glowing: false
        width: parent ? parent.width : 0
        height: statusLabel.implicitHeight + 24
        Text {
            id: statusLabel
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            text: status.label
            font: Typography.inter(11)
            color: Palette.textSecondary
        }
        Row {
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            IndicatorDot {
                anchors.verticalCenter: parent.verticalCenter
                size: 6
                glowing: status.glowing && status.running
                color: status.running ? Palette.success : Palette.danger
            }
            Text {
                text: status.running ? status.runningText : status.stoppedText
                font: Typography.inter(11)
                color: status.running ? Palette.success : Palette.textMuted
            }
        }
    }
    component HostRow: Column {
        id: hostRow
        property string which
        property string host
        property string problem
        signal commit(string text)
        width: parent ? parent.width : 0
        topPadding: 12
        bottomPadding: 12
        spacing: 6
        Item {
            width: parent.width
            height: field.implicitHeight
            Text {
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                text: "Host"
                font: Typography.inter(11)
                color: Palette.textSecondary
            }
            VelqCommitField {
                id: field
                objectName: hostRow.which + "Host"
                anchors.right: parent.right
                anchors.rightMargin: 12
                width: 200
                placeholder: "URL"
                text: hostRow.host
                onCommitted: (value) => hostRow.commit(value)
            }
        }
        Text {
            objectName: hostRow.which + "HostProblem"
            visible: hostRow.problem.length > 0
            x: 12
            width: parent.width - 24
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignRight
            text: hostRow.problem
            font: Typography.inter(9)
            color: Palette.danger
        }
    }
    component FigureRow: Item {
        id: figure
        property string label
        property string value
        width: parent ? parent.width : 0
        height: figureLabel.implicitHeight + 24
        Text { id: figureLabel; x: 12; anchors.verticalCenter: parent.verticalCenter; text: figure.label; font: Typography.inter(11); color: Palette.textSecondary }
        Text { anchors.right: parent.right; anchors.rightMargin: 12; anchors.verticalCenter: parent.verticalCenter; text: figure.value; font: Typography.inter(11); color: Palette.textTertiary }
    }

    VelqScrollPage {
        id: page
        anchors.fill: parent

        Column {
            visible: tab.model.localStorage
            width: page.innerWidth
            spacing: 12
            VelqSectionLabel { text: "ollama (embeddings)" }
            SketchyCard {
                width: parent.width
                height: embeddings.implicitHeight + 2
                Column {
                    id: embeddings
                    width: parent.width
                    HostRow {
                        which: "ollama"
                        host: tab.model.ollamaHost
                        problem: tab.model.ollamaHostError
                        onCommit: (text) => tab.model.commitHost("ollama", text)
                    }
                    VelqDivider { x: 12; width: parent.width - 24 }
                    StatusRow { objectName: "ollamaStatus"; running: tab.model.ollamaRunning }
                }
            }
        }
        Column {
            visible: tab.model.localStorage
            width: page.innerWidth
            spacing: 12
            VelqSectionLabel { text: "qdrant (vector database)" }
            SketchyCard {
                width: parent.width
                height: vectors.implicitHeight + 2
                Column {
                    id: vectors
                    width: parent.width
                    HostRow {
                        which: "qdrant"
                        host: tab.model.qdrantHost
                        problem: tab.model.qdrantHostError
                        onCommit: (text) => tab.model.commitHost("qdrant", text)
                    }
                    VelqDivider { x: 12; width: parent.width - 24 }
                    StatusRow { objectName: "qdrantStatus"; running: tab.model.qdrantRunning }
                }
            }
        }
        AlertBanner {
            visible: tab.model.localStorage
            width: page.innerWidth
            variant: AlertVariant.Info
            title: "Local Mode"
            message: "Embeddings and vector storage are processed locally."
        }
        Column {
            visible: !tab.model.localStorage
            width: page.innerWidth
            spacing: 12
            VelqSectionLabel { text: "velquarion cloud" }
            SketchyCard {
                width: parent.width
                height: cloudRow.height + 2
                StatusRow {
                    id: cloudRow
                    objectName: "cloudStatus"
                    label: "API Status"
                    runningText: "Connected"
                    stoppedText: "Not Connected"
                    glowing: true
                    running: tab.model.cloudApiRunning
                }
            }
            AlertBanner {
                width: parent.width
                variant: AlertVariant.Info
                title: "Cloud Mode"
                objectName: "cloudModeNote"
                message: tab.model.cloudModeMessage
            }
        }
        Column {
            width: page.innerWidth
            spacing: 12
            VelqSectionLabel { text: "mcp servers" }
            SketchyCard {
                width: parent.width
                height: mcp.implicitHeight + 2
                Column {
                    id: mcp
                    width: parent.width
                    FigureRow { label: "Port range"; value: tab.model.portRangeText }
                    VelqDivider { x: 12; width: parent.width - 24 }
                    FigureRow { objectName: "runningRow"; label: "Running"; value: tab.model.runningText }
                }
            }
        }
        // The windows that check the local services and connect an agent, reachable from here at
        // any time, not only while a service is missing.
        Column {
            width: page.innerWidth
            spacing: 12
            VelqSectionLabel { text: "set-up" }
            Row {
                spacing: 8
                GhostButton {
                    objectName: "openServiceSetup"
                    text: "Service Setup"
                    onClicked: tab.model.openServiceSetup()
                }
                GhostButton {
                    objectName: "openIntegrationGuide"
                    text: "Integration Guide"
                    onClicked: tab.model.openIntegrationGuide()
                }
            }
        }
    }
}
