import Velquarion.Design
import QtQuick
import QtTest

Item {
    id: root
    width: 300
    height: 200

    Component { id: toggle; VelqToggle { x: 20; y: 20; text: "Start servers at login" } }

    TestCase {
        name: "Toggle"
        when: windowShown

        function test_offClickOnClick() {
            const t = createTemporaryObject(toggle, root)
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
            verify(t.checked)
            compare(toggled.count, 1)
            // The knob slides over 0.15 s; its centre ends 9 points from the right end.
            tryCompare(knob, "x", 16, 1000)
            compare(knob.x + knob.width / 2, sw.width - 9)
            tryVerify(() => Qt.colorEqual(track.color, Palette.accent), 1000)

            mouseClick(sw)
            verify(!t.checked)
            tryCompare(knob, "x", 2, 1000)
        }

        function test_labelIsNotATapTarget() {
            const t = createTemporaryObject(toggle, root)
            const label = findChild(t, "label")
            verify(label.visible)
            mouseClick(label)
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
