import Velquarion.Design
import Velquarion.App
import QtQuick 2.15
import QtQuick.Controls.Basic as C

// Shown while nobody is signed in: e-mail and password, or the browser sign-in.
Column {
    objectName: "authGateView"
    id: gate
    padding: 16
    spacing: 10

    Text { text: "Velquarion"; font: Typography.caveat(28, Typography.Bold); color: Palette.ink }
    Text {
        width: 328
        wrapMode: Text.WordWrap
        text: "Sign in, or create an account, to index your projects and serve them to your AI coding tools."
        font: Typography.inter(12)
        color: Palette.textSecondary
    }
    // Typing starts in the e-mail field; Tab goes on through the fields and buttons in reading order.
    C.TextField { id: email; width: 328; placeholderText: "E-mail"; font: Typography.inter(12); focus: true }
    C.TextField { id: password; width: 328; placeholderText: "Password"; echoMode: TextInput.Password; font: Typography.inter(12) }
    Text {
        visible: AppModel.authError.length > 0
        width: 328
        wrapMode: Text.WordWrap
        text: AppModel.authError
        font: Typography.inter(11)
        color: Palette.danger
    }
    Row {
        spacing: 8
        PrimaryButton {
            text: AppModel.authBusy ? "Signing in..." : "Sign In"
            enabled: !AppModel.authBusy && email.text.length > 0 && password.text.length > 0
            onClicked: AppModel.signIn(email.text, password.text)
        }
        // A new account on the cloud server the application talks to (the local one on a first run).
        GhostButton {
            objectName: "createAccountButton"
            text: "Create Account"
            enabled: !AppModel.authBusy && email.text.length > 0 && password.text.length > 0
            onClicked: AppModel.createAccount(email.text, password.text)
        }
    }
    Row {
        spacing: 8
        GhostButton { text: "Google"; enabled: !AppModel.authBusy; onClicked: AppModel.signInWithBrowser("google") }
        GhostButton { text: "GitHub"; enabled: !AppModel.authBusy; onClicked: AppModel.signInWithBrowser("github") }
    }
    GhostButton { text: "Quit"; onClicked: AppModel.quit() }
}
