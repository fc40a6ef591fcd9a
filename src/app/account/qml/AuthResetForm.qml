import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

// A password-reset link for an address: the gate's page and the body of the reset sheet
// (`sheet`). The success alert reads the same for every address, so it never tells whether an
// account exists.
Column {
    id: page
    required property ResetForm form
    property bool sheet: false
    signal backRequested()

    readonly property real rowWidth: width - 32
    // Typing starts in the e-mail field; Tab goes on through the page in reading order.
    Component.onCompleted: emailField.forceActiveFocus()
    spacing: sheet ? 20 : 16

    Column {
        width: page.width
        topPadding: page.sheet ? 20 : 16
        spacing: page.sheet ? 8 : 4
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "⊘"
            font: Typography.inter(page.sheet ? 48 : 36, Typography.Bold)
            color: Palette.warning
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Reset Password"
            font: Typography.inter(22, Typography.Bold)
            color: Palette.textPrimary
        }
        Text {
            x: 16
            width: page.rowWidth
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "Enter your email to receive a reset link"
            font: Typography.inter(page.sheet ? 11 : 9)
            color: Palette.textMuted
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
            onEdited: text => page.form.email = text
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
            objectName: "sendButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Send Reset Link"
            busy: page.form.busy
            enabled: page.form.formValid && !page.form.busy
            onClicked: page.form.submit()
        }
        AuthLinkButton {
            objectName: "backLink"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Back to Sign In"
            font: Typography.inter(9)
            color: Palette.accent
            onClicked: page.backRequested()
        }
    }
    AccountAlert {
        shown: page.form.succeeded
        title: "Email Sent"
        message: "If an account exists with this email, you'll receive a password reset link."
        onConfirmed: page.form.acknowledge()
        onCancelled: page.form.acknowledge()
    }
}
