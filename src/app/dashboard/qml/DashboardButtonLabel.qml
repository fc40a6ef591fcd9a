import Velquarion.Design
import QtQuick 2.15

// A dashboard button's label: the icon at 13 points, then the title in the button's own font.
Row {
    id: label
    property int icon: VelqIconType.Dot
    property string title
    property color color: Palette.ink
    property font font
    spacing: 4

    VelqIcon {
        anchors.verticalCenter: parent.verticalCenter
        width: 13
        height: 13
        icon: label.icon
        size: 13
        color: label.color
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: label.title
        textFormat: Text.PlainText
        font: label.font
        color: label.color
    }
}
