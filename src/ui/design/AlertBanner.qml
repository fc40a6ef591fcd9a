import Velquarion.Design
import QtQuick 2.15

// An inline message box: icon badge, title, optional message and the caller's actions, tinted by
// its variant. Children become the actions row.
Item {
    id: root
    property int variant: AlertVariant.Info
    property string title
    // A string, or undefined / null for none.
    property var message: undefined
    default property alias actions: actionsRow.data

    readonly property bool hasMessage: message !== undefined && message !== null
    readonly property var look: {
        switch (variant) {
        case AlertVariant.Warning:
            return { icon: VelqIconType.Warning, main: Palette.warning, background: Palette.warningBackground,
                     border: Palette.warningBorder, title: "#FBBF24", message: "#B08C42" }
        case AlertVariant.Error:
            return { icon: VelqIconType.Close, main: Palette.danger, background: Palette.dangerBackground,
                     border: Palette.dangerBorder, title: Palette.dangerLight, message: "#B05555" }
        case AlertVariant.Success:
            return { icon: VelqIconType.Check, main: Palette.success, background: Palette.successBackground,
                     border: Palette.successBorder, title: "#4ADE80", message: "#5A9E6E" }
        default:
            return { icon: VelqIconType.Info, main: Palette.accent, background: Palette.accentTint,
                     border: Palette.accentBorder, title: Palette.accentLight, message: "#8BA4D4" }
        }
    }
    readonly property real textWidth: Math.max(0, width - 28 - 20 - 12)

    implicitWidth: 28 + 20 + 12 + Math.max(titleText.implicitWidth, hasMessage ? messageText.implicitWidth : 0,
                                           actionsRow.implicitWidth)
    implicitHeight: row.implicitHeight + 28

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: root.look.background
        border.color: root.look.border
        border.width: 1.5
    }
    // The leading strip, within the banner's rounded corners.
    Rectangle {
        objectName: "strip"
        x: 0
        y: 6
        width: 2
        height: Math.max(0, root.height - 12)
        color: root.look.main
    }
    Row {
        id: row
        x: 14
        y: 14
        spacing: 12

        Item {
            objectName: "badge"
            width: 20
            height: 20
            Rectangle {
                anchors.fill: parent
                radius: 4
                color: root.look.background
                border.color: root.look.border
                border.width: 1.5
            }
            VelqIcon {
                objectName: "badgeIcon"
                anchors.centerIn: parent
                icon: root.look.icon
                size: 14
                color: root.look.main
            }
        }
        Column {
            id: column
            objectName: "column"
            spacing: 4
            Text {
                id: titleText
                objectName: "title"
                width: Math.min(implicitWidth, root.textWidth)
                text: root.title
                font: Typography.inter(13, Typography.SemiBold)
                color: root.look.title
                wrapMode: Text.Wrap
            }
            Text {
                id: messageText
                objectName: "message"
                visible: root.hasMessage
                width: Math.min(implicitWidth, root.textWidth)
                text: root.hasMessage ? String(root.message) : ""
                font: Typography.inter(11)
                color: root.look.message
                wrapMode: Text.Wrap
                lineHeightMode: Text.FixedHeight
                lineHeight: fontInfo.pixelSize * 1.2 + 3
            }
            Item {
                objectName: "actions"
                implicitWidth: actionsRow.implicitWidth
                implicitHeight: actionsRow.implicitHeight + 6
                width: implicitWidth
                height: implicitHeight
                Row {
                    id: actionsRow
                    y: 6
                    spacing: 8
                }
            }
        }
    }
}
