import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

// Sign-in with a provider or with e-mail and password: the sign-in gate's first page and the body
// of the sign-in sheet (`sheet`, with its larger glyph and spacing). The links ask the owner to
// show the registration or reset form.
Column {
    id: page
    required property SignInForm form
    property bool sheet: false
    property bool showQuitButton: false
    signal createAccountRequested()
    signal forgotPasswordRequested()
    signal quitRequested()

    readonly property real rowWidth: width - 32
    // Return in a field sends the form once everything it needs is typed.
    function submitIfComplete() {
        if (page.form.formValid && !page.form.busy)
            page.form.submit()
    }
    // Typing starts in the e-mail field; Tab goes on through the page in reading order.
    Component.onCompleted: emailField.forceActiveFocus()
    spacing: sheet ? 20 : 16

    Column {
        width: page.width
        topPadding: page.sheet ? 0 : 16
        spacing: page.sheet ? 8 : 4
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "⌘"
            font: Typography.inter(page.sheet ? 48 : 36, Typography.Bold)
            color: Palette.accent
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "velquarion"
            font: Typography.inter(22, Typography.Bold)
            color: Palette.textPrimary
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: page.sheet ? "Sign in to sync your projects" : "Sign in to get started"
            font: Typography.inter(page.sheet ? 11 : 9)
            color: Palette.textMuted
        }
    }
    Column {
        x: 16
        width: page.rowWidth
        spacing: 8
        AuthProviderButton {
            objectName: "googleButton"
            width: parent.width
            mark: "G"
            text: "Continue with Google"
            onClicked: page.form.continueWith("google")
        }
        AuthProviderButton {
            objectName: "githubButton"
            width: parent.width
            mark: "⌥"
            text: "Continue with GitHub"
            onClicked: page.form.continueWith("github")
        }
    }
    Row {
        x: 16
        width: page.rowWidth
        spacing: 8
        VelqDivider { width: (parent.width - orText.width - 16) / 2; anchors.verticalCenter: parent.verticalCenter }
        Text { id: orText; text: "or"; font: Typography.inter(9); color: Palette.textMuted }
        VelqDivider { width: (parent.width - orText.width - 16) / 2; anchors.verticalCenter: parent.verticalCenter }
    }
    Column {
        x: 16
        width: page.rowWidth
        spacing: page.sheet ? 12 : 8
        AuthTextField {
            id: emailField
            objectName: "emailField"
            width: parent.width
            placeholder: "Email"
            rounded: false
            focus: true
            onEdited: text => page.form.email = text
            onAccepted: page.submitIfComplete()
        }
        AuthSecureField {
            objectName: "passwordField"
            width: parent.width
            placeholder: "Password"
            onEdited: text => page.form.password = text
            onAccepted: page.submitIfComplete()
        }
        Text {
            objectName: "errorLine"
            width: parent.width
            visible: page.form.hasError
            wrapMode: Text.Wrap
            text: page.form.error
            font: Typography.inter(9)
            color: Palette.danger
        }
    }
    Column {
        x: 16
        width: page.rowWidth
        spacing: page.sheet ? 12 : 8
        AuthSubmitButton {
            objectName: "signInButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Sign In"
            busy: page.form.busy
            enabled: page.form.formValid && !page.form.busy
            onClicked: page.form.submit()
        }
        AuthLinkButton {
            objectName: "createAccountLink"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Create Account"
            font: Typography.inter(11)
            color: Palette.accent
            onClicked: page.createAccountRequested()
        }
        AuthLinkButton {
            objectName: "forgotPasswordLink"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Forgot Password?"
            font: Typography.inter(9)
            color: Palette.textMuted
            onClicked: page.forgotPasswordRequested()
        }
    }
    VelqDivider {
        x: 16
        width: page.rowWidth
        visible: page.showQuitButton
    }
    AuthLinkButton {
        objectName: "quitButton"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: page.showQuitButton
        bottomPadding: 16
        text: "Quit Velquarion"
        font: Typography.inter(9)
        color: Palette.textMuted
        onClicked: page.quitRequested()
    }
    Item {
        width: 1
        height: page.sheet ? 0 : 16
        visible: !page.showQuitButton && !page.sheet
    }
}
