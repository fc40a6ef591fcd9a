import Velquarion.Design
import Velquarion.App
import QtQuick 2.15

// The projects screen: every registered project with its port, branch and tag; a click on a row
// copies the project's agent configuration, its re-index button re-indexes it, "+ Add" opens the
// add-project window.
Column {
    id: screen
    objectName: "menuBarProjects"
    required property MenuBarModel model

    Item {
        width: screen.width
        height: backButton.implicitHeight + 20
        MenuBarTextButton {
            id: backButton
            objectName: "backButton"
            x: 14
            anchors.verticalCenter: parent.verticalCenter
            text: "\u2190 back"
            font: Typography.mono(10)
            color: Palette.accent
            onClicked: screen.model.back()
        }
        Text {
            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            text: "CLICK ROW TO COPY CONFIG"
            font: Typography.mono(9)
            color: Palette.inkMuted
        }
    }
    VelqDivider { width: screen.width }
    Column {
        objectName: "projectList"
        width: screen.width
        padding: 14
        spacing: 4
        Text {
            visible: screen.model.projects.count === 0
            topPadding: 12
            bottomPadding: 12
            text: "No projects yet."
            font: Typography.kalam(13)
            color: Palette.inkMuted
        }
        Repeater {
            model: screen.model.projects
            delegate: MenuBarProjectRow {}
            // The rows ask; the screen's model acts.
            onItemAdded: (index, item) => {
                const row = item as MenuBarProjectRow
                row.width = Qt.binding(() => screen.width - 28)
                row.copyRequested.connect(() => screen.model.copyProjectConfig(row.id))
                row.reindexRequested.connect(() => screen.model.reindexProject(row.id))
            }
        }
    }
    VelqDivider { width: screen.width }
    MenuBarTextButton {
        objectName: "addButton"
        width: screen.width
        topPadding: 10
        bottomPadding: 10
        text: "+ Add"
        font: Typography.kalam(13)
        color: Palette.accent
        onClicked: screen.model.addProject()
    }
}
