import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12

// A modal list of stored names with "Load", "Add New", "Remove" and "Close":
// the base of the settings and layout managers. `names` less `hiddenName` is
// listed; a click makes an entry current, a double click asks to load it.
// "Remove" is off for the loaded name. "Add New" opens a name popup.
TitledDialog {
    id: dialog
    property var names: []
    property string hiddenName: ""
    property string loadedName: ""
    property string currentName: loadedName
    property alias addDialog: addDialog
    signal loadClicked(string name)
    signal entryDoubleClicked(string name)
    signal removeClicked(string name)
    signal nameAdded(string name)

    width: 400
    height: parent ? parent.height / 2 : 400

    ColumnLayout {
        anchors.fill: parent

        Label {
            objectName: "currentLabel"
            text: "Current: " + dialog.loadedName
        }
        ListView {
            id: list
            objectName: "nameList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: dialog.names.filter(function(name) { return name !== dialog.hiddenName })
            ScrollBar.vertical: ScrollBar {}
            delegate: ObjectLabelButton {
                objectName: "entry:" + modelData
                width: 360
                text: modelData
                iconVisible: false
                backgroundColor: modelData === dialog.currentName ? Style.primaryContainer : Style.background
                foregroundColor: modelData === dialog.currentName ? Style.forePrimaryContainer : Style.foreBackground
                onClicked: dialog.currentName = modelData
                onDoubleClicked: {
                    dialog.currentName = modelData
                    dialog.entryDoubleClicked(modelData)
                }
            }
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            Button {
                objectName: "loadButton"
                text: "Load"
                onClicked: dialog.loadClicked(dialog.currentName)
            }
            Button {
                objectName: "addButton"
                text: "Add New"
                onClicked: addDialog.open()
            }
            Button {
                objectName: "removeButton"
                text: "Remove"
                enabled: dialog.currentName !== dialog.loadedName
                onClicked: dialog.removeClicked(dialog.currentName)
            }
            Button {
                objectName: "closeButton"
                text: "Close"
                onClicked: dialog.close()
            }
        }
    }

    NameInputDialog {
        id: addDialog
        onNameAccepted: dialog.nameAdded(name)
    }
}
