pragma ComponentBehavior: Bound
import Velquarion.Design
import Velquarion.App
import QtQuick 2.15
import QtQuick.Templates as T

// Step 3 of 6: the first project's folder, dropped from a file manager, browsed for, or one of
// the recent git repositories; once chosen, a card with "Change".
Column {
    id: root
    objectName: "projectStep"
    required property OnboardingModel model
    spacing: 16
    leftPadding: 24
    rightPadding: 24
    readonly property real innerWidth: width - leftPadding - rightPadding

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 4
        Text { anchors.horizontalCenter: parent.horizontalCenter; text: "STEP 3 OF 6 \u00B7 PROJECT"; font: Typography.mono(10); color: Palette.inkMuted }
        Text { anchors.horizontalCenter: parent.horizontalCenter; text: "Add your first project"; font: Typography.caveat(22, Typography.Bold); color: Palette.ink }
        Text { anchors.horizontalCenter: parent.horizontalCenter; text: "Select a code folder to index."; font: Typography.kalam(11); color: Palette.inkSoft }
    }

    Column {
        visible: !root.model.hasSelection
        width: root.innerWidth
        spacing: 8

        DropArea {
            id: dropZone
            objectName: "dropZone"
            width: parent.width
            height: 100
            keys: ["text/uri-list"]
            onEntered: (drag) => root.model.setDragTargeted(drag.hasUrls)
            onExited: root.model.setDragTargeted(false)
            onDropped: (drop) => {
                root.model.dropUris(drop.urls.map(u => u.toString()).join("\r\n"))
                drop.accept()
            }

            SketchyRect {
                anchors.fill: parent
                fillColor: root.model.dragTargeted ? Palette.accentSoft : Palette.paper
                strokeColor: root.model.dragTargeted ? Palette.accent : Palette.lineStrong
                strokeWidth: 1.5
                dashed: !root.model.dragTargeted
            }
            Column {
                anchors.centerIn: parent
                spacing: 8
                visible: !root.model.dragTargeted
                Text { anchors.horizontalCenter: parent.horizontalCenter; text: "+"; font: Typography.caveat(32, Typography.Bold); color: Palette.inkMuted }
                Text { anchors.horizontalCenter: parent.horizontalCenter; text: "Drop folder here"; font: Typography.kalam(13); color: Palette.inkMuted }
            }
            Text {
                anchors.centerIn: parent
                visible: root.model.dragTargeted
                text: "Release to add"
                font: Typography.caveat(22, Typography.Bold)
                color: Palette.accent
            }
        }
        GhostButton {
            objectName: "browseButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Browse\u2026"
            onClicked: root.model.browse()
        }
    }

    Item {
        objectName: "selectedCard"
        visible: root.model.hasSelection
        width: root.innerWidth
        height: cardRow.implicitHeight + 24
        SketchyRect { anchors.fill: parent; fillColor: Palette.paper; strokeColor: Palette.lineStrong; strokeWidth: 1.5 }
        Row {
            id: cardRow
            x: 12
            width: parent.width - 24
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            Column {
                width: cardRow.width - selectedPill.width - changeButton.width - 2 * cardRow.spacing
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Text { text: root.model.selectedProjectName; font: Typography.kalam(13, Typography.Bold); color: Palette.ink; width: parent.width; elide: Text.ElideRight }
                Text { text: root.model.selectedDisplayPath; font: Typography.mono(9); color: Palette.inkMuted; width: parent.width; elide: Text.ElideMiddle }
            }
            SketchyPill { id: selectedPill; anchors.verticalCenter: parent.verticalCenter; text: "selected"; accent: true }
            PlainTextButton {
                id: changeButton
                objectName: "changeButton"
                anchors.verticalCenter: parent.verticalCenter
                text: "Change"
                font: Typography.kalam(9)
                textColor: Palette.inkMuted
                onClicked: root.model.changeFolder()
            }
        }
    }

    Item {
        objectName: "recentRepos"
        visible: !root.model.hasSelection && root.model.recentRepos.count > 0
        width: root.innerWidth
        height: visible ? recentColumn.implicitHeight + 16 : 0
        SketchyRect { anchors.fill: parent; fillColor: Palette.paper; strokeColor: Palette.faded(Palette.lineStrong, 0.5); strokeWidth: 1 }
        Column {
            id: recentColumn
            x: 8
            y: 8
            width: parent.width - 16
            spacing: 4
            VelqSectionLabel { leftPadding: 8; rightPadding: 8; text: "recent git repos" }
            Repeater {
                model: root.model.recentRepos
                T.Button {
                    id: row
                    required property string path
                    required property string name
                    required property string displayPath
                    objectName: "recent-" + name
                    width: recentColumn.width
                    implicitHeight: repoRow.implicitHeight + 8
                    onClicked: root.model.chooseFolder(path)
                    background: SketchyRect {
                        visible: row.hovered || row.visualFocus
                        fillColor: Palette.paperTertiary
                    }
                    Row {
                        id: repoRow
                        x: 8
                        y: 4
                        width: row.width - 16
                        spacing: 8
                        Text { width: 16; anchors.verticalCenter: parent.verticalCenter; text: "\u25C8"; font: Typography.kalam(9); color: Palette.inkMuted; horizontalAlignment: Text.AlignHCenter }
                        Text { id: repoName; anchors.verticalCenter: parent.verticalCenter; text: row.name; font: Typography.kalam(13); color: Palette.ink }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            width: repoRow.width - 16 - repoName.width - 16
                            horizontalAlignment: Text.AlignRight
                            text: row.displayPath
                            font: Typography.mono(9)
                            color: Palette.inkMuted
                            elide: Text.ElideMiddle
                        }
                    }
                }
            }
        }
    }
}
