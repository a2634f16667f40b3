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
    readonly property int fileCount: files.count
    readonly property string shownSource: picture.source.toString()

    function loadImages(folderPath) {
        console.log("ImageFileListViewer folderPath=" + folderPath)
        files.folderPath = folderPath.replace(/\/+$/, "") + "/"
        folder.folder = "file:" + folderPath
        files.relist()
        files.currentIndex = 0
    }

    function resetImage() { picture.source = "" }

    FolderListModel {
        id: folder
        objectName: "listing"
        nameFilters: ["*.png"]
        sortField: FolderListModel.Name
        showDirs: false
        // The listing arrives after the folder is set; until then the model
        // holds the one before (at first the working folder's).
        onCountChanged: files.relist()
        onStatusChanged: files.relist()
    }

    QtObject {
        id: files
        property int currentIndex: 0
        property string folderPath: ""
        // The files of the folder asked for: none until its listing arrives.
        property int count: 0
        onCurrentIndexChanged: show()
        function relist() {
            var listed = folderPath !== "" && folder.count > 0
                    && String(folder.get(0, "filePath")).indexOf(folderPath) === 0
            count = listed ? folder.count : 0
            show()
        }
        function show() {
            if (currentIndex < 0 || currentIndex >= count)
                return
            picture.source = "file:" + folder.get(currentIndex, "filePath")
        }
    }

    Timer {
        id: frameTimer
        interval: 500
        repeat: true
        running: false
        onTriggered: files.currentIndex = files.count === 0 ? 0 : (files.currentIndex + 1) % files.count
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
                onClicked: files.currentIndex = Math.min(files.count - 1, files.currentIndex + 1)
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
            to: Math.max(0, files.count - 1)
            stepSize: 1
            snapMode: Slider.SnapAlways
            value: files.currentIndex
            onMoved: files.currentIndex = value
        }
    }
}
