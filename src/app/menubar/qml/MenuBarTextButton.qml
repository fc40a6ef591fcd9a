import Velquarion.Design
import QtQuick 2.15
import QtQuick.Templates as T

// A plain button: its text only, no background.
T.Button {
    id: control
    property color color: Palette.accent

    padding: 0
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    contentItem: Text {
        objectName: "title"
        text: control.text
        font: control.font
        color: control.color
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: null
}
