import QtQuick 2.12

// "Manage Settings": loads, adds and removes the stored settings. Loading
// first saves the settings it leaves.
ManagerDialog {
    id: manager
    objectName: "settingsManager"
    title: "Manage Settings"
    names: backend.availableSettingsNameList
    loadedName: backend.loadedSettingsName
    addDialog.title: "Add Settings"
    addDialog.placeholderText: "New settings name..."
    addDialog.objectName: "addSettingsDialog"

    function load(name) {
        backend.SaveConfigSettings(backend.loadedSettingsName)
        backend.LoadConfigSettings(name)
        close()
    }
    function openWithAddNewSettings() {
        open()
        addDialog.open()
    }

    onLoadClicked: load(name)
    onEntryDoubleClicked: load(name)
    onRemoveClicked: backend.RemoveConfigSetting(name)
    onNameAdded: backend.SaveConfigSettings(name)

    Connections {
        target: backend
        function onSettingsLoaded(name) { manager.currentName = name }
    }
}
