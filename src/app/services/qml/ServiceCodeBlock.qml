import Velquarion.Design
import QtQuick 2.15

// Commands or configuration to read and copy: selectable text on the tertiary paper, outlined. A
// line longer than the block goes on below it (broken at a space where it can be, anywhere where it
// cannot), so every line reads whole at any width the window allows; the copy buttons and a
// selection take the text as written, without those breaks.
Rectangle {
    id: block
    property string code
    property font codeFont: Typography.inter(11)
    color: Palette.paperTertiary
    border.color: Palette.lineStrong
    border.width: 1.5
    implicitHeight: text.implicitHeight + 24

    TextEdit {
        id: text
        objectName: "code"
        x: 12
        y: 12
        width: block.width - 24
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        text: block.code
        font: block.codeFont
        color: Palette.textSecondary
    }
}
