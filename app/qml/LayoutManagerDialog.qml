import QtQuick 2.12

// "Manage Layouts": loads, adds and removes the layout presets; "default" is
// never listed. A new name is created empty and loaded.
ManagerDialog {
    id: manager
    objectName: "layoutManager"
    signal beforeLayoutLoaded()

    title: "Manage Layouts"
    names: backend.availableLayoutPresetList
    hiddenName: backend.GetLayoutPresetDefaultName()
    loadedName: backend.loadedLayoutPreset
    addDialog.title: "Add Layout"
    addDialog.placeholderText: "New layout name..."
    addDialog.objectName: "addLayoutDialog"

    onLoadClicked: {
        beforeLayoutLoaded()
        backend.LoadLayoutPreset(name)
    }
    onEntryDoubleClicked: backend.LoadLayoutPreset(name)
    onRemoveClicked: backend.RemoveLayoutPreset(name)
    onNameAdded: {
        backend.SaveLayoutPreset(name)
        if (backend.availableLayoutPresetList.indexOf(name) >= 0)
            backend.LoadLayoutPreset(name)
    }

    Connections {
        target: backend
        function onLayoutPresetLoaded(preset) { manager.currentName = preset }
    }
}
