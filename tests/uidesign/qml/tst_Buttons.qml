import Velquarion.Design
import QtQuick
import QtTest

Item {
    id: root
    width: 400
    height: 300

    Component { id: primary; PrimaryButton { text: "Save" } }
    Component { id: ghost; GhostButton { text: "Cancel" } }
    Component { id: accent; AccentButton { text: "Add" } }
    Component { id: danger; DangerButton { text: "Delete" } }
    Component { id: iconButton; IconButton { glyph: VelqIconType.Gear; size: 24; activeColor: Palette.danger } }
    Component { id: sectionAction; SectionActionButton { text: "view all" } }

    TestCase {
        name: "Buttons"
        when: windowShown

        function make(component, props) {
            const b = createTemporaryObject(component, root, props || {})
            verify(b)
            b.x = 40
            b.y = 40
            return b
        }
        function shadowOf(button) { return findChild(button.background, "shadow") }
        function same(a, b) { return Qt.colorEqual(a, b) }

        function test_sketchButtonsUseKalam13AndTheirPadding() {
            const b = make(primary)
            compare(b.font.family, "Kalam")
            compare(b.font.pixelSize, 13)
            compare(b.leftPadding, 14)
            compare(b.rightPadding, 14)
            compare(b.topPadding, 6)
            compare(b.bottomPadding, 6)
            compare(b.background.width, b.width)
            compare(b.background.height, b.height)
        }

        function test_primaryPressAndRelease() {
            const b = make(primary)
            compare(b.scale, 1)
            verify(shadowOf(b).visible)
            compare(b.background.displacement, 0)
            mousePress(b, b.width / 2, b.height / 2)
            verify(b.isPressed)
            compare(b.scale, 0.99)
            compare(b.background.displacement, 1)
            verify(!shadowOf(b).visible)
            mouseRelease(b, b.width / 2, b.height / 2)
            // Back at once: no animation of the press.
            compare(b.scale, 1)
            compare(b.background.displacement, 0)
            verify(shadowOf(b).visible)
        }

        function test_primaryColours_data() {
            return [
                { tag: "enabled", enabled: true, title: Palette.paper, fill: Palette.ink, shadow: true },
                { tag: "disabled", enabled: false, title: Palette.textDisabled,
                  fill: Palette.faded(Palette.textDisabled, 0.4), shadow: false },
            ]
        }
        function test_primaryColours(data) {
            const b = make(primary, { enabled: data.enabled })
            verify(same(b.titleColor, data.title))
            verify(same(findChild(b, "title").color, data.title))
            verify(same(b.fillColor, data.fill))
            verify(same(b.borderColor, Palette.ink))
            compare(shadowOf(b).visible, data.shadow)
        }

        function test_ghostFillFollowsHoverEnabledOrNot_data() {
            return [
                { tag: "enabled", enabled: true, title: Palette.ink, border: Palette.ink },
                { tag: "disabled", enabled: false, title: Palette.textDisabled, border: Palette.textDisabled },
            ]
        }
        function test_ghostFillFollowsHoverEnabledOrNot(data) {
            const b = make(ghost, { enabled: data.enabled })
            verify(same(b.fillColor, Palette.paper))
            b.previewHovered = true
            verify(same(b.fillColor, Palette.paperTertiary))
            verify(same(b.titleColor, data.title))
            verify(same(b.borderColor, data.border))
            compare(shadowOf(b).visible, data.enabled)
        }

        function test_ghostHoverByPointer() {
            const b = make(ghost)
            mouseMove(root, 5, 5)
            verify(!b.isHovered)
            mouseMove(b, b.width / 2, b.height / 2)
            tryVerify(() => b.isHovered)
            verify(same(b.fillColor, Palette.paperTertiary))
            mouseMove(root, 5, 5)
            tryVerify(() => !b.isHovered)
            verify(same(b.fillColor, Palette.paper))
        }

        function test_accentHasNoHoverLook() {
            const b = make(accent)
            verify(same(b.fillColor, Palette.accent))
            b.previewHovered = true
            verify(same(b.fillColor, Palette.accent))
            verify(same(b.titleColor, Palette.paper))
            b.enabled = false
            verify(same(b.fillColor, Palette.accentSoftDisabled))
            verify(same(b.borderColor, Palette.accentBorder))
            verify(same(b.titleColor, Palette.textDisabled))
            verify(!shadowOf(b).visible)
        }

        function test_disabledDangerLooksEnabled() {
            const b = make(danger, { enabled: false })
            verify(shadowOf(b).visible)
            verify(same(b.titleColor, Palette.danger))
            verify(same(b.fillColor, Palette.paper))
            b.previewHovered = true
            verify(same(b.fillColor, Palette.dangerBackground))
            verify(same(b.borderColor, Palette.danger))
        }

        function test_iconButtonStates() {
            const b = make(iconButton)
            compare(b.width, 24)
            compare(b.height, 24)
            verify(!b.background.visible)
            verify(same(b.glyphColor, Palette.inkMuted))
            b.previewHovered = true
            verify(b.background.visible)
            verify(same(b.glyphColor, Palette.inkSoft))
            b.previewHovered = false
            mousePress(b, 12, 12)
            verify(b.background.visible)
            verify(same(b.glyphColor, Palette.danger))
            verify(same(findChild(b, "glyph").color, Palette.danger))
            compare(b.scale, 1)
            mouseRelease(b, 12, 12)
            // Pressed wins over hovered: the glyph takes the active colour either way.
            b.previewHovered = true
            b.previewPressed = true
            verify(same(b.glyphColor, Palette.danger))
        }

        function test_sectionActionIsUpperCaseWithTracking() {
            const b = make(sectionAction)
            compare(b.font.family, "JetBrains Mono")
            compare(b.font.pixelSize, 10)
            compare(b.font.capitalization, Font.AllUppercase)
            compare(b.font.letterSpacing, 0.5)
            verify(same(b.background.color, "transparent"))
            b.previewHovered = true
            verify(same(b.background.color, Palette.accentTint))
            verify(same(b.background.border.color, Palette.accentBorder))
        }
    }
}
