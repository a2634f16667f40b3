import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Qt.labs.platform 1.1 as Platform
import "DatabaseTexts.js" as Texts

// The "Settings" page of the database window: how full the run database is,
// its maximum size, the automatic removal of the oldest run, and the backup
// and restore of the database file (only while the camera is not streaming).
Pane {
    id: root

    property double currentBytes: backend.GetDatabaseCurrentBytes()
    property double maximumBytes: backend.GetDatabaseMaximumSizeBytes()
    property alias capacitySlider: capacitySlider
    property alias backupDialog: backupDialog
    property alias restoreDialog: restoreDialog

    function refresh() {
        currentBytes = backend.GetDatabaseCurrentBytes()
        maximumBytes = backend.GetDatabaseMaximumSizeBytes()
        capacitySlider.value = maximumBytes
    }

    onVisibleChanged: if (visible) refresh()

    Platform.FileDialog {
        id: backupDialog
        objectName: "backupDialog"
        title: "Backup database as..."
        fileMode: Platform.FileDialog.SaveFile
        defaultSuffix: "backups"
        folder: Platform.StandardPaths.writableLocation(Platform.StandardPaths.HomeLocation)
        onAccepted: backend.CopyDatabaseFileAs(file)
    }
    Platform.FileDialog {
        id: restoreDialog
        objectName: "restoreDialog"
        title: "Load database file"
        fileMode: Platform.FileDialog.OpenFile
        defaultSuffix: "backups"
        folder: Platform.StandardPaths.writableLocation(Platform.StandardPaths.HomeLocation)
        onAccepted: backend.LoadDatabaseFile(file)
    }

    GridLayout {
        anchors.fill: parent
        columns: 2
        columnSpacing: 12
        rowSpacing: 12

        GroupBox {
            title: "Storage"
            Layout.preferredWidth: 0.4 * root.availableWidth
            Layout.fillHeight: true
            Item {
                id: storageArea
                anchors.fill: parent
                Rectangle {
                    id: bar
                    anchors.centerIn: parent
                    width: storageArea.width / 2
                    height: storageArea.height * 0.7
                    radius: 8
                    color: Style.outline
                    clip: true
                    Rectangle {
                        objectName: "fill"
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: parent.height * (root.maximumBytes > 0
                                                 ? Math.min(1, root.currentBytes / root.maximumBytes) : 0)
                        radius: parent.radius
                        color: Style.primary
                    }
                    Label {
                        objectName: "fillText"
                        anchors.centerIn: parent
                        horizontalAlignment: Text.AlignHCenter
                        text: Texts.fillText(root.currentBytes, root.maximumBytes)
                    }
                }
            }
        }

        GroupBox {
            title: "Maximum Capacity"
            Layout.fillWidth: true
            Layout.fillHeight: true
            ColumnLayout {
                anchors.fill: parent
                Slider {
                    id: capacitySlider
                    objectName: "capacitySlider"
                    Layout.fillWidth: true
                    from: 4096
                    to: 21474836480
                    stepSize: 4096
                    snapMode: Slider.SnapAlways
                    value: backend.GetDatabaseMaximumSizeBytes()
                    // refresh() moving it to the stored maximum writes nothing.
                    onValueChanged: {
                        if (value === root.maximumBytes)
                            return
                        backend.SetDatabaseMaximumSizeBytes(value)
                        Qt.callLater(root.refresh)
                    }
                }
                Label {
                    objectName: "capacityText"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignRight
                    text: Texts.capacityText(capacitySlider.value)
                }
                Label {
                    objectName: "diskNote"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignRight
                    font.bold: true
                    wrapMode: Text.Wrap
                    text: Texts.diskNote(capacitySlider.value)
                }
                Item { Layout.fillHeight: true }
            }
        }

        GroupBox {
            title: "Auto-delete on Capacity Overflow"
            Layout.columnSpan: 2
            Layout.fillWidth: true
            ColumnLayout {
                anchors.fill: parent
                CheckBox {
                    objectName: "autoRemoveBox"
                    checked: backend.databaseAutoRemoveEnabled
                    onCheckedChanged: backend.databaseAutoRemoveEnabled = checked
                }
                Label {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: "* This option removes the oldest data sequentially when new data arrives, exceeding the maximum capacity."
                }
            }
        }

        GroupBox {
            title: "Backup"
            Layout.columnSpan: 2
            Layout.fillWidth: true
            ColumnLayout {
                anchors.fill: parent
                Button {
                    objectName: "backupButton"
                    text: "Backup Log"
                    enabled: !cam1.isStreaming
                    onClicked: backupDialog.open()
                }
                Label {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: "* Save logs as binary file. This can only be performed when camera streaming is stopped."
                }
            }
        }

        GroupBox {
            title: "Restore"
            Layout.columnSpan: 2
            Layout.fillWidth: true
            ColumnLayout {
                anchors.fill: parent
                Button {
                    objectName: "restoreButton"
                    text: "Restore Log From Backup File"
                    enabled: !cam1.isStreaming
                    onClicked: restoreDialog.open()
                }
                Label {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: "* Restore logs from a backup file. This can only be performed when camera streaming is stopped."
                }
                Label {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    font.bold: true
                    text: "WARNING: This operation will remove all current logs."
                }
            }
        }
    }
}
