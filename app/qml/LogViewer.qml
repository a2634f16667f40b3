import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12

// The "System Log" window: the newest 100 entries of the application log
// other than warnings, and a button that opens the log folder.
CustomWindow {
    id: logWindow
    readonly property int maximumEntries: 100
    readonly property alias entries: entries

    // One log entry's line: "[hh:mm:ss.zzz] message" for "INFO", else
    // "[hh:mm:ss.zzz] TYPE: message".
    function lineOf(timeStr, typeStr, messageStr) {
        return timeStr + (typeStr === "INFO" ? " " : " " + typeStr + ": ") + messageStr
    }
    function colorOf(typeStr) {
        return typeStr === "INFO" ? Style.foreBackground : typeStr === "ERROR" ? Style.red : Style.green
    }
    // The folder's own URL: an absolute path keeps its leading "/", a drive
    // path gets one; each segment is percent-encoded.
    function folderUrl(dir) {
        var path = dir.split("/").map(encodeURIComponent).join("/")
        return path.charAt(0) === "/" ? "file://" + path : "file:///" + path
    }
    function push(time, type, message) {
        if (type === "WARNING")
            return
        if (entries.count >= maximumEntries)
            entries.remove(0, entries.count - maximumEntries + 1)
        entries.append({ timeStr: time.toLocaleString(Qt.locale(), "[hh:mm:ss.zzz]"), typeStr: type, messageStr: message })
        list.positionViewAtEnd()
    }

    title: "System Log"
    width: 730
    height: 720
    minimumWidth: 730
    minimumHeight: 500
    maximumWidth: 1200
    maximumHeight: 900
    maximizeButtonVisible: false
    enableDefaultMaximizeButton: false
    menuBar_: Label {
        text: "System Log"
        color: Style.foreBackground
        verticalAlignment: Text.AlignVCenter
        leftPadding: 4
    }

    ListModel { id: entries }

    // The entry as the signal carries it: the signal reaches this thread
    // queued, and by then `log` may already hold a newer entry.
    Connections {
        target: log
        function onChanged(time, type, message) { logWindow.push(time, type, message) }
    }

    content_: Item {
        Pane {
            anchors.fill: parent
            anchors.margins: 8
            background: Rectangle {
                color: Style.background
                radius: 3
            }
            ListView {
                id: list
                objectName: "logList"
                anchors.fill: parent
                clip: true
                model: entries
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
                delegate: Label {
                    width: ListView.view.width
                    wrapMode: Text.Wrap
                    text: logWindow.lineOf(timeStr, typeStr, messageStr)
                    color: logWindow.colorOf(typeStr)
                }
            }
        }
        RoundButton {
            objectName: "logFolderButton"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 16
            width: height
            flat: true
            text: "🗀"
            font.bold: true
            font.pointSize: 20
            ToolTip.visible: hovered
            ToolTip.text: log.saveFile
            onClicked: {
                console.debug("SAVEDIR=" + log.saveDir)
                Qt.openUrlExternally(logWindow.folderUrl(log.saveDir))
            }
        }
    }
}
