import QtQuick 2.12
import QtQuick.Controls 2.12

// The main window's menus. It owns the camera selection window of channel 1;
// the captures go through the workspace's dialogs.
MenuBar {
    id: menuBar

    CameraSelectionWindow {
        id: cameraSelectionWindow
        objectName: "cameraSelectionWindow"
        cameraIndex: 1
    }

    CustomMenu {
        title: " File "
        MenuItem { text: "Current Settings: " + backend.loadedSettingsName; enabled: false }
        MenuItem { text: "Manage Settings..."; onTriggered: settingsWindow.openWithSettingsManager() }
        MenuItem { text: "Profiles Log..."; onTriggered: databaseManagementWindow.show() }
        MenuSeparator { topPadding: 8; bottomPadding: 8 }
        MenuItem {
            objectName: "captureRawItem"
            text: "Capture Raw Image"
            enabled: cam1.isStreaming
            onTriggered: mainSpace.captureRawImage()
        }
        MenuItem {
            objectName: "captureProfiledItem"
            text: "Capture Profiled Image"
            enabled: cam1.isStreaming
            onTriggered: mainSpace.captureProfiledImage()
        }
        MenuSeparator { topPadding: 8; bottomPadding: 8 }
        MenuItem { text: "Quit"; onTriggered: mainWindow.close() }
    }
    CustomMenu {
        title: " View "
        MenuItem { text: "Header"; onTriggered: mainWindow.headerVisible = !mainWindow.headerVisible }
        MenuItem { text: "Settings..."; onTriggered: settingsWindow.show() }
        MenuItem { text: "System Log..."; onTriggered: logWindow.show() }
    }
    CustomMenu {
        title: " Devices "
        MenuItem { text: "Camera"; enabled: false }
        MenuItem {
            text: "Settings..."
            onTriggered: settingsWindow.open(settingsWindow.imageAcquisitionOptionsIndex)
        }
        MenuItem {
            text: "Connect..."
            onTriggered: {
                if (cameraSelectionWindow.visible)
                    cameraSelectionWindow.close()
                cameraSelectionWindow.transientParent = mainWindow
                cameraSelectionWindow.show()
            }
        }
        MenuItem {
            objectName: "disconnectItem"
            text: "Disconnect"
            enabled: cam1.connected
            onTriggered: backend.DisconnectCamera(1)
        }
        MenuItem {
            objectName: "ptpItem"
            text: backend.cameraPtpEnabled ? "Disable PTP" : "Enable PTP"
            enabled: !cam1.isStreaming
            onTriggered: ptpWarningPopUp.open()
        }
        MenuItem {
            objectName: "restartItem"
            text: "Restart Connected Camera"
            enabled: cam1.connected && !cam1.isStreaming
            onTriggered: cam1.DeviceReset()
        }
    }
    CustomMenu {
        title: " Help "
        MenuItem { text: "Data Description..."; onTriggered: beamProfiledDataDescription.show() }
        MenuItem { text: "About Halo Meter Software"; onTriggered: aboutPopup.open() }
    }
}
