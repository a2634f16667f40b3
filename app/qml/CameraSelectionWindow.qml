import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import QtQuick.Window 2.12

// Lists the cameras `backend` can find and connects the picked one on
// channel `cameraIndex`. The list is refreshed once a second while the
// window is visible, keeping the current row number.
CustomWindow {
    id: root

    property int cameraIndex: -1
    property alias currentRow: list.currentIndex
    property var cameras: []
    readonly property alias refreshing: refreshTimer.running

    width: 400
    height: 400
    minimumWidth: 300
    minimumHeight: 300
    maximumWidth: 600
    maximumHeight: 800
    maximizeButtonVisible: false
    enableDefaultMaximizeButton: false
    title: "Available Cameras"

    function refresh() {
        var row = list.currentIndex
        cameras = backend.GetAvailableCameraInfo()
        list.currentIndex = row
    }

    function connectRow(row) {
        if (row < 0 || row >= cameras.length)
            return
        backend.ConnectCamera(cameras[row].serialNumber, cameraIndex)
        list.currentIndex = -1
        root.close()
    }

    Timer {
        id: refreshTimer

        interval: 1000
        repeat: true
        running: root.visible
        onTriggered: Qt.callLater(root.refresh)
    }

    header_: Label {
        leftPadding: 8
        topPadding: 4
        bottomPadding: 4
        text: "Searching for devices..."
        font.italic: true

        SequentialAnimation on opacity {
            running: root.visible
            loops: Animation.Infinite
            NumberAnimation { from: 0.5; to: 1; duration: 1000 }
            NumberAnimation { from: 1; to: 0.5; duration: 1000 }
        }
    }

    content_: ColumnLayout {
        spacing: 0

        ListView {
            id: list

            objectName: "cameraList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            currentIndex: -1
            model: root.cameras
            ScrollBar.vertical: ScrollBar {}

            delegate: ItemDelegate {
                width: ListView.view.width
                height: 60
                background: Rectangle {
                    color: parent.ListView.isCurrentItem ? Style.primaryContainer : "transparent"
                }
                onClicked: list.currentIndex = index
                onDoubleClicked: root.connectRow(index)

                contentItem: Column {
                    spacing: 2

                    Label {
                        width: parent.width
                        text: modelData.alias === "" ? "(No Alias)" : modelData.alias
                        font.bold: true
                        elide: Text.ElideRight
                    }
                    Label {
                        text: "S/N: " + modelData.serialNumber
                        font.pixelSize: 12
                    }
                }
            }
        }

        Button {
            objectName: "connectButton"
            Layout.fillWidth: true
            visible: list.currentIndex >= 0
            text: "Connect"
            onClicked: root.connectRow(list.currentIndex)
        }
    }
}
