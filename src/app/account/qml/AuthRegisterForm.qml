import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

// Registration with e-mail and a password typed twice: the gate's page and the body of the
// registration sheet (`sheet`: larger glyph, rounded fields, wider spacing). A success shows
// "Check Your Email"; its "OK" and the link back go to the owner.
Column {
    id: page
    required property RegistrationForm form
    property bool sheet: false
    signal backRequested()

    readonly property real rowWidth: width - 32
    // Return in a field sends the form once everything it needs is typed.
    function submitIfComplete() {
        if (page.form.formValid && !page.form.busy)
            page.form.submit()
    }
    // Typing starts in the e-mail field, or in the password field when the address came along;
    // Tab goes on through the page in reading order.
    Component.onCompleted: (page.form.email.length > 0 ? passwordField : emailField).forceActiveFocus()
    spacing: sheet ? 20 : 16

    Column {
        width: page.width
        topPadding: page.sheet ? 20 : 16
        spacing: page.sheet ? 8 : 4
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "+"
            font: Typography.inter(page.sheet ? 48 : 36, Typography.Bold)
            color: Palette.success
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Create Account"
            font: Typography.inter(22, Typography.Bold)
            color: Palette.textPrimary
        }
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
            rounded: page.sheet
            focus: true
            // What the sign-in page held when "Create Account" was pressed.
            initialText: page.form.email
            onEdited: text => page.form.email = text
            onAccepted: page.submitIfComplete()
        }
        AuthSecureField {
            id: passwordField
            objectName: "passwordField"
            width: parent.width
            placeholder: "Password"
            rounded: page.sheet
            onEdited: text => page.form.password = text
            onAccepted: page.submitIfComplete()
        }
        AuthSecureField {
            objectName: "confirmationField"
            width: parent.width
            placeholder: "Confirm Password"
            rounded: page.sheet
            onEdited: text => page.form.confirmation = text
            onAccepted: page.submitIfComplete()
        }
        Text {
            width: parent.width
            text: "At least 8 characters"
            font: Typography.inter(9)
            color: Palette.textMuted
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
        bottomPadding: page.sheet ? 20 : 16
        AuthSubmitButton {
            objectName: "createAccountButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Create Account"
            busy: page.form.busy
            enabled: page.form.formValid && !page.form.busy
            onClicked: page.form.submit()
        }
        AuthLinkButton {
            objectName: "signInLink"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Already have an account? Sign In"
            font: Typography.inter(9)
            color: Palette.accent
            onClicked: page.backRequested()
        }
    }
    AccountAlert {
        shown: page.form.succeeded
        title: "Check Your Email"
        message: page.form.successMessage
        onConfirmed: page.form.acknowledge()
        onCancelled: page.form.acknowledge()
    }
}
