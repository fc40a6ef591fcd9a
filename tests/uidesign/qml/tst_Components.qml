import Velquarion.Design
import QtQuick
import QtTest

Item {
    id: root
    width: 600
    height: 400

    Component { id: banner; AlertBanner { width: 360; title: "Title" } }
    Component { id: tag; TagView {} }
    Component { id: overlay; OperationOverlay {} }
    Component { id: toast; ToastView { text: "Saved" } }
    Component { id: progress; VelqProgressBar { width: 200 } }
    Component { id: tile; StatTile { width: 160 } }
    Component { id: card; SketchyCard { width: 100; height: 40 } }
    Component { id: empty; EmptyStateView { width: 300 } }
    Component { id: indicator; ServiceIndicator { name: "Vectors" } }
    Component { id: pill; SketchyPill { text: "x" } }

    TestCase {
        name: "Components"
        when: windowShown

        function visibleRows(column) {
            let n = 0
            for (let i = 0; i < column.children.length; ++i) if (column.children[i].visible) ++n
            return n
        }

        function test_bannerWithoutMessageHasTitleAndActionsOnly() {
            const b = createTemporaryObject(banner, root)
            compare(visibleRows(findChild(b, "column")), 2)
            b.message = "Details"
            compare(visibleRows(findChild(b, "column")), 3)
        }

        function test_bannerIcons_data() {
            return [
                { tag: "info", variant: AlertVariant.Info, icon: VelqIconType.Info, main: Palette.accent },
                { tag: "warning", variant: AlertVariant.Warning, icon: VelqIconType.Warning, main: Palette.warning },
                { tag: "error", variant: AlertVariant.Error, icon: VelqIconType.Close, main: Palette.danger },
                { tag: "success", variant: AlertVariant.Success, icon: VelqIconType.Check, main: Palette.success },
            ]
        }
        function test_bannerIcons(data) {
            const b = createTemporaryObject(banner, root, { variant: data.variant })
            const icon = findChild(b, "badgeIcon")
            compare(icon.icon, data.icon)
            compare(icon.size, 14)
            verify(Qt.colorEqual(icon.color, data.main))
            verify(Qt.colorEqual(findChild(b, "strip").color, data.main))
        }

        function test_tagTexts_data() {
            return [
                { tag: "port", props: { variant: TagVariant.Port, port: 3333 }, text: ":3333" },
                { tag: "negative port", props: { variant: TagVariant.Port, port: -7 }, text: ":-7" },
                { tag: "big port", props: { variant: TagVariant.Port, port: 1234567 }, text: ":1234567" },
                { tag: "idle", props: { variant: TagVariant.Idle }, text: "offline" },
                { tag: "custom", props: { variant: TagVariant.Custom, customText: "beta" }, text: "beta" },
            ]
        }
        function test_tagTexts(data) {
            const t = createTemporaryObject(tag, root, data.props)
            const label = findChild(t, "label")
            compare(label.text, data.text)
            compare(label.font.capitalization, Font.AllUppercase)
            compare(label.font.pixelSize, 9)
        }

        function test_overlayFollowsTheOperation() {
            const o = createTemporaryObject(overlay, root)
            const view = findChild(o, "toast")
            verify(!view.visible)
            o.toast = Format.operationToast("loading", "Indexing")
            tryVerify(() => view.opacity === 1, 1000)
            compare(view.style, ToastStyle.Loading)
            verify(!findChild(view, "dismiss").visible)

            o.toast = Format.operationToast("error", "Disk full", "Re-index failed", "")
            compare(view.text, "Re-index failed")
            compare(view.subtitle, "Disk full · ")
            verify(findChild(view, "dismiss").visible)
            const spy = createTemporaryObject(spyComponent, root, { target: o, signalName: "dismiss" })
            mouseClick(findChild(view, "dismiss"))
            compare(spy.count, 1)

            o.toast = Format.operationToast("success", "Done")
            compare(view.style, ToastStyle.Success)
            o.toast = Format.operationToast("idle", "")
            // Fades out over 0.2 s, keeping its last content meanwhile.
            compare(view.text, "Done")
            tryVerify(() => !view.visible, 1000)
        }

        function test_toastWithEmptySubtitleHasNoSubtitleRow() {
            const t = createTemporaryObject(toast, root, { subtitle: "" })
            verify(!findChild(t, "subtitle").visible)
            t.subtitle = "More"
            verify(findChild(t, "subtitle").visible)
            verify(t.width <= 308)
            t.text = "A very long toast title that would never fit into the narrow card at all, not even close"
            verify(t.implicitWidth <= 308)
        }

        function test_progressFill_data() {
            return [
                { tag: "negative", value: -1, width: 0 },
                { tag: "quarter", value: 0.25, width: 50 },
                { tag: "over", value: 1.7, width: 200 },
            ]
        }
        function test_progressFill(data) {
            const p = createTemporaryObject(progress, root, { value: data.value })
            compare(p.height, 8)
            compare(p.fillWidth, data.width)
            compare(findChild(p, "fill").width, data.width)
        }

        function test_statTile() {
            const t = createTemporaryObject(tile, root, { value: Format.integer(1234567), label: "Tool calls" })
            compare(findChild(t, "value").text, "1234567 ")
            compare(findChild(t, "label").text, "TOOL CALLS")
            compare(findChild(t, "value").font.family, "Caveat")
            verify(findChild(t, "value").font.bold)
        }

        function test_cardFaceFollowsHoverOnlyWhenNotSelected() {
            const c = createTemporaryObject(card, root)
            const face = findChild(c, "face")
            verify(Qt.colorEqual(face.fillColor, Palette.paper))
            c.previewHovered = true
            verify(Qt.colorEqual(face.fillColor, Palette.paperSecondary))
            c.selected = true
            verify(Qt.colorEqual(face.fillColor, Palette.accentSoft))
            c.previewHovered = false
            verify(Qt.colorEqual(face.fillColor, Palette.accentSoft))
            compare(findChild(c, "shadow").opacity, 0.6)
        }

        function test_emptyStateCutsTheDescriptionAtThreeLines() {
            const e = createTemporaryObject(empty, root, {
                title: "Nothing", description: "word ".repeat(200)
            })
            const d = findChild(e, "description")
            compare(d.lineCount, 3)
            verify(d.truncated)
            verify(d.width <= 240)
        }

        function test_serviceIndicatorLabel() {
            const s = createTemporaryObject(indicator, root)
            compare(findChild(s, "label").text, "Vectors")
            s.count = 0
            compare(findChild(s, "label").text, "Vectors (0)")
            s.count = 12345
            compare(findChild(s, "label").text, "Vectors (12345)")
        }

        function test_pillFilledWinsOverAccent() {
            const p = createTemporaryObject(pill, root, { filled: true, accent: true })
            verify(Qt.colorEqual(p.fillColor, Palette.accent))
            verify(Qt.colorEqual(p.textColor, Palette.paper))
        }

        property Component spyComponent: SignalSpy {}
    }
}
