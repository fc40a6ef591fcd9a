import Velquarion.Design
import QtQuick 2.15

// What a list or pane shows when it has nothing: a glyph badge, a title, a description of at most
// three lines and the caller's action (the children).
Item {
    id: root
    property string icon: "!"
    property string title
    property string description
    property color iconColor: Palette.textMuted
    property color iconBorderColor: Palette.lineStrong
    default property alias action: actionHolder.data

    implicitWidth: Math.max(240, titleText.implicitWidth)
    implicitHeight: column.implicitHeight + 48

    Column {
        id: column
        y: 24
        width: root.width
        spacing: 12

        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 48
            height: 48
            Rectangle {
                anchors.fill: parent
                radius: 8
                color: Palette.paperSecondary
                border.color: root.iconBorderColor
                border.width: 1.5
            }
            Text {
                anchors.centerIn: parent
                text: root.icon
                font: Typography.inter(28)
                color: root.iconColor
            }
        }
        Text {
            id: titleText
            objectName: "title"
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.title
            font: Typography.inter(16, Typography.SemiBold)
            color: Palette.textSecondary
        }
        Text {
            objectName: "description"
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(240, root.width)
            text: root.description
            font: Typography.inter(11)
            color: Palette.textMuted
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
        }
        Item {
            id: actionHolder
            anchors.horizontalCenter: parent.horizontalCenter
            width: childrenRect.width
            height: childrenRect.height
        }
    }
}
