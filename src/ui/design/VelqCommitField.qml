import Velquarion.Design
import QtQuick 2.15

// A one-line text field in the monospaced face on paper-secondary with a rounded ink outline and a
// placeholder. The text belongs to the owner: the field shows `text`, lets the user edit a copy,
// and emits committed() with the copy when editing ends (Return, or the focus leaving); Escape
// goes back to the owner's text. While the field is not being edited it follows `text`.
FocusScope {
    id: root
    property string text
    property string placeholder
    readonly property string editedText: input.text
    signal committed(string text)

    implicitWidth: 200
    implicitHeight: input.implicitHeight + 8
    activeFocusOnTab: true

    onTextChanged: if (!input.activeFocus) input.text = root.text
    Component.onCompleted: input.text = root.text

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: Palette.paperSecondary
        border.color: input.activeFocus ? Palette.accent : Palette.lineStrong
        border.width: 1.5
    }
    TextInput {
        id: input
        objectName: "input"
        x: 4
        y: 4
        width: root.width - 8
        focus: true
        clip: true
        font: Typography.mono(11)
        color: Palette.textPrimary
        selectByMouse: true
        onEditingFinished: root.committed(input.text)
        Keys.onEscapePressed: {
            input.text = root.text
            root.focus = false
        }
    }
    Text {
        objectName: "placeholder"
        x: 4
        y: 4
        visible: input.text.length === 0
        text: root.placeholder
        font: Typography.mono(11)
        color: Palette.textMuted
    }
}
