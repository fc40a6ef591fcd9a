import Velquarion.Design
import QtQuick 2.15
import QtQuick.Templates as T

// The small outlined text button of an alert banner's actions row.
T.Button {
    id: control
    property color color: Palette.accent

    leftPadding: 12
    rightPadding: 12
    topPadding: 3
    bottomPadding: 3
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    font: Typography.caps(Typography.inter(9, Typography.Medium, 0.5))

    contentItem: Text {
        objectName: "title"
        text: control.text
        font: control.font
        color: control.color
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: 4
        color: "transparent"
        border.color: Palette.faded(control.color, 0.3)
        border.width: 1.5
    }
}
