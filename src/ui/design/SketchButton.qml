import Velquarion.Design
import QtQuick 2.15
import QtQuick.Templates as T

// What the four sketch buttons share: a hand-written title on the sketch background, scaled a
// little while pressed, with no animation of the press.
T.Button {
    id: control
    property color titleColor: Palette.ink
    property color fillColor: Palette.paper
    property color borderColor: Palette.ink
    // The enabled flag the background is drawn with.
    property bool backgroundEnabled: control.enabled
    // Show the hovered or pressed look without a pointer (galleries, previews).
    property bool previewHovered: false
    property bool previewPressed: false
    readonly property bool isHovered: control.hovered || previewHovered
    readonly property bool isPressed: control.pressed || previewPressed

    hoverEnabled: true
    leftPadding: 14
    rightPadding: 14
    topPadding: 6
    bottomPadding: 6
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    font: Typography.kalam(13)
    scale: isPressed ? 0.99 : 1

    contentItem: Text {
        objectName: "title"
        text: control.text
        font: control.font
        color: control.titleColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: SketchyButtonBackground {
        objectName: "background"
        fill: control.fillColor
        border: control.borderColor
        isPressed: control.isPressed
        isEnabled: control.backgroundEnabled
    }
}
