import Velquarion.Design
import QtQuick
import QtQuick.Controls.Basic as C

// Registers a folder as a project; the window closes itself on either button.
Item {
    Column {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 12
        Text { text: "Add Project"; font: Typography.caveat(26, Typography.Bold); color: Palette.ink }
        Text { text: "Folder"; font: Typography.inter(12); color: Palette.textSecondary }
        C.TextField { id: folder; width: parent.width; placeholderText: "/home/you/code/project"; font: Typography.mono(12) }
        Row {
            spacing: 8
            PrimaryButton {
                text: "Add"
                enabled: folder.text.length > 0
                onClicked: { app.addProjectFolder(folder.text); Window.window.close() }
            }
            GhostButton { text: "Cancel"; onClicked: Window.window.close() }
        }
    }
}
