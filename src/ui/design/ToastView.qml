import Velquarion.Design
import QtQuick 2.15
import QtQuick.Templates as T
import Qt5Compat.GraphicalEffects

// A hand-drawn notice card: a coloured strip, the state's icon, a title, an optional subtitle and,
// when `dismissable`, a dismiss button that emits `dismiss`. At most 308 points wide.
Item {
    id: root
    property string text
    property string subtitle
    property int style: ToastStyle.Info
    property bool dismissable: false
    signal dismiss()

    readonly property color mainColor: style === ToastStyle.Success ? Palette.success
                                     : style === ToastStyle.Error ? Palette.danger : Palette.accent
    readonly property bool hasSubtitle: subtitle.length > 0
    readonly property real maxWidth: 308
    readonly property real fixedWidth: 2 + 24 + 14 + 8 + (dismissable ? 8 + dismissButton.implicitWidth : 0)

    implicitWidth: Math.min(maxWidth, fixedWidth + Math.max(titleText.implicitWidth, hasSubtitle ? subtitleText.implicitWidth : 0))
    implicitHeight: Math.max(texts.implicitHeight, 14, dismissable ? dismissButton.implicitHeight : 0) + 24

    DropShadow {
        anchors.fill: card
        source: card
        horizontalOffset: 0
        verticalOffset: 3
        radius: 8
        samples: 17
        color: Qt.rgba(0, 0, 0, 0.08)
    }
    Item {
        id: card
        anchors.fill: parent
        SketchyRect {
            anchors.fill: parent
            fillColor: Palette.paper
            strokeColor: Palette.lineStrong
            strokeWidth: 1.5
        }
        Rectangle {
            objectName: "strip"
            x: 1
            y: 5
            width: 2
            height: Math.max(0, parent.height - 12)
            color: root.mainColor
        }
    }
    Row {
        x: 2 + 12
        y: 12
        height: root.height - 24
        spacing: 8

        Item {
            objectName: "stateIcon"
            anchors.verticalCenter: parent.verticalCenter
            width: 14
            height: 14
            VelqIcon {
                objectName: "spinner"
                visible: root.style === ToastStyle.Loading
                anchors.centerIn: parent
                icon: VelqIconType.Retry
                size: 14
                color: Palette.accent
                RotationAnimator on rotation {
                    running: root.visible && root.style === ToastStyle.Loading
                    from: 0; to: 360; duration: 900; loops: Animation.Infinite
                }
            }
            Text {
                visible: root.style !== ToastStyle.Loading
                anchors.centerIn: parent
                text: root.style === ToastStyle.Success ? "✓" : root.style === ToastStyle.Error ? "✕" : "i"
                font: Typography.inter(13, Typography.Bold)
                color: root.mainColor
            }
        }
        Column {
            id: texts
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, root.width - root.fixedWidth)
            spacing: 2
            Text {
                id: titleText
                objectName: "title"
                width: parent.width
                text: root.text
                font: Typography.caveat(14)
                color: Palette.ink
                elide: Text.ElideRight
            }
            Text {
                id: subtitleText
                objectName: "subtitle"
                visible: root.hasSubtitle
                width: parent.width
                text: root.subtitle
                font: Typography.kalam(10)
                color: Palette.inkMuted
                wrapMode: Text.Wrap
            }
        }
        T.Button {
            id: dismissButton
            objectName: "dismiss"
            anchors.verticalCenter: parent.verticalCenter
            visible: root.dismissable
            padding: 0
            implicitWidth: implicitContentWidth
            implicitHeight: implicitContentHeight
            font: Typography.kalam(11)
            contentItem: Text {
                text: "✕"
                font: dismissButton.font
                color: Palette.inkMuted
            }
            onClicked: root.dismiss()
        }
    }
}
