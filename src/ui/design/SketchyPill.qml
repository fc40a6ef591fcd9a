import Velquarion.Design
import QtQuick 2.15

// A small capsule label; `filled` wins over `accent`.
Item {
    id: root
    property string text
    property bool accent: false
    property bool filled: false
    readonly property color textColor: filled ? Palette.paper : accent ? Palette.accent : Palette.textSecondary
    readonly property color fillColor: filled ? Palette.accent : accent ? Palette.accentSoft : Palette.paper
    readonly property color outlineColor: filled || accent ? Palette.accent : Palette.lineStrong

    implicitWidth: label.implicitWidth + 16
    implicitHeight: label.implicitHeight + 4

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: root.fillColor
        border.color: root.outlineColor
        border.width: 1.2
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: root.text
        font: Typography.kalam(10)
        color: root.textColor
    }
}
