import Velquarion.Design
import QtQuick
import QtTest

Item {
    id: root
    width: 300
    height: 200

    Component { id: toggle; VelqToggle { x: 20; y: 20; text: "Start servers at login" } }
    // An owner whose flag the switch shows through a binding; `follows` says whether it takes the
    // switch's requests (a settings screen) or ignores them (a view of a state set elsewhere).
    Component {
        id: owned
        Item {
            id: owner
            property bool on: false
            property bool follows: true
            readonly property alias toggle: t
            VelqToggle {
                id: t
                x: 20
                y: 20
                text: "Start servers at login"
                checked: owner.on
                onToggled: (value) => { if (owner.follows) owner.on = value }
            }
        }
    }

    TestCase {
        name: "Toggle"
        when: windowShown

        function test_offClickOnClick() {
            const owner = createTemporaryObject(owned, root)
            const t = owner.toggle
            const sw = findChild(t, "switch")
            const knob = findChild(t, "knob")
            const track = findChild(t, "track")
            const toggled = createTemporaryObject(signalSpyComponent, root, { target: t, signalName: "toggled" })
            compare(sw.width, 32)
            compare(sw.height, 18)
            compare(knob.x, 2)
            compare(knob.y, 2)
            compare(knob.width, 14)
            verify(Qt.colorEqual(track.color, Palette.paperTertiary))
            verify(Qt.colorEqual(knob.color, Palette.paper))

            mouseClick(sw)
            compare(toggled.count, 1)
            compare(toggled.signalArguments[0][0], true)
            verify(owner.on)
            verify(t.checked)
            // The knob slides over 0.15 s; its centre ends 9 points from the right end.
            tryCompare(knob, "x", 16, 1000)
            compare(knob.x + knob.width / 2, sw.width - 9)
            tryVerify(() => Qt.colorEqual(track.color, Palette.accent), 1000)

            mouseClick(sw)
            compare(toggled.signalArguments[1][0], false)
            verify(!owner.on)
            verify(!t.checked)
            tryCompare(knob, "x", 2, 1000)
        }

        // A click only asks: the switch keeps showing the owner's flag, and the owner's binding
        // still drives it after the click, both ways.
        function test_aClickLeavesTheOwnersBindingInPlace() {
            const owner = createTemporaryObject(owned, root, { follows: false })
            const t = owner.toggle
            const toggled = createTemporaryObject(signalSpyComponent, root, { target: t, signalName: "toggled" })
            mouseClick(findChild(t, "switch"))
            compare(toggled.count, 1)
            verify(!t.checked, "the switch shows the owner's flag, not the click")
            owner.on = true
            verify(t.checked)
            owner.on = false
            verify(!t.checked, "the binding still holds after the click")
            tryCompare(findChild(t, "knob"), "x", 2, 1000)
            compare(toggled.signalArguments[0][0], true, "the click asked for on")
        }

        function test_labelIsNotATapTarget() {
            const t = createTemporaryObject(toggle, root)
            const label = findChild(t, "label")
            verify(label.visible)
            const toggled = createTemporaryObject(signalSpyComponent, root, { target: t, signalName: "toggled" })
            mouseClick(label)
            compare(toggled.count, 0)
            verify(!t.checked)
        }

        function test_switchSizeIgnoresTheLabel() {
            const t = createTemporaryObject(toggle, root, { text: "A much longer label that takes room" })
            const sw = findChild(t, "switch")
            compare(sw.width, 32)
            compare(sw.height, 18)
        }

        function test_ownerChangesRestyle() {
            const t = createTemporaryObject(toggle, root)
            t.checked = true
            tryCompare(findChild(t, "knob"), "x", 16, 1000)
        }

        property Component signalSpyComponent: SignalSpy {}
    }
}
