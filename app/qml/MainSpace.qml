import QtQuick 2.12

// The docking workspace until its own file arrives: it stores an empty
// arrangement when asked to save.
Item {
    function handleSavingLayoutPreset(name) {
        backend.SaveLayoutPreset(name, [], [], [])
    }
}
