import Velquarion.Design
import Velquarion.App
import QtQuick 2.15
import QtQuick.Controls.Basic as C
import QtQuick.Templates as T

// The account pane's sign-in sheet, 320 wide, with the registration and reset sheets over it. It
// shows while the model says so; the model closes it on sign-in. Escape closes the top sheet.
Item {
    id: root
    required property SignInSheetModel sheet

    C.Popup {
        id: signInPopup
        objectName: "signInSheet"
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        width: 320
        padding: 0
        modal: true
        focus: true
        closePolicy: C.Popup.CloseOnEscape
        background: Rectangle { color: Palette.paperBackground; border.color: Palette.lineStrong; border.width: 1.5 }
        onClosed: if (root.sheet.shown) root.sheet.close()

        contentItem: Column {
            spacing: 20
            Item {
                width: parent.width
                height: 28 + 12
                IconButton {
                    objectName: "closeButton"
                    x: parent.width - width - 16
                    y: 12
                    size: 28
                    activeColor: Palette.accent
                    text: "✕"
                    font: Typography.inter(13)
                    onClicked: root.sheet.close()
                }
            }
            AuthSignInForm {
                width: parent.width
                form: root.sheet.signIn
                sheet: true
                onCreateAccountRequested: root.sheet.openRegistration()
                onForgotPasswordRequested: root.sheet.openReset()
            }
            Item { width: 1; height: 20 }
        }
    }
    C.Popup {
        id: nestedPopup
        objectName: "nestedSheet"
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        width: 320
        padding: 0
        modal: true
        focus: true
        closePolicy: C.Popup.CloseOnEscape
        background: Rectangle { color: Palette.paperBackground; border.color: Palette.lineStrong; border.width: 1.5 }
        onClosed: root.sheet.closeNested()

        contentItem: Loader {
            sourceComponent: root.sheet.nested === "register" ? registerSheet : root.sheet.nested === "reset" ? resetSheet : null
        }
    }
    // The sheets read the sheet's model by its id; the lint of this Qt version takes any id outside
    // a component for an unqualified name.
    // Stays: the file's Loader builds its components, and this Qt's Loader refuses a component
    // bound by `pragma ComponentBehavior: Bound`, the lint's way to see ids outside a component.
    // qmllint disable unqualified
    Component {
        id: registerSheet
        AuthRegisterForm {
            width: 320
            form: root.sheet.registration
            sheet: true
            onBackRequested: root.sheet.closeNested()
        }
    }
    Component {
        id: resetSheet
        AuthResetForm {
            width: 320
            form: root.sheet.reset
            sheet: true
            onBackRequested: root.sheet.closeNested()
        }
    }
    // qmllint enable unqualified
    Connections {
        target: root.sheet
        function onShownChanged() { root.follow() }
    }
    Component.onCompleted: follow()
    function follow() {
        if (root.sheet.shown) signInPopup.open(); else signInPopup.close()
        if (root.sheet.shown && root.sheet.nested.length > 0) nestedPopup.open(); else nestedPopup.close()
    }
}
