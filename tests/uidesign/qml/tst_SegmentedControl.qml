import Velquarion.Design
import QtQuick
import QtTest

Item {
    id: root
    width: 400
    height: 200

    Component { id: control; VelqSegmentedControl { x: 10; y: 10; width: 300 } }
    Component { id: spyComponent; SignalSpy {} }
    // An owner whose value the control shows through a binding; `follows` says whether it takes
    // the control's requests.
    Component {
        id: owned
        Item {
            id: owner
            property var value: "Low"
            property bool follows: true
            readonly property alias control: c
            VelqSegmentedControl {
                id: c
                x: 10
                y: 10
                width: 300
                options: ["Low", "Medium", "High"]
                selection: owner.value
                onActivated: (option) => { if (owner.follows) owner.value = option }
            }
        }
    }

    TestCase {
        name: "SegmentedControl"
        when: windowShown

        function children(item, name) {
            const out = []
            const walk = (i) => {
                if (i.objectName === name) out.push(i)
                for (let k = 0; k < i.children.length; ++k) walk(i.children[k])
            }
            walk(item)
            return out
        }
        function visibleDividers(c) { return children(c, "divider").filter(d => d.visible).length }

        function test_dividersBetweenSegments_data() {
            return [
                { tag: "one", options: ["Only"], dividers: 0 },
                { tag: "two", options: ["Cloud", "Local"], dividers: 1 },
                { tag: "three", options: ["Low", "Medium", "High"], dividers: 2 },
            ]
        }
        function test_dividersBetweenSegments(data) {
            const c = createTemporaryObject(control, root, { options: data.options, selection: data.options[0] })
            compare(children(c, "segment").length, data.options.length)
            compare(visibleDividers(c), data.dividers)
            // Segments share the width equally.
            const segs = children(c, "segment")
            for (const s of segs) compare(s.width, (300 - data.dividers) / data.options.length)
        }

        function test_selectedSegmentIsBoldOnPaperSecondary() {
            const c = createTemporaryObject(control, root, { options: ["Low", "Medium", "High"], selection: "Medium" })
            const segs = children(c, "segment")
            compare(segs.map(s => s.selected), [false, true, false])
            compare(segs[1].font.family, "Kalam")
            compare(segs[1].font.pixelSize, 11)
            compare(segs[1].font.bold, true)
            compare(segs[0].font.bold, false)
            verify(segs[1].background.visible)
            verify(!segs[0].background.visible)
            compare(segs[1].contentItem.text, "Medium")
            verify(Qt.colorEqual(segs[0].contentItem.color, Palette.textPrimary))
        }

        function test_aClickAsksTheOwnerWhoseValueItShows() {
            const owner = createTemporaryObject(owned, root)
            const c = owner.control
            const spy = createTemporaryObject(spyComponent, root, { target: c, signalName: "activated" })
            const segs = children(c, "segment")
            mouseClick(segs[2])
            compare(spy.count, 1)
            compare(spy.signalArguments[0][0], "High")
            compare(owner.value, "High")
            compare(c.selection, "High")
            compare(children(c, "segment").map(s => s.selected), [false, false, true])
            // Clicking the selected segment asks for the same value again; nothing visible changes.
            mouseClick(segs[2])
            compare(spy.count, 2)
            compare(c.selection, "High")
            compare(children(c, "segment").map(s => s.selected), [false, false, true])
        }

        // A click only asks: the control keeps showing the owner's value, and the owner's binding
        // still drives it after the click.
        function test_aClickLeavesTheOwnersBindingInPlace() {
            const owner = createTemporaryObject(owned, root, { follows: false })
            const c = owner.control
            const spy = createTemporaryObject(spyComponent, root, { target: c, signalName: "activated" })
            mouseClick(children(c, "segment")[2])
            compare(spy.count, 1)
            compare(spy.signalArguments[0][0], "High")
            compare(c.selection, "Low", "the control shows the owner's value, not the click")
            owner.value = "Medium"
            compare(c.selection, "Medium", "the binding still holds after the click")
            compare(children(c, "segment").map(s => s.selected), [false, true, false])
        }

        function test_selectionOutsideTheOptionsHighlightsNothing() {
            const c = createTemporaryObject(control, root, { options: ["A", "B", "C"], selection: "Z" })
            const segs = children(c, "segment")
            compare(segs.map(s => s.selected), [false, false, false])
            compare(segs.map(s => s.font.bold), [false, false, false])
        }

        function test_equalOptionsBothShowSelected() {
            const c = createTemporaryObject(control, root, { options: ["Same", "Other", "Same"], selection: "Same" })
            compare(children(c, "segment").map(s => s.selected), [true, false, true])
        }

        function test_labelsAndOwnerChange() {
            const c = createTemporaryObject(control, root, {
                options: [{ id: 1, name: "Cloud" }, { id: 2, name: "Local" }],
                labels: ["Cloud", "Local"],
            })
            c.selection = c.options[1]
            const segs = children(c, "segment")
            compare(segs.map(s => s.contentItem.text), ["Cloud", "Local"])
            compare(segs.map(s => s.selected), [false, true])
        }
    }
}
