import QtQuick 2.12

// Read-only text the mouse can select.
TextEdit {
    readOnly: true
    selectByMouse: true
    wrapMode: TextEdit.Wrap
    color: Style.foreBackground
}
