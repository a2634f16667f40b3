import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.14
import Qt.labs.folderlistmodel 2.15

// Plays the PNG files of one folder in name order, two a second, with steps
// back and forth while paused.
Item {
    id: root
    property alias running: frameTimer.running
    property string name: ""
    property alias currentIndex: files.currentIndex
    readonly property int fileCount: folder.count
    readonly property string shownSource: picture.source.toString()

    function loadImages(folderPath) {
        console.log("ImageFileListViewer folderPath=" + folderPath)
        files.folderPath = folderPath.replace(/\/+$/, "") + "/"
        folder.folder = "file:" + folderPath
        files.currentIndex = 0
    }

    function resetImage() { picture.source = "" }

    FolderListModel {
        id: folder
        nameFilters: ["*.png"]
        sortField: FolderListModel.Name
        showDirs: false
        // The listing arrives after the folder is set.
        onStatusChanged: if (status === FolderListModel.Ready) files.show()
    }

    QtObject {
        id: files
        property int currentIndex: 0
        property string folderPath: ""
        onCurrentIndexChanged: show()
        // Only a file of the folder asked for: the listing of the one before
        // stays until the new one arrives.
        function show() {
            if (currentIndex < 0 || currentIndex >= folder.count)
                return
            var path = folder.get(currentIndex, "filePath")
            if (path.indexOf(folderPath) === 0)
                picture.source = "file:" + path
        }
    }

    Timer {
        id: frameTimer
        interval: 500
        repeat: true
        running: false
        onTriggered: files.currentIndex = folder.count === 0 ? 0 : (files.currentIndex + 1) % folder.count
    }

    ColumnLayout {
        anchors.fill: parent

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Image {
                id: picture
                objectName: "picture"
                anchors.fill: parent
                fillMode: Image.PreserveAspectFit
            }

            HoverHandler { id: pictureHover }

            Button {
                objectName: "back"
                text: "<"
                width: 100
                height: 100
                font.pixelSize: 20
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                visible: pictureHover.hovered && !frameTimer.running
                onClicked: files.currentIndex = Math.max(0, files.currentIndex - 1)
            }
            Button {
                objectName: "forward"
                text: ">"
                width: 100
                height: 100
                font.pixelSize: 20
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: pictureHover.hovered && !frameTimer.running
                onClicked: files.currentIndex = Math.min(folder.count - 1, files.currentIndex + 1)
            }
            RoundButton {
                objectName: "playPause"
                text: frameTimer.running ? "II" : "▷"
                anchors.centerIn: parent
                visible: pictureHover.hovered
                onClicked: frameTimer.running = !frameTimer.running
            }
        }

        Label { objectName: "name"; text: root.name; Layout.alignment: Qt.AlignHCenter }

        Slider {
            objectName: "slider"
            Layout.fillWidth: true
            from: 0
            to: Math.max(0, folder.count - 1)
            stepSize: 1
            snapMode: Slider.SnapAlways
            value: files.currentIndex
            onMoved: files.currentIndex = value
        }
    }
}
