import Velquarion.Design
import Velquarion.App
import QtQuick
import QtTest

// Return and Escape in the add-project sheet, the inline add-project panel and the exclude-pattern
// editor.
Item {
    id: root
    width: 700
    height: 620

    Component { id: sheet; AddProjectSheet { width: 450; height: 400 } }
    Component { id: inline; AddProjectInlinePanel { width: 680; height: 600 } }
    Component { id: editor; ExcludePatternsSheet { width: 520; height: 580 } }

    TestCase {
        name: "ProjectEditingKeys"
        when: windowShown

        function init() { fixture.reset() }

        function make(component, model) {
            const item = createTemporaryObject(component, root, { model: model })
            verify(item)
            item.forceActiveFocus()
            return item
        }

        function test_sheetReturnAddsOnlyAValidFormAndEscapeCancels() {
            const model = fixture.addProjectModel()
            const form = make(sheet, model)
            keyClick(Qt.Key_Return)
            compare(fixture.adds, 0, "an empty form is not added")
            model.path = fixture.folder
            model.name = "ledger-api"
            verify(findChild(form, "addButton").enabled)
            keyClick(Qt.Key_Return)
            compare(fixture.adds, 1)
            keyClick(Qt.Key_Escape)
            compare(fixture.cancels, 1)
        }

        function test_sheetKeysWorkWhileTypingInAField() {
            const model = fixture.addProjectModel()
            const form = make(sheet, model)
            const name = findChild(form, "nameField")
            name.forceActiveFocus()
            keyClick(Qt.Key_L)
            keyClick(Qt.Key_E)
            compare(model.name, "le")
            model.path = fixture.folder
            keyClick(Qt.Key_Return)
            compare(fixture.adds, 1)
            keyClick(Qt.Key_Escape)
            compare(fixture.cancels, 1)
        }

        // Typing a folder into either form's path field fills its name field; a name typed
        // afterwards stays when the path changes again.
        function test_aTypedFolderNamesTheProjectInBothForms() {
            for (const component of [sheet, inline]) {
                const model = fixture.addProjectModel()
                const form = make(component, model)
                findChild(form, "pathField").forceActiveFocus()
                for (const c of "/srv/ledger_api") keyClick(c)
                compare(model.path, "/srv/ledger_api")
                compare(findChild(form, "nameField").text, "ledger-api")
                const name = findChild(form, "nameField")
                name.forceActiveFocus()
                keyClick("x")
                compare(model.name, "ledger-apix")
                findChild(form, "pathField").forceActiveFocus()
                keyClick(Qt.Key_Backspace)
                compare(model.path, "/srv/ledger_ap")
                compare(name.text, "ledger-apix", "the typed name stays")
            }
        }

        function test_sheetCloseAndCancelButtonsCancel() {
            const form = make(sheet, fixture.addProjectModel())
            mouseClick(findChild(form, "closeButton"))
            mouseClick(findChild(form, "cancelButton"))
            compare(fixture.cancels, 2)
            compare(fixture.adds, 0)
        }

        function test_inlineReturnAddsAndEscapeDoesNothing() {
            const model = fixture.addProjectModel()
            const panel = make(inline, model)
            keyClick(Qt.Key_Return)
            compare(fixture.adds, 0)
            model.path = fixture.folder
            model.name = "ledger-api"
            keyClick(Qt.Key_Escape)
            compare(fixture.cancels, 0, "the panel binds no key to cancelling")
            findChild(panel, "pathField").forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(fixture.adds, 1)
            mouseClick(findChild(panel, "cancelButton"))
            compare(fixture.cancels, 1)
        }

        function test_editorReturnSavesOnlyAChangedSetAndEscapeCancels() {
            const model = fixture.excludePatternsModel()
            const sheetItem = make(editor, model)
            keyClick(Qt.Key_Return)
            compare(fixture.saves, 0, "nothing changed")
            model.addPreset("*.lock")
            verify(findChild(sheetItem, "saveButton").enabled)
            keyClick(Qt.Key_Return)
            compare(fixture.saves, 1)
            keyClick(Qt.Key_Escape)
            compare(fixture.cancels, 1)
        }

        function test_editorReturnInThePatternFieldAddsAndDoesNotSave() {
            const model = fixture.excludePatternsModel()
            const sheetItem = make(editor, model)
            const field = findChild(sheetItem, "patternField")
            field.forceActiveFocus()
            model.newPattern = " *.log "
            keyClick(Qt.Key_Return)
            compare(model.newPattern, "", "added and the field emptied")
            tryVerify(() => findChild(sheetItem, "pattern:*.log"))
            compare(fixture.saves, 0)
            // The same pattern again: nothing happens, the field keeps its text.
            model.newPattern = "*.log"
            keyClick(Qt.Key_Return)
            compare(model.newPattern, "*.log")
            compare(fixture.saves, 0)
            keyClick(Qt.Key_Escape)
            compare(fixture.cancels, 1)
        }

        // A row fades in when added and, once removed, stays while it fades out.
        function test_editorRowsFadeInAndOut() {
            const model = fixture.excludePatternsModel()
            const sheetItem = make(editor, model)
            const list = findChild(sheetItem, "patternRows")
            verify(list)
            model.newPattern = "*.tmp"
            model.addPattern()
            waitForItemPolished(list)
            const added = findChild(sheetItem, "pattern:*.tmp")
            verify(added)
            verify(added.opacity < 1, "the new row fades in")
            tryCompare(added, "opacity", 1)
            // A row in the middle goes; the one below moves up into its place.
            model.newPattern = "*.zzz"
            model.addPattern()
            waitForItemPolished(list)
            model.removePattern("*.tmp")
            waitForItemPolished(list)
            const leaving = findChild(sheetItem, "pattern:*.tmp")
            verify(leaving, "the removed row stays while it fades out")
            tryVerify(() => leaving.opacity < 1)
            tryVerify(() => !findChild(sheetItem, "pattern:*.tmp"))
        }

        // Emptying the list, by "Clear All" or by removing its last row, animates like any other
        // change: the last rows fade out while the list is still there, then the notice fades in.
        // What was on screen is recorded at every step of the rows' and the notice's opacity.
        function test_editorEmptiedFadesTheLastRowsThenTheNotice() {
            const model = fixture.excludePatternsModel()
            const sheetItem = make(editor, model)
            const list = findChild(sheetItem, "patternList")
            const notice = findChild(sheetItem, "emptyNotice")
            const empty = (emptying, lastRow) => {
                tryVerify(() => findChild(sheetItem, lastRow))
                const row = findChild(sheetItem, lastRow)
                tryCompare(row, "opacity", 1)
                const seen = []
                const record = what => seen.push({ what: what, list: list.visible, notice: notice.visible,
                                                   row: row.opacity, noticeOpacity: notice.opacity })
                const onRow = () => record("row")
                const onNotice = () => record("notice")
                row.opacityChanged.connect(onRow)
                notice.opacityChanged.connect(onNotice)
                emptying()
                verify(model.empty)
                verify(list.visible, "the list stays while its last rows fade out")
                verify(!notice.visible)
                tryVerify(() => notice.visible && notice.opacity === 1)
                notice.opacityChanged.disconnect(onNotice)  // the row has gone, and its connection with it
                verify(!list.visible)
                verify(seen.some(s => s.what === "row" && s.list && !s.notice && s.row > 0 && s.row < 1),
                       "the last row was seen half faded, in the list, before the notice: " + JSON.stringify(seen))
                verify(seen.some(s => s.what === "notice" && !s.list && s.notice && s.noticeOpacity > 0 && s.noticeOpacity < 1),
                       "the notice was seen fading in once the list had gone: " + JSON.stringify(seen))
            }
            empty(() => mouseClick(findChild(sheetItem, "clearAllButton")), "pattern:dist/**")
            model.newPattern = "*.tmp"
            model.addPattern()
            tryVerify(() => !notice.visible && list.visible)
            empty(() => {
                const remove = findChild(findChild(sheetItem, "pattern:*.tmp"), "removeButton")
                reveal(sheetItem, remove)
                mouseClick(remove)
            }, "pattern:*.tmp")
            verify(sheetItem.fadeDuration > 0)
            compare(findChild(sheetItem, "emptyNoticeFadeIn").duration, sheetItem.fadeDuration)
        }

        // Scrolls the editor's form so that the item is in view.
        function reveal(sheetItem, item) {
            const scroller = findChild(sheetItem, "scroller")
            const y = item.mapToItem(scroller.contentItem, 0, 0).y
            scroller.contentY = Math.max(0, Math.min(y - 20, scroller.contentHeight - scroller.height))
            return item
        }

        function test_editorRowsAndChips() {
            const model = fixture.excludePatternsModel()
            const sheetItem = make(editor, model)
            const builtIn = findChild(sheetItem, "pattern:dist/**")
            verify(builtIn)
            verify(findChild(builtIn, "builtInTag"))
            verify(!findChild(builtIn, "removeButton"), "a built-in has no remove button")
            mouseClick(reveal(sheetItem, findChild(sheetItem, "preset:*.lock")))
            tryVerify(() => findChild(sheetItem, "pattern:*.lock"))
            const row = findChild(sheetItem, "pattern:*.lock")
            tryCompare(row, "opacity", 1)
            verify(findChild(sheetItem, "saveButton").enabled)
            reveal(sheetItem, row)
            mouseClick(findChild(row, "removeButton"))
            tryVerify(() => !findChild(sheetItem, "pattern:*.lock"))
            verify(!findChild(sheetItem, "saveButton").enabled)
            mouseClick(findChild(sheetItem, "clearAllButton"))
            tryVerify(() => findChild(sheetItem, "emptyNotice").visible)
            compare(findChild(sheetItem, "countText").text, "0 patterns")
        }
    }
}
