import Velquarion.Design
import Velquarion.App
import QtQuick 2.15
import QtQuick.Controls.Basic as C
import QtQuick.Dialogs as D

// Registers a folder as a project; the window closes itself on either button.
Item {
    Column {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 12
        Text { text: "Add Project"; font: Typography.caveat(26, Typography.Bold); color: Palette.ink }
        Text { text: "Folder"; font: Typography.inter(12); color: Palette.textSecondary }
        Row {
            spacing: 8
            C.TextField {
                id: folder
                objectName: "folderField"
                width: 300
                placeholderText: "/home/you/code/project"
                font: Typography.mono(12)
            }
            GhostButton { text: "Choose..."; onClicked: chooser.open() }
        }
        Row {
            spacing: 8
            PrimaryButton {
                text: "Add"
                enabled: folder.text.length > 0
                onClicked: { AppModel.addProjectFolder(folder.text); Window.window.close() }
            }
            GhostButton { text: "Cancel"; onClicked: Window.window.close() }
        }
    }
    D.FolderDialog {
        id: chooser
        title: "Choose a project folder"
        onAccepted: {
            const url = selectedFolder.toString()
            folder.text = decodeURIComponent(url.startsWith("file://") ? url.substring(7) : url)
        }
    }
}
