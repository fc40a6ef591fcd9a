import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

// The panel's update notice: a found update, its download, its unpacking, an update ready to
// install or a failure, with the one action that moves it on. Takes no space while nothing happens.
Item {
    id: banner
    required property UpdateModel model
    readonly property UpdateBanner view: model.banner
    readonly property color tone: view.tone.length > 0 ? Palette[view.tone] : Palette.accent
    implicitWidth: 360
    implicitHeight: view.card.length > 0 ? row.implicitHeight + 24 : 0
    visible: view.card.length > 0

    // The download card wears the warning roles' own tints; the notices tint their colour by hand.
    readonly property bool downloading: view.card === "download"
    Rectangle {
        objectName: "bannerCard"
        anchors.fill: parent
        color: banner.downloading ? Palette.warningBackground : Palette.faded(banner.tone, 0.08)
        border.color: banner.downloading ? Palette.warningBorder : Palette.faded(banner.tone, 0.25)
        border.width: 1.5
    }
    Rectangle { width: 2; height: parent.height; color: banner.tone }

    Row {
        id: row
        x: 14
        y: 12
        width: banner.width - 28
        spacing: 12
        Item {
            width: 14
            height: 14
            anchors.verticalCenter: parent.verticalCenter
            VelqSpinner { visible: banner.view.icon.length === 0; anchors.centerIn: parent; size: 12; color: banner.tone }
            Text {
                visible: banner.view.icon.length > 0
                anchors.centerIn: parent
                text: banner.view.icon
                font: Typography.inter(13, Typography.Bold)
                color: banner.tone
            }
        }
        Column {
            id: texts
            anchors.verticalCenter: parent.verticalCenter
            width: row.width - 14 - 24 - (action.visible ? action.width + 12 : 0) - (dismiss.visible ? dismiss.width + 12 : 0)
            spacing: banner.view.card === "download" ? 4 : 2
            Text {
                objectName: "bannerTitle"
                width: parent.width
                elide: Text.ElideRight
                text: banner.view.title
                font: Typography.inter(11)
                color: banner.tone
            }
            Text {
                objectName: "bannerSubtitle"
                visible: banner.view.subtitle.length > 0
                width: parent.width
                wrapMode: Text.Wrap
                text: banner.view.subtitle
                font: Typography.inter(9)
                color: Palette.textTertiary
            }
            VelqProgressBar {
                visible: banner.view.card === "download"
                width: parent.width
                value: banner.view.fraction
                color: Palette.warning
            }
            Row {
                visible: banner.view.card === "download"
                spacing: 8
                Text { objectName: "bannerPercent"; text: banner.view.percentText; font: Typography.inter(9); color: Palette.textTertiary }
                Text { visible: banner.view.sizeText.length > 0; text: banner.view.sizeText; font: Typography.inter(9); color: Palette.textTertiary }
                Text { visible: banner.view.speedText.length > 0; text: "\u00B7"; font: Typography.inter(9); color: Palette.textTertiary }
                Text { visible: banner.view.speedText.length > 0; text: banner.view.speedText; font: Typography.inter(9); color: Palette.textTertiary }
            }
        }
        Item {
            id: action
            objectName: "bannerAction"
            visible: banner.view.action.length > 0
            anchors.verticalCenter: parent.verticalCenter
            width: actionText.implicitWidth + 24
            height: actionText.implicitHeight + 6
            Rectangle { anchors.fill: parent; color: "transparent"; border.color: Palette.faded(banner.tone, 0.3); border.width: 1.5 }
            Text {
                id: actionText
                anchors.centerIn: parent
                text: banner.view.action
                font: Typography.caps(Typography.inter(9, Typography.Medium, 0.5))
                color: banner.tone
            }
            TapHandler {
                onTapped: banner.view.action === "retry" ? banner.model.checkForUpdates() : banner.model.install()
            }
        }
        Text {
            id: dismiss
            objectName: "bannerDismiss"
            visible: banner.view.dismissable
            anchors.verticalCenter: parent.verticalCenter
            text: "\u2715"
            font: Typography.inter(11)
            color: Palette.textMuted
            TapHandler { onTapped: banner.model.dismiss() }
        }
    }
}
