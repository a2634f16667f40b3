import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12

// The "Profiles Log" window: the recorded runs ("Manage  ") and the storage
// of the run database ("Settings  "). It lives for the whole run, is shown
// on request, and saves the loaded settings when it closes. It holds the
// confirmation of deleting a range, `removeRecordPopup`.
CustomWindow {
    id: root

    property alias removeRecordPopup: removeRecordPopup
    property alias recordViewer: recordViewer
    property alias storageViewer: storageViewer
    property int currentTab: 0

    title: "Profiles Log"
    width: 800
    height: 720
    minimumWidth: 800
    minimumHeight: 720

    function open() { show() }

    menuBar_: Label {
        leftPadding: 4
        verticalAlignment: Text.AlignVCenter
        text: "Profiles Log"
    }

    content_: ColumnLayout {
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            spacing: 0
            Repeater {
                model: ["Manage  ", "Settings  "]
                ObjectLabelButton {
                    objectName: "tab" + index
                    Layout.fillWidth: false
                    iconVisible: false
                    text: modelData
                    backgroundColor: root.currentTab === index ? Style.primaryContainer : Style.background
                    foregroundColor: root.currentTab === index ? Style.forePrimaryContainer : Style.foreBackground
                    onClicked: root.currentTab = index
                }
            }
            Item { Layout.fillWidth: true }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: "transparent"
            border.color: Style.outline
            border.width: 1
            StackLayout {
                anchors.fill: parent
                anchors.margins: 1
                currentIndex: root.currentTab
                DatabaseRecordViewer {
                    id: recordViewer
                    objectName: "recordViewer"
                    enabled: root.enabled
                    renewRangeTimerRunning: root.visible
                }
                DatabaseStorageViewer {
                    id: storageViewer
                    objectName: "storageViewer"
                    enabled: root.enabled
                }
            }
        }
    }

    BusyDisc {
        objectName: "busyDisc"
        visible: !root.enabled
        anchors.centerIn: parent
        diameter: 0.1 * Math.min(root.width, root.height)
        z: 10
    }

    RemoveRecordPopup { id: removeRecordPopup; objectName: "removeRecordPopup"; parent: Overlay.overlay }

    onClosing: backend.SaveConfigSettings(backend.loadedSettingsName)
}
