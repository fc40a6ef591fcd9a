import Velquarion.Design
import QtQuick 2.15

// The sign-in forms' input box: a flat field on paper-secondary with a square outline (rounded on
// the sheets), drawing its own placeholder while it holds nothing at all. Typing reports each
// change through `edited`; the field's text is its own, never written back by its owner, which
// only gives the text it starts with (`initialText`). Return reports `accepted`: the form decides
// whether it is complete enough to send.
FocusScope {
    id: field
    property string placeholder
    property bool secure: false
    property bool rounded: false
    property string initialText
    readonly property string text: input.text
    signal edited(string text)
    signal accepted()
    Component.onCompleted: input.text = field.initialText

    implicitWidth: 240
    implicitHeight: input.implicitHeight + 16
    activeFocusOnTab: true

    Rectangle {
        objectName: "box"
        // The outline is centred on the box's edge: half of the line lies outside.
        anchors.fill: parent
        anchors.margins: -0.75
        color: Palette.paperSecondary
        radius: field.rounded ? 8 : 0
        border.color: Palette.lineStrong
        border.width: 1.5
    }
    Text {
        objectName: "placeholder"
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        visible: input.text.length === 0
        text: field.placeholder
        font: Typography.inter(11)
        color: Palette.textSecondary
    }
    TextInput {
        id: input
        objectName: "input"
        x: 8
        width: field.width - 16
        anchors.verticalCenter: parent.verticalCenter
        focus: true
        clip: true
        font: Typography.inter(11)
        color: Palette.textPrimary
        selectByMouse: true
        echoMode: field.secure ? TextInput.Password : TextInput.Normal
        inputMethodHints: field.secure ? Qt.ImhSensitiveData | Qt.ImhNoPredictiveText : Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
        onTextEdited: field.edited(text)
        Keys.onReturnPressed: event => { event.accepted = true; field.accepted() }
        Keys.onEnterPressed: event => { event.accepted = true; field.accepted() }
    }
}
