import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

// The panel's content while nobody is signed in: the "Session Expired" banner after a failed
// restore, then one page of the flow (sign-in, registration, reset). 340 wide, as tall as the page.
Item {
    id: gate
    objectName: "authGateView"
    required property AuthGateModel model
    // The panel offers Quit beside sign-in; a window that shows the gate over its content does not.
    property bool showQuitButton: true

    implicitWidth: 340
    implicitHeight: column.implicitHeight

    Rectangle {
        anchors.fill: parent
        color: Palette.paperBackground
    }
    Column {
        id: column
        width: 340
        anchors.horizontalCenter: parent.horizontalCenter
        Item {
            objectName: "sessionExpiredBanner"
            visible: gate.model.status.sessionExpired
            width: parent.width
            height: visible ? banner.implicitHeight + 16 : 0
            AlertBanner {
                id: banner
                x: 12
                y: 8
                width: parent.width - 24
                variant: AlertVariant.Warning
                title: "Session Expired"
                message: "Please log in again."
            }
        }
        Loader {
            id: pages
            width: parent.width
            sourceComponent: gate.model.page === "register" ? registerPage
                           : gate.model.page === "forgotPassword" ? resetPage : signInPage
        }
    }
    // The pages read this view's model by its id; the lint of this Qt version takes any id outside
    // a component for an unqualified name.
    // Stays: the file's Loader builds its components, and this Qt's Loader refuses a component
    // bound by `pragma ComponentBehavior: Bound`, the lint's way to see ids outside a component.
    // qmllint disable unqualified
    Component {
        id: signInPage
        AuthSignInForm {
            objectName: "signInPage"
            form: gate.model.signIn
            showQuitButton: gate.showQuitButton
            onCreateAccountRequested: gate.model.showPage("register")
            onForgotPasswordRequested: gate.model.showPage("forgotPassword")
            onQuitRequested: gate.model.quit()
        }
    }
    Component {
        id: registerPage
        AuthRegisterForm {
            objectName: "registerPage"
            form: gate.model.registration
            onBackRequested: gate.model.showPage("login")
        }
    }
    Component {
        id: resetPage
        AuthResetForm {
            objectName: "resetPage"
            form: gate.model.reset
            onBackRequested: gate.model.showPage("login")
        }
    }
    // qmllint enable unqualified
}
