import Velquarion.Design
import QtQuick 2.15
import QtQuick.Templates as T

// A button drawn as its text alone ("Skip", "Change"): no background, the caller's font and colour.
T.Button {
    id: control
    property color textColor: Palette.inkMuted

    hoverEnabled: true
    padding: 0
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    font: Typography.kalam(13)
    opacity: control.pressed ? 0.7 : 1

    contentItem: Text {
        objectName: "title"
        text: control.text
        font: control.font
        color: control.textColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        // The keyboard's place shows as an underline.
        Rectangle {
            visible: control.visualFocus
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 1
            color: control.textColor
        }
    }
}
