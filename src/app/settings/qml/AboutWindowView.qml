import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

// The About window: the icon, name, version and build, and the two resets, each asking first and
// showing here what they are doing and why one failed.
Rectangle {
    id: about
    required property SettingsModel model
    // The application's icon; where it is missing (or cannot be drawn) nothing takes its place.
    property url iconSource: AppIcon.source
    // The confirmation up: "", "onboarding" or "all".
    property string pending
    color: Palette.paperBackground
    implicitWidth: 300
    implicitHeight: 328

    Column {
        id: column
        x: 32
        y: 32
        width: about.width - 64
        spacing: 24
        Column {
            width: parent.width
            spacing: 12
            Image {
                objectName: "aboutIcon"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: status === Image.Ready
                width: 80
                height: 80
                sourceSize.width: 160
                sourceSize.height: 160
                fillMode: Image.PreserveAspectFit
                smooth: true
                source: about.iconSource
            }
            Column {
                width: parent.width
                spacing: 4
                Text { anchors.horizontalCenter: parent.horizontalCenter; text: "Velquarion"; font: Typography.caveat(20); color: Palette.ink }
                Text { objectName: "aboutVersion"; anchors.horizontalCenter: parent.horizontalCenter; text: about.model.aboutVersion; font: Typography.kalam(11); color: Palette.inkSoft }
            }
        }
        VelqDivider { width: parent.width }
        // While a reset runs, what it is doing takes the buttons' place: the window keeps its height.
        Item {
            width: parent.width
            height: resets.implicitHeight
            Column {
                id: resets
                width: parent.width
                visible: about.model.busyText.length === 0
                spacing: 8
                DangerButton { objectName: "aboutResetOnboarding"; width: parent.width; text: "Reset Onboarding"; onClicked: about.pending = "onboarding" }
                DangerButton { objectName: "aboutResetAll"; width: parent.width; text: "Reset All Data"; onClicked: about.pending = "all" }
            }
            Row {
                objectName: "aboutBusy"
                anchors.centerIn: parent
                visible: about.model.busyText.length > 0
                spacing: 8
                VelqSpinner { anchors.verticalCenter: parent.verticalCenter }
                Text { text: about.model.busyText; font: Typography.inter(11); color: Palette.textSecondary }
            }
        }
    }

    // A reset that could not be done says so here, where it was asked for.
    VelqAlert {
        objectName: "aboutError"
        anchors.fill: parent
        shown: about.pending.length === 0 && about.model.errorText.length > 0
        title: "Reset Failed"
        message: about.model.errorText
        confirmText: "OK"
        destructive: false
        hasCancel: false
        onAccepted: about.model.dismissError()
    }

    VelqAlert {
        anchors.fill: parent
        shown: about.pending.length > 0
        title: about.pending === "all" ? "Reset All Data?" : "Reset Onboarding?"
        message: about.pending === "all" ? "This will reset all settings to defaults, remove all projects, and clear all indexes."
                                         : "The onboarding wizard will show again on next app launch."
        confirmText: "Reset"
        onAccepted: {
            const what = about.pending
            about.pending = ""
            if (what === "all") about.model.resetAllSettings()
            else about.model.resetOnboarding()
        }
        onCancelled: about.pending = ""
    }
}
