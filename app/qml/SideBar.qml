import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Qt.labs.settings 1.1

// The side bar outside edit mode: the device page, the captures, the
// built-in arrangements (through `explorer`) and the operator's own layout
// presets with their rename, remove and add dialogs.
ExpandingPanel {
    id: sideBar
    objectName: "sideBar"
    property Item explorer: null
    property bool hideDefaultLayout: false
    property bool hideCustomLayout: false
    // The built-in entry clicked last, or "" once a custom preset is chosen.
    property string highlightedDefault: ""
    signal captureRawImageClicked()
    signal captureProfiledImageClicked()

    expandDelay: 1000
    defaultWidth: deviceButton.actualIconWidth

    Settings {
        category: "GUI/SideBar"
        property alias hideDefaultLayout: sideBar.hideDefaultLayout
        property alias hideCustomLayout: sideBar.hideCustomLayout
    }

    function applyDefault(name) {
        switch (name) {
        case "All": explorer.loadDefaultPresetAll(); break
        case "Image": explorer.loadDefaultPresetImaging(); break
        case "Position History": explorer.loadDefaultPresetPositionPlot(); break
        case "Error Plot": explorer.loadDefaultPresetErrorPlot(); break
        case "Profiled Data Plot": explorer.loadDefaultPresetDataPlot(); break
        case "Profiled Data Sheet": explorer.loadDefaultPresetDataSheet(); break
        case "Event List": explorer.loadDefaultPresetEventList(); break
        }
        highlightedDefault = name
    }
    function openDevicePage() {
        var page = settingsWindow.imageAcquisitionOptionsIndex
        if (!settingsWindow.visible)
            settingsWindow.open(page)
        else if (settingsWindow.getIndex() === page)
            settingsWindow.close()
        else
            settingsWindow.setIndex(page)
    }
    function loadCustom(name) {
        highlightedDefault = ""
        backend.LoadLayoutPreset(name)
    }
    function removeCustom(name) {
        if (name === backend.loadedLayoutPreset)
            backend.LoadLayoutPreset(backend.GetLayoutPresetDefaultName())
        backend.RemoveLayoutPreset(name)
    }

    // The mode last seen: the back end announces the measuring mode at every
    // start-up too, which must leave the remembered layout as it is.
    property bool historyViewMode: false
    Component.onCompleted: historyViewMode = backend.isHistoryViewMode
    Connections {
        target: backend
        function onIsHistoryViewModeChanged(mode) {
            if (mode === sideBar.historyViewMode)
                return
            sideBar.historyViewMode = mode
            sideBar.applyDefault("All")
        }
    }

    ObjectLabelButton {
        id: deviceButton
        objectName: "deviceControlEntry"
        text: "Device Control"
        iconUrl: "qrc:/assets/cam.png"
        onClicked: sideBar.openDevicePage()
    }
    ObjectLabelButton {
        objectName: "captureRawEntry"
        text: sideBar.expanded ? "Capture Raw Image" : " R"
        font.bold: !sideBar.expanded
        iconVisible: false
        spaceVisible: false
        enabled: cam1.isStreaming
        onClicked: sideBar.captureRawImageClicked()
    }
    ObjectLabelButton {
        objectName: "captureProfiledEntry"
        text: sideBar.expanded ? "Capture Profiled Image" : " P"
        font.bold: !sideBar.expanded
        iconVisible: false
        spaceVisible: false
        enabled: cam1.isStreaming
        onClicked: sideBar.captureProfiledImageClicked()
    }
    Repeater {
        model: [
            { name: "All", icon: Style.darkMode ? "qrc:/assets/icon-white.png" : "qrc:/assets/icon.ico" },
            { name: "Image", icon: "qrc:/assets/beam.png" },
            { name: "Position History", icon: "qrc:/assets/beam-position.png" },
            { name: "Error Plot", icon: "qrc:/assets/beam-error.png" },
            { name: "Profiled Data Plot", icon: "qrc:/assets/data-plot.png" },
            { name: "Profiled Data Sheet", icon: "qrc:/assets/beam-cumulative-data.png" },
            { name: "Event List", icon: "qrc:/assets/empty-icon.png" }
        ]
        delegate: ObjectLabelButton {
            objectName: "defaultLayoutEntry:" + modelData.name
            text: modelData.name
            iconUrl: modelData.icon
            visible: !sideBar.hideDefaultLayout && !(modelData.name === "Image" && backend.isHistoryViewMode)
            highlighted: sideBar.highlightedDefault === modelData.name
            onClicked: sideBar.applyDefault(modelData.name)
        }
    }
    Repeater {
        model: backend.availableLayoutPresetList.filter(function(name) {
            return name !== backend.GetLayoutPresetDefaultName()
        })
        delegate: ObjectLabelButton {
            objectName: "customLayoutEntry:" + modelData
            text: sideBar.expanded ? modelData : modelData.charAt(0).toUpperCase()
            iconVisible: false
            visible: !sideBar.hideCustomLayout
            highlighted: modelData === backend.loadedLayoutPreset
            onClicked: sideBar.loadCustom(modelData)
            onRightClicked: customMenu.popup()

            CustomMenu {
                id: customMenu
                objectName: "customLayoutMenu"
                MenuItem {
                    objectName: "renameLayoutItem"
                    text: "Rename"
                    onTriggered: {
                        renameDialog.currentName = modelData
                        renameDialog.open()
                    }
                }
                MenuItem {
                    objectName: "removeLayoutItem"
                    text: "Remove"
                    onTriggered: sideBar.removeCustom(modelData)
                }
            }
        }
    }
    ObjectLabelButton {
        objectName: "sideBarSettingsEntry"
        text: "Settings"
        iconUrl: "qrc:/assets/cog.png"
        onClicked: settingsMenu.popup()

        CustomMenu {
            id: settingsMenu
            MenuItem {
                objectName: "toggleDefaultLayoutItem"
                text: sideBar.hideDefaultLayout ? "Show Default Layout" : "Hide Default Layout"
                onTriggered: sideBar.hideDefaultLayout = !sideBar.hideDefaultLayout
            }
            MenuItem {
                objectName: "addCustomLayoutItem"
                text: "Add Custom Layout"
                onTriggered: addDialog.open()
            }
        }
    }

    NameInputDialog {
        id: addDialog
        objectName: "addLayoutDialog"
        title: "Add Layout"
        acceptText: "Ok"
        placeholderText: "New layout name..."
        skipEmpty: true
        onNameAccepted: backend.SaveLayoutPreset(name)
    }
    NameInputDialog {
        id: renameDialog
        objectName: "renameLayoutDialog"
        property string currentName: ""
        title: "Rename Layout"
        acceptText: "Ok"
        placeholderText: currentName
        onNameAccepted: backend.RenameLayoutPreset(currentName, name)
    }
}
