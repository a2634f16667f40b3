import QtQuick 2.12
import QtQuick.Controls 2.12

// The "Reset to Default" confirmation of a settings page: `confirmed` on
// "Yes", nothing on "Cancel".
TitledDialog {
    id: dialog

    property alias text: message.text

    signal confirmed()

    title: "Reset to Default"
    standardButtons: Dialog.Yes | Dialog.Cancel
    onAccepted: confirmed()

    Label {
        id: message

        width: dialog.availableWidth
        wrapMode: Text.Wrap
    }
}
