pragma ComponentBehavior: Bound
import Velquarion.Design
import QtQuick 2.15
import QtQuick.Templates as T

// A one-of-many picker: equal segments in one rounded outline. The selection belongs to the
// owner: the control shows `selection` and, on a click, only emits `activated` with the clicked
// option; it never writes `selection`, so an owner's binding stays in place.
Item {
    id: root
    property var options: []
    property var selection
    // The segments' texts, one per option and shown verbatim; an option without one shows itself.
    property var labels: []
    function labelAt(i) { return i < labels.length ? labels[i] : String(options[i]) }
    signal activated(var option)

    readonly property int count: options ? options.length : 0
    // Sized from the widest title in bold, so a selection change never resizes the control.
    implicitWidth: {
        let widest = 0
        for (let i = 0; i < count; ++i) widest = Math.max(widest, boldMetrics.advanceWidth(labelAt(i)))
        return count * (Math.ceil(widest) + 24) + Math.max(0, count - 1)
    }
    implicitHeight: Math.ceil(boldMetrics.height) + 8

    FontMetrics {
        id: boldMetrics
        font: Typography.kalam(11, Typography.Bold)
    }

    Row {
        id: row
        anchors.fill: parent

        Repeater {
            model: root.count
            delegate: Row {
                id: cell
                required property int index
                readonly property var option: root.options[index]
                readonly property bool selected: root.selection === option
                readonly property bool first: index === 0
                readonly property bool last: index === root.count - 1
                height: root.height

                Rectangle {
                    objectName: "divider"
                    visible: !cell.first
                    width: visible ? 1 : 0
                    y: 4
                    height: Math.max(0, cell.height - 8)
                    color: Palette.lineSoft
                }
                T.AbstractButton {
                    id: segment
                    objectName: "segment"
                    readonly property bool selected: cell.selected
                    width: (root.width - (root.count - 1)) / root.count
                    height: cell.height
                    leftPadding: 12
                    rightPadding: 12
                    topPadding: 4
                    bottomPadding: 4
                    implicitWidth: implicitContentWidth + leftPadding + rightPadding
                    implicitHeight: implicitContentHeight + topPadding + bottomPadding
                    text: root.labelAt(cell.index)
                    font: Typography.kalam(11, cell.selected ? Typography.Bold : Typography.Regular)
                    contentItem: Text {
                        text: segment.text
                        font: segment.font
                        color: Palette.textPrimary
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        textFormat: Text.PlainText
                    }
                    // The selected fill follows the outline's rounded corners on the outer ends.
                    background: Item {
                        visible: cell.selected
                        Rectangle {
                            anchors.fill: parent
                            radius: (cell.first || cell.last) ? 8 : 0
                            color: Palette.paperSecondary
                        }
                        Rectangle {
                            visible: cell.first !== cell.last
                            x: cell.first ? parent.width / 2 : 0
                            width: parent.width / 2
                            height: parent.height
                            color: Palette.paperSecondary
                        }
                    }
                    onClicked: root.activated(cell.option)
                }
            }
        }
    }
    Rectangle {
        objectName: "outline"
        anchors.fill: parent
        radius: 8
        color: "transparent"
        border.color: Palette.lineSoft
        border.width: 1
    }
}
