import Velquarion.Design
import QtQuick 2.15

// Commands or configuration to read and copy: selectable text on the tertiary paper, outlined,
// scrolling sideways when a line is longer than the block.
Rectangle {
    id: block
    property string code
    property font codeFont: Typography.inter(11)
    color: Palette.paperTertiary
    border.color: Palette.lineStrong
    border.width: 1.5
    implicitHeight: text.implicitHeight + 24

    Flickable {
        anchors.fill: parent
        anchors.margins: 1.5
        contentWidth: text.implicitWidth + 24
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        clip: true
        TextEdit {
            id: text
            objectName: "code"
            x: 12
            y: 12
            readOnly: true
            selectByMouse: true
            text: block.code
            font: block.codeFont
            color: Palette.textSecondary
        }
    }
}
