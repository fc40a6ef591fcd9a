import Velquarion.Design
import QtQuick

// Every design component in each of its states. Each component sits in a Cell whose objectName
// ("cell:<what>") the gallery test uses to check that the region is not blank.
Rectangle {
    id: gallery
    width: 1180
    height: 1520
    color: Palette.paper

    component Cell: Item {
        property string name
        objectName: "cell:" + name
        implicitWidth: childrenRect.width
        implicitHeight: childrenRect.height
    }
    component Caption: Text {
        font: Typography.kalam(10)
        color: Palette.inkMuted
    }
    component Section: Column {
        property string title
        spacing: 8
        VelqSectionLabel { text: parent.title }
    }

    PaperDotBackground {
        anchors.fill: parent
    }

    Flow {
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 28

        Section {
            title: "sketch buttons"
            Grid {
                columns: 4
                columnSpacing: 16
                rowSpacing: 14
                Cell { name: "primary"; PrimaryButton { text: "Save" } }
                Cell { name: "primary-pressed"; PrimaryButton { text: "Pressed"; previewPressed: true } }
                Cell { name: "primary-disabled"; PrimaryButton { text: "Disabled"; enabled: false } }
                Cell { name: "primary-hovered"; PrimaryButton { text: "Hovered"; previewHovered: true } }
                Cell { name: "ghost"; GhostButton { text: "Cancel" } }
                Cell { name: "ghost-hovered"; GhostButton { text: "Hovered"; previewHovered: true } }
                Cell { name: "ghost-pressed"; GhostButton { text: "Pressed"; previewPressed: true } }
                Cell { name: "ghost-disabled"; GhostButton { text: "Disabled"; enabled: false } }
                Cell { name: "accent"; AccentButton { text: "Add project" } }
                Cell { name: "accent-pressed"; AccentButton { text: "Pressed"; previewPressed: true } }
                Cell { name: "accent-disabled"; AccentButton { text: "Disabled"; enabled: false } }
                Item { width: 1; height: 1 }
                Cell { name: "danger"; DangerButton { text: "Delete" } }
                Cell { name: "danger-hovered"; DangerButton { text: "Hovered"; previewHovered: true } }
                Cell { name: "danger-pressed"; DangerButton { text: "Pressed"; previewPressed: true } }
                Cell { name: "danger-disabled"; DangerButton { text: "Disabled"; enabled: false } }
            }
        }

        Section {
            title: "small buttons"
            Row {
                spacing: 14
                Cell { name: "icon-rest"; IconButton { glyph: VelqIconType.Gear } }
                Cell { name: "icon-hovered"; IconButton { glyph: VelqIconType.Gear; previewHovered: true } }
                Cell { name: "icon-pressed"; IconButton { glyph: VelqIconType.Gear; previewPressed: true; activeColor: Palette.accent } }
                Cell { name: "icon-text"; IconButton { text: "+"; previewHovered: true } }
            }
            Row {
                spacing: 14
                Cell { name: "section-action"; SectionActionButton { text: "add" } }
                Cell { name: "section-action-hovered"; SectionActionButton { text: "view all"; previewHovered: true } }
            }
            Row {
                spacing: 10
                Cell { name: "alert-action"; AlertActionButton { text: "retry"; color: Palette.danger } }
                Cell { name: "alert-action-accent"; AlertActionButton { text: "open" } }
            }
        }

        Section {
            title: "toggles and segments"
            Row {
                spacing: 18
                // The gallery owns each flag and selection, as a screen owns its settings.
                Cell { name: "toggle-off"; VelqToggle { text: "Off"; onToggled: (on) => checked = on } }
                Cell { name: "toggle-on"; VelqToggle { text: "On"; checked: true; onToggled: (on) => checked = on } }
                Cell { name: "toggle-bare"; VelqToggle { checked: true; onToggled: (on) => checked = on } }
            }
            Cell {
                name: "segmented-selected"
                VelqSegmentedControl { width: 300; options: ["Low", "Medium", "High"]; selection: "Medium"; onActivated: (o) => selection = o }
            }
            Cell {
                name: "segmented-first"
                VelqSegmentedControl { width: 300; options: ["Cloud", "Local"]; selection: "Cloud"; onActivated: (o) => selection = o }
            }
            Cell {
                name: "segmented-none"
                VelqSegmentedControl { width: 300; options: ["A", "B", "C"]; selection: "Z"; onActivated: (o) => selection = o }
            }
            Cell {
                name: "segmented-one"
                VelqSegmentedControl { width: 120; options: ["Only"]; selection: "Only"; onActivated: (o) => selection = o }
            }
        }

        Section {
            title: "icons"
            Grid {
                columns: 13
                spacing: 8
                Repeater {
                    model: 26
                    Cell {
                        required property int index
                        name: "icon-" + index
                        VelqIcon { icon: index; size: 24; color: index % 3 === 0 ? Palette.accent : Palette.ink }
                    }
                }
            }
            Row {
                spacing: 8
                Repeater {
                    model: 26
                    Cell {
                        required property int index
                        name: "icon-small-" + index
                        VelqIcon { icon: index; size: 12; color: Palette.danger }
                    }
                }
            }
        }

        Section {
            title: "cards and labels"
            Row {
                spacing: 16
                Cell { name: "card"; SketchyCard { width: 120; height: 56; Caption { x: 10; y: 8; text: "plain card" } } }
                Cell { name: "card-hovered"; SketchyCard { width: 120; height: 56; previewHovered: true; Caption { x: 10; y: 8; text: "hovered" } } }
                Cell { name: "card-selected"; SketchyCard { width: 120; height: 56; selected: true; Caption { x: 10; y: 8; text: "selected" } } }
                Cell { name: "card-accent-left"; SketchyCard { width: 120; height: 56; accentLeft: true; Caption { x: 10; y: 8; text: "accent strip" } } }
            }
            Row {
                spacing: 16
                Cell { name: "pill"; SketchyPill { text: "main" } }
                Cell { name: "pill-accent"; SketchyPill { text: "accent"; accent: true } }
                Cell { name: "pill-filled"; SketchyPill { text: "filled"; filled: true; accent: true } }
                Cell { name: "dot"; IndicatorDot { color: Palette.danger } }
                Cell { name: "dot-glowing"; IndicatorDot { glowing: true } }
                Cell { name: "spinner"; VelqSpinner { } }
                Cell { name: "section-label"; VelqSectionLabel { text: "projects" } }
            }
            Row {
                spacing: 16
                Cell { name: "divider"; VelqDivider { width: 300 } }
                Cell { name: "sketch-dashed"; SketchyRect { width: 100; height: 28; fillColor: Palette.paper; strokeColor: Palette.lineStrong; strokeWidth: 1.5; dashed: true } }
                Cell { name: "plain-text-button"; PlainTextButton { text: "Skip" } }
                Cell { name: "any-style-ghost"; AnyStyleButton { text: "Copy"; look: AnyStyleButton.Ghost } }
                Cell { name: "any-style-accent"; AnyStyleButton { text: "Copied"; look: AnyStyleButton.Accent } }
            }
            Row {
                spacing: 24
                Column {
                    id: progressBars
                    spacing: 6
                    Cell { name: "progress-empty"; VelqProgressBar { width: 300; value: -0.5 } }
                    Cell { name: "progress-quarter"; VelqProgressBar { width: 300; value: 0.25 } }
                    Cell { name: "progress-full"; VelqProgressBar { width: 300; value: 1.7; color: Palette.warning } }
                }
                Cell {
                    name: "shadow"
                    Item {
                        width: 120
                        height: progressBars.height
                        VelqShadow { anchors.fill: parent; radius: 8; verticalOffset: 3; color: Qt.rgba(0, 0, 0, 0.2) }
                        SketchyRect { anchors.fill: parent; fillColor: Palette.paper; strokeColor: Palette.lineStrong; strokeWidth: 1.5 }
                    }
                }
            }
        }

        Section {
            title: "fields and questions"
            Row {
                spacing: 16
                Cell { name: "commit-field-empty"; VelqCommitField { width: 200; placeholder: "URL" } }
                Cell { name: "commit-field"; VelqCommitField { width: 200; text: "http://127.0.0.1:6333" } }
            }
            Row {
                spacing: 16
                Cell {
                    name: "alert"
                    Item {
                        width: 360
                        height: 170
                        VelqAlert {
                            anchors.fill: parent
                            shown: true
                            title: "Delete \"webshop\"?"
                            message: "This will stop the MCP server and permanently delete the index."
                            confirmText: "Delete"
                        }
                    }
                }
                Cell {
                    name: "scroll-page"
                    VelqScrollPage {
                        width: 200
                        height: 170
                        Repeater {
                            model: 6
                            delegate: Text {
                                required property int index
                                text: "row " + (index + 1)
                                font: Typography.inter(11)
                                color: Palette.textSecondary
                            }
                        }
                    }
                }
            }
        }

        Section {
            title: "charts"
            Row {
                spacing: 16
                Cell { name: "sparkline"; SketchySparkline { width: 160; height: 44; data: [2, 5, 3, 8, 6, 12, 9, 4, 7, 10] } }
                Cell { name: "sine-placeholder"; SketchySinePlaceholder { width: 160; height: 44 } }
                Cell { name: "paper-dots"; Rectangle { width: 64; height: 44; color: Palette.paperSecondary; PaperDotBackground { anchors.fill: parent } } }
            }
            Row {
                spacing: 16
                Cell { name: "stat-tile"; StatTile { width: 150; value: Format.integer(1234567); label: "tool calls" } }
                Cell { name: "stat-tile-accent"; StatTile { width: 150; value: Format.tokenCount(48213); label: "tokens saved"; accent: true } }
            }
        }

        Section {
            title: "alert banners"
            Cell { name: "alert-info"; AlertBanner { width: 360; variant: AlertVariant.Info; title: "Model ready"; message: "The embedding model is downloaded." } }
            Cell {
                name: "alert-warning"
                AlertBanner {
                    width: 360; variant: AlertVariant.Warning; title: "Port in use"; message: "Another program listens on 3333."
                    AlertActionButton { text: "pick another"; color: Palette.warning }
                }
            }
            Cell {
                name: "alert-error"
                AlertBanner {
                    width: 360; variant: AlertVariant.Error; title: "Indexing failed"
                    AlertActionButton { text: "retry"; color: Palette.danger }
                    AlertActionButton { text: "details"; color: Palette.danger }
                }
            }
            Cell { name: "alert-success"; AlertBanner { width: 360; variant: AlertVariant.Success; title: "Connected" } }
        }

        Section {
            title: "fields"
            Grid {
                columns: 2
                columnSpacing: 12
                rowSpacing: 10
                Cell { name: "field-plain"; VelqTextField { width: 150; placeholderText: "Project Path" } }
                Cell { name: "field-plain-filled"; VelqTextField { width: 150; text: "/home/ann/code/ledger" } }
                Cell { name: "field-sketchy"; SketchyTextField { width: 150; placeholderText: "Project Name" } }
                Cell { name: "field-sketchy-filled"; SketchyTextField { width: 150; text: "ledger-api" } }
            }
        }

        Section {
            title: "feedback"
            Row {
                spacing: 16
                Column {
                    spacing: 10
                    Cell { name: "toast-loading"; ToastView { text: "Indexing project"; style: ToastStyle.Loading } }
                    Cell { name: "toast-success"; ToastView { text: "Project added"; style: ToastStyle.Success } }
                    Cell { name: "toast-error"; ToastView { text: "Could not start"; subtitle: "Port 3333 is taken · pick another"; style: ToastStyle.Error; dismissable: true } }
                    Cell { name: "toast-info"; ToastView { text: "Heads up"; subtitle: "Two projects share a folder"; style: ToastStyle.Info } }
                    Cell { name: "overlay-error"; OperationOverlay { toast: Format.operationToast("error", "Disk full", "Re-index failed", "Free some space") } }
                    Cell { name: "overlay-success"; OperationOverlay { toast: Format.operationToast("success", "Saved") } }
                }
                Cell {
                    name: "empty-state"
                    EmptyStateView {
                        width: 280
                        icon: "!"
                        title: "No projects yet"
                        description: "Add a folder to index it by meaning and serve it to your coding agents."
                        iconColor: Palette.accent
                        iconBorderColor: Palette.accent
                        AccentButton { text: "Add project" }
                    }
                }
            }
            Row {
                spacing: 16
                Cell { name: "service-running"; ServiceIndicator { name: "Embedding server"; isRunning: true; count: 3 } }
                Cell { name: "service-stopped"; ServiceIndicator { name: "Vector store"; isRunning: false } }
            }
            Flow {
                width: 520
                spacing: 8
                Cell { name: "tag-port"; TagView { variant: TagVariant.Port; port: 3333 } }
                Cell { name: "tag-custom"; TagView { variant: TagVariant.Custom; customText: "team"; customColor: "#8040C0" } }
                Cell { name: "tag-ready"; TagView { variant: TagVariant.Ready } }
                Cell { name: "tag-running"; TagView { variant: TagVariant.Running } }
                Cell { name: "tag-indexing"; TagView { variant: TagVariant.Indexing } }
                Cell { name: "tag-error"; TagView { variant: TagVariant.Error } }
                Cell { name: "tag-idle"; TagView { variant: TagVariant.Idle } }
                Cell { name: "tag-synced"; TagView { variant: TagVariant.Synced } }
                Cell { name: "tag-live"; TagView { variant: TagVariant.Live } }
                Cell { name: "tag-stale"; TagView { variant: TagVariant.Stale } }
            }
        }
    }
}
