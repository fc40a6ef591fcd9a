pragma ComponentBehavior: Bound
import Velquarion.Design
import Velquarion.App
import QtQuick 2.15
import QtQuick.Templates as T

// Step 2 of 6: which coding agent the user works with, four cards in two columns.
Column {
    id: root
    objectName: "agentStep"
    required property OnboardingModel model
    spacing: 16
    leftPadding: 16
    rightPadding: 16
    readonly property real innerWidth: width - leftPadding - rightPadding

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 4
        Text { anchors.horizontalCenter: parent.horizontalCenter; text: "STEP 2 OF 6 \u00B7 IDE"; font: Typography.mono(10); color: Palette.inkMuted }
        Text { anchors.horizontalCenter: parent.horizontalCenter; text: "Which coding agent do you use?"; font: Typography.caveat(22, Typography.Bold); color: Palette.ink }
        Text { anchors.horizontalCenter: parent.horizontalCenter; text: "We'll auto-configure the MCP connection in Step 5."; font: Typography.kalam(11); color: Palette.inkSoft }
    }

    Grid {
        id: grid
        objectName: "agentGrid"
        x: 16
        width: root.innerWidth - 32
        columns: 2
        columnSpacing: 8
        rowSpacing: 12
        readonly property real cardWidth: (width - columnSpacing) / 2

        Repeater {
            model: root.model.agents
            T.Button {
                id: card
                required property string tool
                required property string name
                required property string subtitle
                required property string glyph
                required property string pill
                readonly property bool selected: root.model.selectedIDE === tool
                objectName: "agent-" + tool
                width: grid.cardWidth
                implicitHeight: cardRow.implicitHeight + 24
                onClicked: root.model.selectAgent(tool)

                // A new choice eases in over 0.15 s: the background, its outline and the icon.
                background: SketchyRect {
                    objectName: "agentCardFace"
                    fillColor: card.selected ? Palette.accentSoft : Palette.paper
                    strokeColor: card.selected ? Palette.accent : Palette.faded(Palette.lineStrong, card.visualFocus ? 1 : 0.5)
                    strokeWidth: card.selected ? 1.5 : 1
                    Behavior on fillColor { ColorAnimation { objectName: "agentCardEase"; duration: 150; easing.type: Easing.InOutQuad } }
                    Behavior on strokeColor { ColorAnimation { duration: 150; easing.type: Easing.InOutQuad } }
                    Behavior on strokeWidth { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
                }
                Row {
                    id: cardRow
                    x: 12
                    y: 12
                    width: card.width - 24
                    spacing: 12
                    Item {
                        width: 36
                        height: 36
                        anchors.verticalCenter: parent.verticalCenter
                        SketchyRect { anchors.fill: parent; fillColor: Palette.paperTertiary; strokeColor: Palette.lineStrong; strokeWidth: 1 }
                        Text {
                            anchors.centerIn: parent
                            text: card.glyph
                            font: Typography.inter(18, Typography.Bold)
                            color: Palette.ink
                            opacity: card.selected ? 1 : 0.5
                            Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
                        }
                    }
                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        width: cardRow.width - 48 - (pillItem.visible ? pillItem.width + 12 : 0)
                        spacing: 2
                        Text { text: card.name; font: Typography.caveat(22, Typography.Bold); color: Palette.ink; width: parent.width; elide: Text.ElideRight }
                        Text { text: card.subtitle; font: Typography.kalam(11); color: Palette.inkSoft; width: parent.width; elide: Text.ElideRight }
                    }
                    SketchyPill {
                        id: pillItem
                        anchors.verticalCenter: parent.verticalCenter
                        visible: card.pill !== ""
                        text: card.pill
                        accent: true
                        filled: true
                    }
                }
            }
        }
    }
}
