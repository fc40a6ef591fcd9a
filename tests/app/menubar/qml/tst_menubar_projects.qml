import QtQuick 2.15
import QtTest
import Velquarion.App

// The projects screen's back button returns to the screen the window would otherwise show.
Item {
    id: root
    width: 360
    height: 480

    Component {
        id: viewComponent
        MenuBarView {
            width: 360
        }
    }

    TestCase {
        name: "MenuBarProjectsScreen"
        when: windowShown

        function open() {
            const model = menuBarSetup.makeModel()
            const view = createTemporaryObject(viewComponent, root, { model: model })
            verify(view)
            return { model: model, view: view }
        }

        function test_backReturnsHome() {
            const w = open()
            compare(w.model.screen, "home")
            mouseClick(findChild(w.view, "projectsButton"))
            compare(w.model.screen, "projects")
            tryVerify(() => findChild(w.view, "menuBarProjects") !== null)
            tryVerify(() => findChild(w.view, "menuBarHome") === null)

            const back = findChild(w.view, "backButton")
            verify(back)
            mouseClick(back)
            compare(w.model.screen, "home")
            tryVerify(() => findChild(w.view, "menuBarHome") !== null)
            tryVerify(() => findChild(w.view, "menuBarProjects") === null)
        }

        function test_backReturnsToTheRunningIndex() {
            const w = open()
            menuBarSetup.indexSecondProject()
            compare(w.model.screen, "indexing")
            w.model.showProjects()
            tryVerify(() => findChild(w.view, "menuBarProjects") !== null)
            mouseClick(findChild(w.view, "backButton"))
            compare(w.model.screen, "indexing")
            tryVerify(() => findChild(w.view, "menuBarIndexing") !== null)
            compare(findChild(w.view, "indexingName").text, "billing-api")
        }
    }
}
