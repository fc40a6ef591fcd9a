import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

// The update section of the Account tab: the running version, the system, the last check, and the
// update state with the controls that answer it.
Column {
    id: section
    required property UpdateModel model
    readonly property UpdateSection view: model.section
    spacing: 20

    function tone(name) { return Palette[name] }

    component ValueRow: Item {
        id: valueRow
        property string label
        property string value
        property font valueFont: Typography.inter(11)
        property color valueColor: Palette.textSecondary
        width: parent ? parent.width : 0
        height: valueText.implicitHeight
        Text { text: valueRow.label; font: Typography.inter(11); color: Palette.textTertiary }
        Text { id: valueText; anchors.right: parent.right; text: valueRow.value; font: valueRow.valueFont; color: valueRow.valueColor }
    }

    Column {
        width: section.width
        spacing: 12
        VelqSectionLabel { text: "Current Version" }
        SketchyCard {
            width: parent.width
            height: versionRows.implicitHeight + 26
            Column {
                id: versionRows
                x: 12
                y: 12
                width: parent.width - 24
                spacing: 8
                ValueRow { label: "version"; value: section.model.version; valueFont: Typography.inter(11, Typography.Bold); valueColor: Palette.textPrimary }
                ValueRow { label: section.model.osLabel; value: section.model.osText }
                ValueRow {
                    objectName: "lastChecked"
                    visible: section.model.lastCheckedText.length > 0
                    label: "last checked"
                    value: section.model.lastCheckedText
                    valueColor: Palette.textMuted
                }
            }
        }
    }

    Column {
        width: section.width
        spacing: 12
        VelqSectionLabel { text: "Update Status" }
        SketchyCard {
            width: parent.width
            height: status.implicitHeight + 26
            Column {
                id: status
                x: 12
                y: 12
                width: parent.width - 24
                spacing: 12
                Column {
                    width: parent.width
                    spacing: 8
                    Row {
                        spacing: 8
                        IndicatorDot {
                            visible: section.view.indicator === "dot"
                            anchors.verticalCenter: parent.verticalCenter
                            size: 6
                            glowing: section.view.glowing
                            color: section.tone(section.view.tone)
                        }
                        VelqSpinner { visible: section.view.indicator === "spinner"; anchors.verticalCenter: parent.verticalCenter }
                        Text {
                            objectName: "updateStatus"
                            text: section.view.statusText
                            font: Typography.inter(11, section.view.statusBold ? Typography.Bold : Typography.Regular)
                            color: section.tone(section.view.tone)
                        }
                    }
                    Text {
                        objectName: "updateDetail"
                        visible: section.view.detail.length > 0
                        width: parent.width
                        wrapMode: Text.Wrap
                        text: section.view.detail
                        font: Typography.inter(9)
                        color: Palette.textMuted
                    }
                    VelqProgressBar {
                        visible: section.view.showProgress
                        width: parent.width
                        value: section.view.fraction
                        color: Palette.accent
                    }
                    Item {
                        visible: section.view.showProgress
                        width: parent.width
                        height: percentText.implicitHeight
                        Text { id: percentText; text: section.view.percentText; font: Typography.inter(9); color: Palette.textSecondary }
                        Text { anchors.right: parent.right; text: section.view.figuresText; font: Typography.inter(9); color: Palette.textMuted }
                    }
                    Row {
                        visible: section.view.showInstall
                        spacing: 8
                        PrimaryButton { objectName: "installUpdate"; text: "Install Update"; onClicked: section.model.install() }
                        GhostButton { objectName: "skipUpdate"; text: "Skip"; onClicked: section.model.skip() }
                    }
                    PrimaryButton {
                        visible: section.view.showRestart
                        text: "Install & Restart"
                        onClicked: section.model.install()
                    }
                }
                GhostButton {
                    objectName: "checkForUpdates"
                    text: "Check for Updates"
                    enabled: section.model.canCheck
                    onClicked: section.model.checkForUpdates()
                }
            }
        }
    }
}
