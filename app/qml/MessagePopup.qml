import QtQuick 2.12
import QtQuick.Controls 2.12

// A message for the user with a "Close" button.
TitledDialog {
    id: dialog
    property string message: ""
    standardButtons: Dialog.Close

    function openWithString(text) {
        message = text
        open()
    }
    Label {
        objectName: "messageLabel"
        width: dialog.availableWidth
        text: dialog.message
        wrapMode: Text.Wrap
    }
}
