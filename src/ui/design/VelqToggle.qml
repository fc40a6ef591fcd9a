import Velquarion.Design
import QtQuick 2.15

// An on/off switch: the label, then a 32 x 18 capsule whose paper knob slides to the end that
// matches the flag. Only the switch takes clicks; the label does not. The flag belongs to the
// owner: a click only asks for the other value through `toggled`, and the switch shows whatever
// `checked` holds, so an owner's binding (a setting, a model's field) stays in place.
Item {
    id: root
    property bool checked: false
    property string text: ""
    // A click on the switch asks for `on` (the opposite of `checked`); the owner decides.
    signal toggled(bool on)

    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight

    Row {
        id: row
        spacing: 8

        Text {
            id: label
            objectName: "label"
            anchors.verticalCenter: parent.verticalCenter
            visible: root.text.length > 0
            text: root.text
            font: Typography.inter(13)
            color: Palette.textPrimary
        }
        Item {
            id: track
            objectName: "switch"
            anchors.verticalCenter: parent.verticalCenter
            width: 32
            height: 18

            Rectangle {
                objectName: "track"
                anchors.fill: parent
                radius: height / 2
                color: root.checked ? Palette.accent : Palette.paperTertiary
                border.color: Palette.lineStrong
                border.width: 1
                Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.InOutQuad } }
            }
            Rectangle {
                objectName: "knob"
                width: 14
                height: 14
                radius: 7
                y: 2
                x: root.checked ? track.width - width - 2 : 2
                color: Palette.paper
                Behavior on x { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
            }
            TapHandler {
                onTapped: root.toggled(!root.checked)
            }
        }
    }
}
