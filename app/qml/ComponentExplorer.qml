import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12

// The component explorer of edit mode: a button per view that opens, raises
// or closes it; the built-in arrangements; and the application of a loaded
// layout preset to the workspace `space`.
ExpandingPanel {
    id: explorer
    objectName: "componentExplorer"
    property Item space: null
    readonly property var labels: ["Image", "Position Plot", "Error Plot", "Data Plot", "Data Sheet", "Event List"]

    expandDelay: 500
    defaultWidth: imageButton.actualIconWidth

    // Each view with its limits and its size on opening, as fractions of the
    // workspace.
    function entryOf(label) {
        switch (label) {
        case "Image": return { view: imaging, w: 0.2, h: 0.5, maxW: 2000, maxH: 2000 }
        case "Position Plot": return { view: positionPlot, w: 0.2, h: 0.5, maxW: 2000, maxH: 2000 }
        case "Error Plot": return { view: errorGraph, w: 0.3, h: 0.25, maxW: 2000, maxH: 2000 }
        case "Data Plot": return { view: dataGraph, w: 0.3, h: 0.25, maxW: 2000, maxH: 2000 }
        case "Data Sheet": return { view: cumulativeData, w: 0.3, h: 0.75, maxW: 1200, maxH: 2000 }
        case "Event List": return { view: eventList, w: 0.15, h: 0.5, maxW: 1200, maxH: 2000 }
        }
        return null
    }
    function addView(entry, label, force) {
        space.addObject(entry.view, label, 100, 100, entry.maxW, entry.maxH, Style.primary, Style.forePrimary,
                        true, true, force)
    }

    function openComponent(label, x, y, width, height, force) {
        var entry = entryOf(label)
        if (entry === null)
            return
        addView(entry, label, force)
        space.setObjectGeometry(label, x, y, width, height)
    }
    function openComponentRelativeGeometry(label, relativeX, relativeY, relativeWidth, relativeHeight, force) {
        var entry = entryOf(label)
        if (entry === null)
            return
        addView(entry, label, force)
        space.setObjectRelativeGeometry(label, relativeX, relativeY, relativeWidth, relativeHeight)
    }
    function closeAllComponent(force) {
        space.removeAllObject(force)
        for (var i = 0; i < labels.length; ++i)
            entryOf(labels[i]).view.visible = false
    }
    // A click on an explorer button: the view at its opening size, unforced.
    function toggleComponent(label) {
        var entry = entryOf(label)
        entry.view.width = entry.w * space.areaWidth
        entry.view.height = entry.h * space.areaHeight
        addView(entry, label, false)
    }

    function __loadDefaultPresetAll() {
        var w = space.areaWidth
        var h = space.areaHeight
        var history = backend.isHistoryViewMode
        if (!history)
            openComponent("Image", 0, 0, 0.3 * w, 0.5 * h, true)
        openComponent("Position Plot", 0, history ? 0 : 0.5 * h, 0.3 * w, history ? h : 0.5 * h, true)
        openComponent("Data Sheet", 0.3 * w, 0, 0.4 * w, h, true)
        openComponent("Error Plot", 0.7 * w, 0, 0.3 * w, 0.5 * h, true)
        openComponent("Data Plot", 0.7 * w, 0.5 * h, 0.3 * w, 0.5 * h, true)
    }
    function loadDefaultPreset(single) {
        backend.LoadLayoutPreset(backend.GetLayoutPresetDefaultName())
        closeAllComponent(true)
        if (single === "")
            __loadDefaultPresetAll()
        else
            openComponent(single, 0, 0, space.areaWidth, space.areaHeight, true)
    }
    function loadDefaultPresetAll() { loadDefaultPreset("") }
    function loadDefaultPresetImaging() { loadDefaultPreset("Image") }
    function loadDefaultPresetPositionPlot() { loadDefaultPreset("Position Plot") }
    function loadDefaultPresetErrorPlot() { loadDefaultPreset("Error Plot") }
    function loadDefaultPresetDataPlot() { loadDefaultPreset("Data Plot") }
    function loadDefaultPresetDataSheet() { loadDefaultPreset("Data Sheet") }
    function loadDefaultPresetEventList() { loadDefaultPreset("Event List") }

    // A loaded preset: "default" without windows is the built-in "All";
    // otherwise the stored views bottom first, skipping unknown labels.
    function applyLoadedPreset(preset) {
        var names = backend.GetLoadedLayoutPresetWindowNameList()
        closeAllComponent(true)
        if (preset === backend.GetLayoutPresetDefaultName() && names.length === 0) {
            __loadDefaultPresetAll()
            return
        }
        var positions = backend.GetLoadedLayoutPresetPositionList()
        var sizes = backend.GetLoadedLayoutPresetSizeList()
        for (var i = 0; i < names.length && i < positions.length && i < sizes.length; ++i)
            openComponentRelativeGeometry(names[i], positions[i].x, positions[i].y, sizes[i].width, sizes[i].height,
                                          true)
    }

    function buttonOf(label) {
        var buttons = [imageButton, positionButton, errorButton, dataButton, sheetButton, eventButton]
        var i = labels.indexOf(label)
        return i >= 0 ? buttons[i] : null
    }
    function handleComponentActivated(label) {
        var button = buttonOf(label)
        if (button !== null)
            button.highlighted = true
    }
    function handleComponentDeactivated(label) {
        var button = buttonOf(label)
        if (button !== null)
            button.highlighted = false
    }

    Connections {
        target: backend
        function onLayoutPresetLoaded(preset) { explorer.applyLoadedPreset(preset) }
    }

    Label {
        objectName: "explorerTitle"
        Layout.fillWidth: true
        Layout.preferredHeight: 40
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        text: explorer.expanded ? "Near Field" : "N"
        font.bold: true
        font.pixelSize: 19
        color: Style.foreBackground
    }
    ObjectLabelButton {
        id: imageButton
        objectName: "explorerImage"
        text: "Image"
        iconUrl: "qrc:/assets/beam.png"
        onClicked: explorer.toggleComponent(text)
    }
    ObjectLabelButton {
        id: positionButton
        objectName: "explorerPositionPlot"
        text: "Position Plot"
        iconUrl: "qrc:/assets/beam-position.png"
        onClicked: explorer.toggleComponent(text)
    }
    ObjectLabelButton {
        id: errorButton
        objectName: "explorerErrorPlot"
        text: "Error Plot"
        iconUrl: "qrc:/assets/beam-error.png"
        onClicked: explorer.toggleComponent(text)
    }
    ObjectLabelButton {
        id: dataButton
        objectName: "explorerDataPlot"
        text: "Data Plot"
        iconUrl: "qrc:/assets/data-plot.png"
        onClicked: explorer.toggleComponent(text)
    }
    ObjectLabelButton {
        id: sheetButton
        objectName: "explorerDataSheet"
        text: "Data Sheet"
        iconUrl: "qrc:/assets/beam-cumulative-data.png"
        onClicked: explorer.toggleComponent(text)
    }
    ObjectLabelButton {
        id: eventButton
        objectName: "explorerEventList"
        text: "Event List"
        iconUrl: "qrc:/assets/empty-icon.png"
        onClicked: explorer.toggleComponent(text)
    }
}
