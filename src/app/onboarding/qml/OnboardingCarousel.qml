import Velquarion.Design
import Velquarion.App
import QtQuick 2.15
import QtQuick.Templates as T

// Three slides on what the product does, turning every 5 seconds; a dot shows one at once.
Column {
    id: root
    objectName: "carousel"
    required property OnboardingModel model
    spacing: 8

    // The slide on screen before the current one, while it leaves; -1 when none does.
    property int leavingIndex: -1
    property int shownIndex: -1
    function slideComponent(index) { return index === 0 ? howItWorks : index === 1 ? whatYouSee : savings }
    Component.onCompleted: root.shownIndex = root.model.carouselSlide
    Connections {
        target: root.model
        function onCarouselChanged() {
            if (root.shownIndex >= 0 && root.shownIndex !== root.model.carouselSlide) {
                root.leavingIndex = -1
                root.leavingIndex = root.shownIndex
            }
            root.shownIndex = root.model.carouselSlide
        }
    }

    Item {
        id: card
        width: root.width
        height: slide.implicitHeight + 24
        SketchyRect { anchors.fill: parent; fillColor: Palette.paper; strokeColor: Palette.lineStrong; strokeWidth: 1.5 }
        Loader {
            id: slide
            objectName: "slide"
            x: 12
            y: 12
            width: card.width - 24
            sourceComponent: root.slideComponent(root.model.carouselSlide)
            onLoaded: enter.restart()
            ParallelAnimation {
                id: enter
                NumberAnimation { target: slide; property: "x"; from: 36; to: 12; duration: 300; easing.type: Easing.InOutQuad }
                NumberAnimation { target: slide; property: "opacity"; from: 0; to: 1; duration: 300; easing.type: Easing.InOutQuad }
            }
        }
        // The slide that was shown leaves toward the leading edge while fading out.
        Loader {
            id: leavingSlide
            objectName: "leavingSlide"
            z: -1
            enabled: false
            x: 12
            y: 12
            width: card.width - 24
            active: root.leavingIndex >= 0
            sourceComponent: root.leavingIndex >= 0 ? root.slideComponent(root.leavingIndex) : null
            onLoaded: leave.restart()
            ParallelAnimation {
                id: leave
                NumberAnimation { target: leavingSlide; property: "x"; from: 12; to: -12; duration: 300; easing.type: Easing.InOutQuad }
                NumberAnimation { target: leavingSlide; property: "opacity"; from: 1; to: 0; duration: 300; easing.type: Easing.InOutQuad }
                onFinished: root.leavingIndex = -1
            }
        }
    }

    // The pieces below read the wizard's model by this file's id; the lint of this Qt version takes
    // any id outside a component for an unqualified name.
    // Stays: the file's Loader builds its components, and this Qt's Loader refuses a component
    // bound by `pragma ComponentBehavior: Bound`, the lint's way to see ids outside a component.
    // qmllint disable unqualified
    Row {
        objectName: "slideDots"
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 4
        Repeater {
            model: 3
            T.AbstractButton {
                id: dot
                required property int index
                readonly property bool current: index === root.model.carouselSlide
                objectName: "slideDot" + index
                implicitWidth: current ? 20 : 8
                implicitHeight: 6
                focusPolicy: Qt.NoFocus
                onClicked: root.model.showSlide(index)
                Behavior on implicitWidth { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
                background: Rectangle {
                    radius: 3
                    color: dot.current ? Palette.accent : Palette.paperTertiary
                    border.color: Palette.lineStrong
                    border.width: 1
                }
            }
        }
    }

    Component {
        id: howItWorks
        Column {
            spacing: 8
            Text { text: "HOW IT WORKS \u00B7 1/3"; font: Typography.mono(9); color: Palette.inkMuted }
            Text { text: "Semantic retrieval,\nnot file dump."; font: Typography.caveat(18, Typography.Bold, 0.5); color: Palette.ink }
            Column {
                spacing: 2
                Repeater {
                    model: [
                        { mark: "\u25CC", label: "Your question to AI agent" },
                        { mark: "\u2193", label: "" },
                        { mark: "\u25C8", label: "Velquarion: top 3\u20135 semantic chunks" },
                        { mark: "\u2193", label: "" },
                        { mark: "\u25CF", label: "AI answers with exact context" }
                    ]
                    Row {
                        id: flowRow
                        required property var modelData
                        spacing: 4
                        Text { width: 14; horizontalAlignment: Text.AlignHCenter; text: flowRow.modelData.mark; font: Typography.kalam(11); color: Palette.accent }
                        Text { visible: flowRow.modelData.label !== ""; text: flowRow.modelData.label; font: Typography.kalam(11); color: Palette.inkSoft }
                    }
                }
            }
        }
    }
    Component {
        id: whatYouSee
        Column {
            spacing: 8
            Text { text: "WHAT YOU'LL SEE \u00B7 2/3"; font: Typography.mono(9); color: Palette.inkMuted }
            Text { text: "Tool calls in your IDE."; font: Typography.caveat(18, Typography.Bold, 0.5); color: Palette.ink }
            OnboardingTerminalPanel {
                width: parent.width
                height: 72
                lines: [
                    { text: "velquarion.search_codebase({", color: Palette.accent },
                    { text: "  query: \"auth flow\",", color: Palette.terminalText },
                    { text: "  top_k: 5", color: Palette.terminalText },
                    { text: "}) \u2192 3 chunks \u00B7 12ms", color: Palette.success }
                ]
            }
        }
    }
    Component {
        id: savings
        Column {
            spacing: 8
            Text { text: "TOKEN SAVINGS \u00B7 3/3"; font: Typography.mono(9); color: Palette.inkMuted }
            Text { text: "Average per query."; font: Typography.caveat(18, Typography.Bold, 0.5); color: Palette.ink }
            Row {
                spacing: 16
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    Text { anchors.horizontalCenter: parent.horizontalCenter; text: "45k"; font: Typography.struck(Typography.caveat(26, Typography.Bold, 1)); color: Palette.inkMuted }
                    Text { anchors.horizontalCenter: parent.horizontalCenter; text: "without"; font: Typography.mono(9); color: Palette.inkMuted }
                }
                Text { anchors.verticalCenter: parent.verticalCenter; text: "\u2192"; font: Typography.caveat(20); color: Palette.inkMuted }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    Text { anchors.horizontalCenter: parent.horizontalCenter; text: "8k"; font: Typography.caveat(26, Typography.Bold, 1); color: Palette.accent }
                    Text { anchors.horizontalCenter: parent.horizontalCenter; text: "with rag"; font: Typography.mono(9); color: Palette.accent }
                }
            }
            Text { text: "63% fewer tokens \u00B7 \u2248 $0.09 saved / query"; font: Typography.kalam(11); color: Palette.inkSoft }
        }
    }
    // qmllint enable unqualified
}
