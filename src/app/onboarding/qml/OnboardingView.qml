import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

// The six-step first-run wizard: the dots and "skip setup" on top, one step's content, the
// model-download banner while a model is missing, and the footer. Return presses the forward
// button; Tab moves through the controls in reading order.
FocusScope {
    id: root
    objectName: "onboardingView"
    required property OnboardingModel model

    implicitWidth: model.wizardWidth
    implicitHeight: model.windowHeight
    focus: true
    Behavior on implicitHeight { NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }

    Component.onCompleted: {
        root.shownStep = root.model.currentStep
        root.model.appear()
    }
    Component.onDestruction: root.model.disappear()

    // The keyboard starts from the wizard again whenever a step replaces the focused control.
    Connections {
        target: root.model
        function onStepChanged() {
            root.forceActiveFocus()
            root.stepLeft()
        }
        function onSelectionChanged() { root.forceActiveFocus() }
    }
    Keys.onReturnPressed: root.model.forward()
    Keys.onEnterPressed: root.model.forward()

    // The step on screen before the current one, while it slides out; -1 when none leaves.
    property int leavingStep: -1
    property int shownStep: -1
    function stepComponent(step) {
        switch (step) {
        case 0: return welcome
        case 1: return agent
        case 2: return project
        case 3: return indexing
        case 4: return connect
        default: return done
        }
    }
    function stepLeft() {
        if (root.shownStep >= 0 && root.shownStep !== root.model.currentStep) {
            root.leavingStep = -1
            root.leavingStep = root.shownStep
        }
        root.shownStep = root.model.currentStep
    }
    Rectangle { anchors.fill: parent; color: Palette.paper }
    PaperDotBackground { anchors.fill: parent; opacity: 0.4 }

    Item {
        id: header
        objectName: "stepHeader"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.topMargin: 24
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        height: Math.max(dots.height, skipSetup.visible ? skipSetup.implicitHeight : 0)

        Row {
            id: dots
            objectName: "stepDots"
            spacing: 8
            anchors.verticalCenter: parent.verticalCenter
            // Step 0 keeps the dots at the leading edge, beside "skip setup"; later steps centre them.
            x: root.model.currentStep === 0 ? 0 : (parent.width - width) / 2
            // Stays: the file's Loader builds its components, and this Qt's Loader refuses a component
            // bound by `pragma ComponentBehavior: Bound`, the lint's way to see ids outside a component.
            // qmllint disable unqualified
            Repeater {
                model: root.model.totalSteps
                Rectangle {
                    required property int index
                    width: index === root.model.currentStep ? 28 : 8
                    height: 8
                    radius: 4
                    color: index <= root.model.currentStep ? Palette.accent : Palette.paperTertiary
                    border.color: Palette.lineStrong
                    border.width: 1
                    Behavior on width { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
                }
            }
            // qmllint enable unqualified
        }
        PlainTextButton {
            id: skipSetup
            objectName: "skipSetup"
            visible: root.model.currentStep === 0
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: "skip setup"
            font: Typography.mono(9)
            textColor: Palette.inkMuted
            onClicked: root.model.completeOnboarding()
        }
    }

    // The space between the header and the banner; the step sits in its middle.
    Item {
        id: stage
        anchors.top: header.bottom
        anchors.bottom: banner.visible ? banner.top : divider.top
        anchors.left: parent.left
        anchors.right: parent.right
        clip: false

        Loader {
            id: content
            objectName: "stepContent"
            width: stage.width
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: root.stepComponent(root.model.currentStep)
            // The new step comes in from the trailing edge while fading in.
            onLoaded: enter.restart()
            ParallelAnimation {
                id: enter
                NumberAnimation { target: content; property: "x"; from: 40; to: 0; duration: 300; easing.type: Easing.InOutQuad }
                NumberAnimation { target: content; property: "opacity"; from: 0; to: 1; duration: 300; easing.type: Easing.InOutQuad }
            }
        }
        // The step that was shown leaves toward the leading edge while fading out; it takes no
        // input on its way.
        Loader {
            id: leaving
            objectName: "leavingStep"
            width: stage.width
            anchors.verticalCenter: parent.verticalCenter
            // Beneath the incoming step, and found after it by name.
            z: -1
            enabled: false
            active: root.leavingStep >= 0
            sourceComponent: root.leavingStep >= 0 ? root.stepComponent(root.leavingStep) : null
            onLoaded: leave.restart()
            ParallelAnimation {
                id: leave
                NumberAnimation { target: leaving; property: "x"; from: 0; to: -40; duration: 300; easing.type: Easing.InOutQuad }
                NumberAnimation { target: leaving; property: "opacity"; from: 1; to: 0; duration: 300; easing.type: Easing.InOutQuad }
                onFinished: root.leavingStep = -1
            }
        }
    }

    // The pieces below read the wizard's model by this file's id; the lint of this Qt version takes
    // any id outside a component for an unqualified name.
    // Stays: the file's Loader builds its components, and this Qt's Loader refuses a component
    // bound by `pragma ComponentBehavior: Bound`, the lint's way to see ids outside a component.
    // qmllint disable unqualified
    Component { id: welcome; OnboardingWelcomeStep {} }
    Component { id: agent; OnboardingAgentStep { model: root.model } }
    Component { id: project; OnboardingProjectStep { model: root.model } }
    Component { id: indexing; OnboardingIndexingStep { model: root.model } }
    Component { id: connect; OnboardingConnectStep { model: root.model } }
    Component { id: done; OnboardingDoneStep { model: root.model } }
    // qmllint enable unqualified

    OnboardingDownloadBanner {
        id: banner
        objectName: "modelBanner"
        model: root.model
        visible: !root.model.modelsReady
        anchors.bottom: divider.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.bottomMargin: 8
    }

    VelqDivider {
        id: divider
        anchors.bottom: footer.top
        anchors.left: parent.left
        anchors.right: parent.right
    }

    Item {
        id: footer
        objectName: "footer"
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        height: forwardButton.implicitHeight + 32

        GhostButton {
            objectName: "backButton"
            visible: root.model.backShown
            text: "\u2190 Back"
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            onClicked: root.model.back()
        }
        Row {
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
            PlainTextButton {
                objectName: "skipButton"
                visible: root.model.skipShown
                anchors.verticalCenter: parent.verticalCenter
                text: "Skip"
                font: Typography.kalam(13)
                textColor: Palette.inkMuted
                onClicked: root.model.skip()
            }
            AnyStyleButton {
                id: forwardButton
                objectName: "forwardButton"
                anchors.verticalCenter: parent.verticalCenter
                look: root.model.forwardAccent ? AnyStyleButton.Accent : AnyStyleButton.Primary
                text: root.model.forwardTitle
                onClicked: root.model.forward()
            }
        }
    }
}
