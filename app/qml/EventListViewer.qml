import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Controls.Universal 2.15
import QtQuick.Layouts 1.14

// The recorded events as a column of buttons; a click plays the event's saved
// frames in a window of their own.
Item {
    id: root
    signal hoveredTimeChanged(var epoch)
    property alias imageWindow: imageWindow
    property alias player: player

    function show(epoch) {
        imageWindow.name = Qt.formatDateTime(new Date(epoch), "yyyy/MM/dd hh:mm:ss")
        if (!imageWindow.visible)
            imageWindow.show()
        player.resetImage()
        player.loadImages(event1.fileSaveRoot + epoch)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 2
        Label { text: "Events"; font.bold: true }
        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            ScrollBar.vertical.width: 3
            ColumnLayout {
                width: root.width
                spacing: 1
                Repeater {
                    objectName: "eventButtons"
                    model: eventModel.list
                    Button {
                        Layout.fillWidth: true
                        hoverEnabled: true
                        text: Qt.formatTime(new Date(modelData), "hh:mm:ss")
                        onHoveredChanged: root.hoveredTimeChanged(modelData)
                        onClicked: root.show(modelData)
                    }
                }
            }
        }
    }

    CustomWindow {
        id: imageWindow
        objectName: "eventWindow"
        property string name: ""
        width: 600
        height: 600
        minimumWidth: 300
        minimumHeight: 300
        Universal.theme: Universal.Dark
        menuBar_: Label { text: "Event"; leftPadding: 8; verticalAlignment: Text.AlignVCenter }
        content_: ImageFileListViewer {
            id: player
            name: imageWindow.name
            running: imageWindow.visible
        }
    }
}
