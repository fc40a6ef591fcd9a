import Velquarion.Design
import Velquarion.App
import QtQuick 2.15
import QtQuick.Controls.Basic as C

// The account pane (top of the settings' Account tab). Signed in: the e-mail with a warning while
// it is unverified, "Manage Sessions", the personal indexes and "Sign Out". Signed out: the card
// whose "Sign In" opens the sign-in sheet. It takes its whole state from `model`; place it in a
// column of the width it should fill.
Column {
    id: pane
    objectName: "accountPane"
    required property AccountPaneModel model
    spacing: 20

    Column {
        objectName: "accountSection"
        visible: pane.model.status.signedIn
        width: pane.width
        spacing: 12
        VelqSectionLabel { text: "Account" }
        SketchyCard {
            width: parent.width
            implicitHeight: card.implicitHeight + 26
            Column {
                id: card
                x: 12
                y: 12
                width: parent.width - 26
                spacing: 12
                Item {
                    width: parent.width
                    height: emailText.implicitHeight
                    Text {
                        text: "email"
                        font: Typography.inter(11)
                        color: Palette.textTertiary
                    }
                    Text {
                        id: emailText
                        objectName: "emailText"
                        anchors.right: parent.right
                        text: pane.model.status.email
                        font: Typography.inter(11)
                        color: Palette.textSecondary
                    }
                }
                AlertBanner {
                    objectName: "unverifiedBanner"
                    visible: !pane.model.status.emailVerified
                    width: parent.width
                    variant: AlertVariant.Warning
                    title: "Email Not Verified"
                    message: "Please verify your email address"
                }
                AlertBanner {
                    objectName: "sessionNotSaved"
                    visible: pane.model.status.storeError.length > 0
                    width: parent.width
                    variant: AlertVariant.Error
                    title: "Sign-in Kept for This Run Only"
                    message: pane.model.status.storeError
                }
                AlertBanner {
                    objectName: "sessionStoreNote"
                    visible: pane.model.sessionStoreNote.length > 0
                    width: parent.width
                    variant: AlertVariant.Info
                    title: "Session Kept in a File"
                    message: pane.model.sessionStoreNote
                }
                GhostButton {
                    id: manageSessions
                    objectName: "manageSessionsButton"
                    text: "Manage Sessions"
                    onClicked: pane.model.sessions.open()
                }
            }
        }
    }
    PersonalIndexSection {
        visible: pane.model.status.signedIn && pane.model.hasPersonalIndexes
        width: pane.width
        model: pane.model
    }
    DangerButton {
        id: signOut
        objectName: "signOutButton"
        visible: pane.model.status.signedIn
        enabled: !pane.model.loggingOut
        text: "Sign Out"
        contentItem: Row {
            spacing: 8
            C.BusyIndicator {
                anchors.verticalCenter: parent.verticalCenter
                width: 14
                height: 14
                visible: pane.model.loggingOut
                running: visible
            }
            Text {
                text: signOut.text
                font: signOut.font
                color: signOut.titleColor
            }
        }
        onClicked: pane.model.signOut()
    }
    EmptyStateView {
        objectName: "signedOutCard"
        visible: !pane.model.status.signedIn
        width: pane.width
        icon: "⊕"
        title: "Sign in to unlock features"
        iconColor: Palette.textDisabled
        iconBorderColor: Palette.paperSecondary
        PrimaryButton {
            objectName: "signInButton"
            text: "Sign In"
            onClicked: pane.model.signInSheet.open()
        }
    }
    SignInSheet {
        width: 0
        height: 0
        sheet: pane.model.signInSheet
    }
    SessionsSheet {
        sessions: pane.model.sessions
        // The keyboard returns to the button that opened the sheet.
        onClosed: manageSessions.forceActiveFocus()
    }
}
