import Velquarion.Design
import Velquarion.App
import QtQuick 2.15
import QtQuick.Controls.Basic as C

// Step 5 of 6: where the agent's configuration lives, the block to paste (copied with one press),
// how to restart the agent, and the check that it reached Velquarion.
Column {
    id: root
    objectName: "connectStep"
    required property OnboardingModel model
    spacing: 16
    leftPadding: 24
    rightPadding: 24
    readonly property real innerWidth: width - leftPadding - rightPadding

    component StepCard: Item {
        id: stepCard
        property int number
        property string title
        default property alias body: bodyColumn.data
        implicitHeight: cardColumn.implicitHeight + 16
        SketchyRect { anchors.fill: parent; fillColor: Palette.paper; strokeColor: Palette.faded(Palette.lineStrong, 0.6); strokeWidth: 1 }
        Column {
            id: cardColumn
            x: 8
            y: 8
            width: parent.width - 16
            spacing: 8
            Row {
                spacing: 4
                Rectangle {
                    width: 16
                    height: 16
                    radius: 8
                    color: Palette.accent
                    Text { anchors.centerIn: parent; text: stepCard.number; font: Typography.mono(9); color: Palette.paper }
                }
                Text { anchors.verticalCenter: parent.verticalCenter; text: stepCard.title; font: Typography.kalam(11, Typography.Bold); color: Palette.ink }
            }
            Column {
                id: bodyColumn
                width: parent.width
                spacing: 4
            }
        }
    }

    Column {
        spacing: 4
        Text { text: "STEP 5 OF 6 \u00B7 CONNECT"; font: Typography.mono(9); color: Palette.inkMuted }
        Text { objectName: "connectTitle"; text: root.model.connectTitle; font: Typography.caveat(28, Typography.Bold, 0.5); color: Palette.ink }
        Text { text: "Three steps, then your AI can search the code directly."; font: Typography.kalam(13); color: Palette.inkSoft }
    }

    Row {
        id: cards
        width: root.innerWidth
        spacing: 8
        readonly property real cardWidth: (width - 2 * spacing) / 3
        readonly property real cardHeight: Math.max(findCard.implicitHeight, pasteCard.implicitHeight, restartCard.implicitHeight)

        StepCard {
            id: findCard
            width: cards.cardWidth
            height: cards.cardHeight
            number: 1
            title: "Find config"
            Text {
                objectName: "configPath"
                width: parent.width
                wrapMode: Text.WrapAnywhere
                maximumLineCount: 2
                text: root.model.configPath
                font: Typography.mono(8)
                color: Palette.accent
            }
            Text { width: parent.width; wrapMode: Text.WordWrap; text: root.model.pathHint; font: Typography.kalam(11); color: Palette.inkSoft }
            // Claude Code: its own one-line registration, for those who would rather not edit the file.
            AnyStyleButton {
                objectName: "copyCommandButton"
                visible: root.model.offersCommand
                look: root.model.commandCopied ? AnyStyleButton.Accent : AnyStyleButton.Ghost
                text: root.model.commandCopied ? "Copied" : "Copy command"
                onClicked: root.model.copyCommand()
            }
        }
        StepCard {
            id: pasteCard
            width: cards.cardWidth
            height: cards.cardHeight
            number: 2
            title: "Paste config"
            // The whole block: wrapped at any character (the bridge's path is long) in a box as
            // tall as the block, so its last line is in sight; only a block longer than any first
            // project's would be (kept within the window) scrolls, with its bar always in sight then.
            Item {
                width: parent.width
                height: Math.min(snippetText.implicitHeight, 200) + 8
                SketchyRect { anchors.fill: parent; fillColor: Palette.terminalBackground; strokeColor: Palette.lineStrong; strokeWidth: 1 }
                Flickable {
                    id: snippetScroll
                    objectName: "snippetScroll"
                    x: 4
                    y: 4
                    width: parent.width - 8
                    height: parent.height - 8
                    clip: true
                    contentWidth: width
                    contentHeight: snippetText.implicitHeight
                    boundsBehavior: Flickable.StopAtBounds
                    C.ScrollBar.vertical: C.ScrollBar {
                        objectName: "snippetScrollBar"
                        policy: snippetScroll.contentHeight > snippetScroll.height ? C.ScrollBar.AlwaysOn : C.ScrollBar.AlwaysOff
                        width: 5
                    }
                    Text {
                        id: snippetText
                        objectName: "snippet"
                        width: snippetScroll.width - 7
                        text: root.model.snippet
                        textFormat: Text.PlainText
                        wrapMode: Text.WrapAnywhere
                        font: Typography.mono(7)
                        color: Palette.terminalText
                    }
                }
            }
            AnyStyleButton {
                id: copyButton
                objectName: "copyButton"
                look: root.model.configCopied ? AnyStyleButton.Accent : AnyStyleButton.Ghost
                text: root.model.configCopied ? "Copied" : "Copy config"
                // No id within the content: it is a deferred property of the control.
                contentItem: Row {
                    spacing: 4
                    VelqIcon {
                        objectName: "copyIcon"
                        anchors.verticalCenter: parent.verticalCenter
                        icon: root.model.configCopied ? VelqIconType.Check : VelqIconType.Copy
                        size: 11
                        color: copyButton.titleColor
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: copyButton.text
                        font: copyButton.font
                        color: copyButton.titleColor
                    }
                }
                onClicked: root.model.copyConfig()
            }
        }
        StepCard {
            id: restartCard
            width: cards.cardWidth
            height: cards.cardHeight
            number: 3
            title: "Restart IDE"
            Text { width: parent.width; wrapMode: Text.WordWrap; text: root.model.restartHint; font: Typography.kalam(11); color: Palette.inkSoft }
        }
    }
    // The pieces below read the wizard's model by this file's id; the lint of this Qt version takes
    // any id outside a component for an unqualified name.
    // Stays: the file's Loader builds its components, and this Qt's Loader refuses a component
    // bound by `pragma ComponentBehavior: Bound`, the lint's way to see ids outside a component.
    // qmllint disable unqualified

    // The connection check: Verify, then waiting, then success (or, after a long wait, the tips).
    Item {
        objectName: "verifyArea"
        width: root.innerWidth
        height: verifyLoader.implicitHeight
        Loader {
            id: verifyLoader
            width: parent.width
            sourceComponent: {
                switch (root.model.verifyState) {
                case "checking": return checking
                case "success": return success
                case "failed": return failed
                default: return idle
                }
            }
        }
    }

    Component {
        id: idle
        Item {
            implicitHeight: verifyButton.implicitHeight
            PrimaryButton {
                id: verifyButton
                objectName: "verifyButton"
                text: "I've pasted it \u2014 Verify \u2192"
                onClicked: root.model.verify()
            }
            PlainTextButton {
                objectName: "skipVerification"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: "Skip verification"
                font: Typography.kalam(13)
                textColor: Palette.inkMuted
                onClicked: root.model.skipVerification()
            }
        }
    }
    Component {
        id: checking
        Item {
            implicitHeight: waiting.implicitHeight + 8
            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                VelqSpinner { anchors.verticalCenter: parent.verticalCenter }
                Text { id: waiting; objectName: "waitingText"; text: root.model.waitingText; font: Typography.kalam(13); color: Palette.inkSoft }
            }
            PlainTextButton {
                objectName: "skipChecking"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: "Skip"
                font: Typography.kalam(9)
                textColor: Palette.inkMuted
                onClicked: root.model.skipVerification()
            }
        }
    }
    Component {
        id: success
        Item {
            implicitHeight: successRow.implicitHeight + 16
            SketchyRect { anchors.fill: parent; fillColor: Palette.successBackground; strokeColor: Palette.successBorder; strokeWidth: 1 }
            Row {
                id: successRow
                x: 8
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Text { anchors.verticalCenter: parent.verticalCenter; text: "\u2713"; font: Typography.caveat(20, Typography.Bold); color: Palette.success }
                Text { objectName: "successText"; anchors.verticalCenter: parent.verticalCenter; text: "Connection detected! Moving on\u2026"; font: Typography.kalam(13); color: Palette.success }
            }
        }
    }
    Component {
        id: failed
        Column {
            spacing: 8
            Item {
                width: parent.width
                height: tryAgain.implicitHeight
                Text { anchors.verticalCenter: parent.verticalCenter; text: "\u25CB No connection yet"; font: Typography.kalam(13); color: Palette.warning }
                Row {
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 12
                    GhostButton { id: tryAgain; objectName: "tryAgain"; text: "Try again"; onClicked: root.model.tryAgain() }
                    PlainTextButton {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Skip"
                        font: Typography.kalam(13)
                        textColor: Palette.inkMuted
                        onClicked: root.model.skipVerification()
                    }
                }
            }
            Item {
                width: parent.width
                height: tipColumn.implicitHeight + 16
                SketchyRect { anchors.fill: parent; fillColor: Palette.warningBackground; strokeColor: Palette.warningBorder; strokeWidth: 1 }
                Column {
                    id: tipColumn
                    x: 8
                    y: 8
                    width: parent.width - 16
                    spacing: 3
                    Text { text: "Can't connect?"; font: Typography.kalam(11, Typography.Bold); color: Palette.inkSoft }
                    Repeater {
                        model: root.model.tips
                        Row {
                            id: tipRow
                            required property string modelData
                            spacing: 4
                            Text { text: "\u2192"; font: Typography.mono(9); color: Palette.warning }
                            Text { width: tipColumn.width - 16; wrapMode: Text.WordWrap; text: tipRow.modelData; font: Typography.kalam(11); color: Palette.inkSoft }
                        }
                    }
                }
            }
        }
    }
    // qmllint enable unqualified
}
