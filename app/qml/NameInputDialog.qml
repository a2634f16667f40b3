import QtQuick 2.12
import QtQuick.Controls 2.12

// A modal 400 x 200 dialog asking for a name: a 340-pixel field and two
// buttons. Accepting hands the text to `nameAccepted` and clears the field;
// `skipEmpty` makes an empty field hand nothing on.
TitledDialog {
    id: dialog
    property alias placeholderText: field.placeholderText
    property alias text: field.text
    property string acceptText: "OK"
    property bool skipEmpty: false
    signal nameAccepted(string name)

    width: 400
    height: 200

    TextField {
        id: field
        objectName: "nameField"
        width: 340
        anchors.centerIn: parent
        selectByMouse: true
    }
    footer: DialogButtonBox {
        Button {
            objectName: "acceptButton"
            text: dialog.acceptText
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
        Button {
            objectName: "cancelButton"
            text: "Cancel"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    }
    onAccepted: {
        var name = field.text
        field.text = ""
        if (name !== "" || !skipEmpty)
            nameAccepted(name)
    }
}
