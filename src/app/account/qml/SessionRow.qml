import Velquarion.Design
import QtQuick 2.15
import QtQuick.Controls.Basic as C

// One session of the sessions sheet: the device (bold and tagged "this device" when it is this
// machine), when it was last used, and "Revoke" for any other device.
SketchyCard {
    id: row
    required property string sessionId
    required property string name
    required property bool isCurrent
    required property string lastUsed
    required property bool revoking
    signal revokeRequested(string sessionId)

    implicitHeight: content.implicitHeight + 18
    Item {
        id: content
        x: 8
        y: 8
        width: row.width - 18
        implicitHeight: Math.max(texts.implicitHeight, revokeButton.implicitHeight)
        Column {
            id: texts
            spacing: 4
            anchors.verticalCenter: parent.verticalCenter
            Row {
                spacing: 8
                Text {
                    objectName: "deviceName"
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.name
                    font: Typography.inter(11, row.isCurrent ? Typography.Bold : Typography.Regular)
                    color: Palette.textPrimary
                }
                TagView {
                    objectName: "thisDeviceTag"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: row.isCurrent
                    variant: TagVariant.Custom
                    customText: "this device"
                    customColor: Palette.success
                }
            }
            Text {
                text: row.lastUsed
                font: Typography.inter(9)
                color: Palette.textMuted
            }
        }
        DangerButton {
            id: revokeButton
            objectName: "revokeButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            visible: !row.isCurrent
            enabled: !row.revoking
            font: Typography.inter(11)
            text: "Revoke"
            contentItem: Item {
                implicitWidth: row.revoking ? 16 : Math.ceil(metrics.advanceWidth)
                implicitHeight: Math.ceil(metrics.height)
                Text { anchors.centerIn: parent; visible: !row.revoking; text: revokeButton.text; font: revokeButton.font; color: revokeButton.titleColor }
                C.BusyIndicator { anchors.centerIn: parent; width: 14; height: 14; visible: row.revoking; running: row.revoking }
            }
            onClicked: row.revokeRequested(row.sessionId)
            TextMetrics {
                id: metrics
                font: revokeButton.font
                text: revokeButton.text
            }
        }
    }
}
