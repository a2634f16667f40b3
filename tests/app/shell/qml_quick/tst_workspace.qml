import QtQuick 2.12
import QtTest 1.2
import "qrc:/"

// The docking workspace ("qrc:/MainSpace.qml") with its workspace 1000 x 600:
// the built-in arrangements, opening, raising and closing frames, keeping
// proportions, resizing, and the layout presets of the side bar and the
// edit mode. The five views are plain stand-ins under their main-window ids.
Item {
    id: stage
    width: 1200
    height: 700

    Item {
        id: componentsRoot
        visible: false
        Rectangle { id: imaging; width: 510; height: 455 }
        Rectangle { id: positionPlot; width: 510; height: 455 }
        Rectangle { id: errorGraph; width: 611; height: 390 }
        Rectangle { id: dataGraph; width: 611; height: 390 }
        Rectangle { id: cumulativeData; width: 500; height: 800 }
        Rectangle { id: eventList; width: 200; height: 455 }
    }
    // The settings window as the side bar's "Device Control" sees it.
    QtObject {
        id: settingsWindow
        property bool visible: false
        property int index: 3
        readonly property int imageAcquisitionOptionsIndex: 0
        function getIndex() { return index }
        function setIndex(i) { index = i }
        function open(i) { index = i; visible = true }
        function close() { visible = false }
    }

    Component {
        id: mainSpaceComponent
        MainSpace { height: 600 }
    }

    TestCase {
        id: test
        name: "Workspace"
        when: windowShown

        property var mainSpace: null
        property var space: null
        readonly property var views: [imaging, positionPlot, errorGraph, dataGraph, cumulativeData, eventList]

        function init() {
            backend.clearCalls()
            backend.isHistoryViewMode = false
            backend.loadedLayoutPreset = "default"
            backend.availableLayoutPresetList = ["default", "bench", "line"]
            setLoadedLists([], [], [])
            cam1.isStreaming = false
            // A view left in a frame of the previous test lost its holder.
            for (var i = 0; i < views.length; ++i) {
                views[i].anchors.fill = undefined
                views[i].parent = componentsRoot
                views[i].visible = true
            }
            mainSpace = mainSpaceComponent.createObject(stage)
            space = findChild(mainSpace, "workspace")
            // A frame area of 1000 x 600 inside the workspace's paddings.
            mainSpace.width = 1000 + space.x + space.leftPadding + space.rightPadding
            mainSpace.height = 600 + space.topPadding + space.bottomPadding
            compare([space.areaWidth, space.areaHeight], [1000, 600])
            backend.clearCalls()
        }
        function cleanup() {
            mainSpace.destroy()
            mainSpace = null
            wait(0)
        }
        function setLoadedLists(names, positions, sizes) {
            backend.setAnswer("GetLoadedLayoutPresetWindowNameList", names)
            backend.setAnswer("GetLoadedLayoutPresetPositionList", positions)
            backend.setAnswer("GetLoadedLayoutPresetSizeList", sizes)
        }
        function frame(label) { return findChild(space, "frame:" + label) }
        function geometry(label) {
            var f = frame(label)
            return [f.x, f.y, f.width, f.height]
        }
        function explorer() { return findChild(mainSpace, "componentExplorer") }
        function sideBar() { return findChild(mainSpace, "sideBar") }
        function editButton() { return findChild(mainSpace, "editButton") }
        function enterEditMode() {
            mainSpace.toggleEditMode()
            verify(!space.lock)
        }
        function layoutCalls() {
            return backend.callNames().filter(function(n) { return n.indexOf("Layout") >= 0 })
        }

        function test_all_arrangement_data() {
            return [
                { tag: "live", history: false,
                  labels: ["Image", "Position Plot", "Data Sheet", "Error Plot", "Data Plot"],
                  geometries: [[0, 0, 300, 300], [0, 300, 300, 300], [300, 0, 400, 600], [700, 0, 300, 300],
                               [700, 300, 300, 300]] },
                { tag: "history view", history: true,
                  labels: ["Position Plot", "Data Sheet", "Error Plot", "Data Plot"],
                  geometries: [[0, 0, 300, 600], [300, 0, 400, 600], [700, 0, 300, 300], [700, 300, 300, 300]] }
            ]
        }
        function test_all_arrangement(data) {
            backend.isHistoryViewMode = data.history
            backend.clearCalls()
            explorer().loadDefaultPresetAll()
            compare(space.labelTextList, data.labels)
            for (var i = 0; i < data.labels.length; ++i) {
                compare(geometry(data.labels[i]), data.geometries[i], data.labels[i])
                compare(frame(data.labels[i]).z, i, data.labels[i])
            }
            verify(space.lock)
            compare(backend.callsOf("LoadLayoutPreset"), [["default"]])
            compare(imaging.visible, !data.history)
            compare(imaging.parent === componentsRoot, data.history)
        }

        // Every frame of the arrangement lies inside the frame area, so the
        // right column and the bottom row keep their borders in view; also
        // after the workspace is resized.
        function test_all_arrangement_fits_the_workspace() {
            explorer().loadDefaultPresetAll()
            var area = findChild(space, "frameArea")
            for (var size of [[1000, 600], [1280 - space.x, 800 - 100]]) {
                mainSpace.width = size[0] + space.x
                mainSpace.height = size[1]
                wait(0)  // the frames follow the size a moment later
                for (var i = 0; i < space.labelTextList.length; ++i) {
                    var f = frame(space.labelTextList[i])
                    var p = f.mapToItem(space, 0, 0)
                    verify(p.x >= 0 && p.y >= 0, f.objectName)
                    verify(p.x + f.width <= space.width + 0.5 && p.y + f.height <= space.height + 0.5,
                           f.objectName + " at " + [p.x, p.y, f.width, f.height] + " in " + [space.width, space.height])
                }
                verify(area.width < space.width)
            }
        }

        function test_history_mode_change_applies_all() {
            explorer().loadDefaultPresetDataSheet()
            compare(space.labelTextList, ["Data Sheet"])
            compare(geometry("Data Sheet"), [0, 0, 1000, 600])
            backend.isHistoryViewMode = true
            compare(space.labelTextList, ["Position Plot", "Data Sheet", "Error Plot", "Data Plot"])
            verify(findChild(sideBar(), "defaultLayoutEntry:All").highlighted)
            verify(!findChild(sideBar(), "defaultLayoutEntry:Image").visible)
        }

        // The start-up's order: the remembered preset (the built-in "Image"
        // saved into "default" when the window closed), then the measuring
        // mode announced once more; the preset stays.
        function test_start_up_keeps_the_remembered_layout() {
            setLoadedLists(["Image"], [Qt.point(0, 0)], [Qt.size(1, 1)])
            backend.LoadLayoutPreset("default")
            compare(space.labelTextList, ["Image"])
            backend.isHistoryViewModeChanged(false)
            compare(space.labelTextList, ["Image"])
            compare(geometry("Image"), [0, 0, 1000, 600])
            // A real change of mode still applies "All", and so does the way back.
            backend.isHistoryViewMode = true
            compare(space.labelTextList, ["Position Plot", "Data Sheet", "Error Plot", "Data Plot"])
            explorer().loadDefaultPresetDataSheet()
            backend.isHistoryViewMode = false
            compare(space.labelTextList, ["Image", "Position Plot", "Data Sheet", "Error Plot", "Data Plot"])
        }

        function test_explorer_button_toggles_or_raises() {
            explorer().loadDefaultPresetAll()
            enterEditMode()
            var imageButton = findChild(mainSpace, "explorerImage")
            verify(imageButton.highlighted)
            mouseClick(imageButton)
            compare(space.labelTextList, ["Position Plot", "Data Sheet", "Error Plot", "Data Plot", "Image"])
            compare(geometry("Image"), [0, 0, 300, 300])
            mouseClick(imageButton)
            compare(space.labelTextList, ["Position Plot", "Data Sheet", "Error Plot", "Data Plot"])
            verify(!imageButton.highlighted)
            compare(imaging.parent, componentsRoot)
            verify(!imaging.visible)
        }

        function test_new_frame_cascade_data() {
            return [
                { tag: "fits", top: [100, 50, 300, 300], at: [116, 66] },
                { tag: "would pass the right padding", top: [769, 50, 300, 300], at: [0, 0] },
                { tag: "would pass the bottom padding", top: [100, 269, 300, 300], at: [0, 0] },
                { tag: "just fits", top: [768, 268, 300, 300], at: [784, 284] }
            ]
        }
        function test_new_frame_cascade(data) {
            enterEditMode()
            explorer().openComponent("Error Plot", data.top[0], data.top[1], data.top[2], data.top[3], false)
            // The image opens at 0.2 x 0.5 of the workspace: 200 x 300.
            mouseClick(findChild(mainSpace, "explorerImage"))
            compare(geometry("Image"), [data.at[0], data.at[1], 200, 300])
            compare(space.labelTextList, ["Error Plot", "Image"])
            fuzzyCompare(frame("Image").relativeX, data.at[0] / 1000, 1e-9)
        }

        function test_first_frame_at_origin_sized_as_its_view() {
            enterEditMode()
            mouseClick(findChild(mainSpace, "explorerDataSheet"))
            compare(geometry("Data Sheet"), [0, 0, 300, 450])
        }

        function test_proportions_follow_the_workspace() {
            explorer().loadDefaultPresetAll()
            // A frame area of 1500 x 900.
            mainSpace.width = 1500 + space.x + space.leftPadding + space.rightPadding
            mainSpace.height = 900 + space.topPadding + space.bottomPadding
            compare(geometry("Data Sheet"), [300, 0, 400, 600])
            wait(0)
            compare(geometry("Data Sheet"), [450, 0, 600, 900])
            compare(geometry("Data Plot"), [1050, 450, 450, 450])
        }

        function test_frame_partly_outside_can_be_resized_back() {
            enterEditMode()
            explorer().openComponent("Image", 800, 100, 300, 200, false)
            var grip = findChild(frame("Image"), "leftGrip")
            // Still outside after the change: taken only because it was outside.
            mousePress(grip, 2, 100)
            mouseMove(grip, 52, 100)
            mouseRelease(grip, 52, 100)
            compare(geometry("Image"), [850, 100, 250, 200])
            fuzzyCompare(frame("Image").relativeWidth, 0.25, 1e-9)
            fuzzyCompare(frame("Image").relativeX, 0.85, 1e-9)
            // Inside now: a change that would leave it again is refused.
            explorer().openComponent("Data Plot", 100, 100, 300, 200, false)
            var inner = findChild(frame("Data Plot"), "rightGrip")
            mousePress(inner, 2, 100)
            mouseMove(inner, 700, 100)
            mouseRelease(inner, 700, 100)
            compare(geometry("Data Plot"), [100, 100, 300, 200])
            // Below the minimum width: refused.
            mousePress(inner, 2, 100)
            mouseMove(inner, -250, 100)
            mouseRelease(inner, -250, 100)
            compare(geometry("Data Plot"), [100, 100, 300, 200])
        }

        // Drags from a point of `item` by (dx, dy) in the workspace's
        // coordinates (the item moves with the drag). A drag starts once the
        // pointer is past the threshold, and counts from there: the first
        // step gets there, the second moves by (dx, dy).
        function dragBy(item, x, y, dx, dy) {
            var p = item.mapToItem(space, x, y)
            var step = Qt.styleHints.startDragDistance + 1
            var sx = dx > 0 ? step : dx < 0 ? -step : 0
            var sy = dy > 0 ? step : dy < 0 ? -step : 0
            mousePress(space, p.x, p.y)
            mouseMove(space, p.x + sx, p.y + sy)
            mouseMove(space, p.x + sx + dx, p.y + sy + dy)
            mouseRelease(space, p.x + sx + dx, p.y + sy + dy)
        }
        function test_moving_by_title_bar() {
            enterEditMode()
            explorer().openComponent("Image", 100, 100, 300, 200, false)
            var bar = findChild(frame("Image"), "frameTitleBar")
            dragBy(bar, 100, 10, 200, 50)
            compare([frame("Image").x, frame("Image").y], [300, 150])
            fuzzyCompare(frame("Image").relativeX, 0.3, 1e-9)
            fuzzyCompare(frame("Image").relativeY, 0.25, 1e-9)
            // The top-left corner stays within the workspace less the frame.
            dragBy(bar, 100, 10, 600, 400)
            compare([frame("Image").x, frame("Image").y], [700, 400])
        }

        function test_locked_workspace_keeps_everything() {
            explorer().loadDefaultPresetAll()
            verify(space.lock)
            var before = geometry("Data Sheet")
            dragBy(findChild(frame("Data Sheet"), "frameTitleBar"), 100, 10, 50, 50)
            dragBy(findChild(frame("Data Sheet"), "leftGrip"), 2, 100, -50, 0)
            compare(geometry("Data Sheet"), before)
            // A press still raises.
            compare(space.labelTextList, ["Image", "Position Plot", "Error Plot", "Data Plot", "Data Sheet"])
            verify(!findChild(frame("Data Sheet"), "closeButton").visible)
            space.removeObject("Data Sheet")
            space.removeAllObject()
            space.addObject(imaging, "Image", 100, 100, 2000, 2000, "red", "white")
            compare(space.labelTextList, ["Image", "Position Plot", "Error Plot", "Data Plot", "Data Sheet"])
        }

        function test_press_raises_and_close_button_removes() {
            explorer().loadDefaultPresetAll()
            enterEditMode()
            mousePress(frame("Image"), 100, 100)
            mouseRelease(frame("Image"), 100, 100)
            compare(space.labelTextList[4], "Image")
            var removed = []
            space.componentRemoved.connect(function(label) { removed.push(label) })
            mouseClick(findChild(frame("Image"), "closeButton"))
            compare(removed, ["Image"])
            compare(space.labelTextList, ["Position Plot", "Data Sheet", "Error Plot", "Data Plot"])
        }

        function test_loaded_preset_data() {
            return [
                { tag: "default without windows", preset: "default", names: [], positions: [], sizes: [],
                  labels: ["Image", "Position Plot", "Data Sheet", "Error Plot", "Data Plot"],
                  first: [0, 0, 300, 300] },
                { tag: "default with windows", preset: "default", names: ["Data Plot", "Image"],
                  positions: [Qt.point(0.5, 0.5), Qt.point(0.1, 0.2)], sizes: [Qt.size(0.5, 0.5), Qt.size(0.3, 0.4)],
                  labels: ["Data Plot", "Image"], first: [500, 300, 500, 300] },
                { tag: "unknown label skipped", preset: "bench", names: ["Spectrum", "Data Sheet"],
                  positions: [Qt.point(0, 0), Qt.point(0.25, 0)], sizes: [Qt.size(1, 1), Qt.size(0.5, 1)],
                  labels: ["Data Sheet"], first: [250, 0, 500, 600] },
                { tag: "empty custom preset", preset: "line", names: [], positions: [], sizes: [],
                  labels: [], first: null }
            ]
        }
        function test_loaded_preset(data) {
            explorer().loadDefaultPresetErrorPlot()
            setLoadedLists(data.names, data.positions, data.sizes)
            backend.LoadLayoutPreset(data.preset)
            compare(space.labelTextList, data.labels)
            if (data.first !== null)
                compare(geometry(data.labels[0]), data.first)
            compare(editButton().visible, data.preset !== "default")
        }

        function test_leaving_edit_mode_saves_relative_lists() {
            var positions = [Qt.point(0.5, 0.25), Qt.point(0, 0), Qt.point(0.25, 0.5)]
            var sizes = [Qt.size(0.5, 0.75), Qt.size(0.25, 0.5), Qt.size(0.5, 0.5)]
            setLoadedLists(["Data Sheet", "Image", "Error Plot"], positions, sizes)
            backend.LoadLayoutPreset("bench")
            verify(editButton().visible)
            backend.clearCalls()
            mouseClick(editButton())
            verify(!space.lock)
            verify(explorer().visible)
            verify(!sideBar().visible)
            compare(space.backgroundOpacity, 0.5)
            compare(backend.callNames(), [])
            mouseClick(editButton())
            verify(space.lock)
            verify(sideBar().visible)
            compare(editButton().opacity, 1.0)
            var calls = backend.callsOf("SaveLayoutPreset")
            compare(calls.length, 1)
            compare(calls[0][0], "bench")
            compare(calls[0][1], ["Data Sheet", "Image", "Error Plot"])
            compare(calls[0][2].map(function(p) { return [p.x, p.y] }), [[0.5, 0.25], [0, 0], [0.25, 0.5]])
            compare(calls[0][3].map(function(s) { return [s.width, s.height] }), [[0.5, 0.75], [0.25, 0.5], [0.5, 0.5]])
        }

        function test_context_menu_edits_default_too() {
            explorer().loadDefaultPresetAll()
            verify(!editButton().visible)
            var menu = findChild(mainSpace, "workspaceMenu")
            mouseClick(space, 990, 590, Qt.RightButton)
            tryVerify(function() { return menu.opened })
            var item = findChild(menu.contentItem, "editLayoutItem")
            compare(item.text, "Edit")
            item.triggered()
            menu.close()
            verify(!space.lock)
            compare(item.text, "Save")
            backend.clearCalls()
            item.triggered()
            verify(space.lock)
            compare(backend.callsOf("SaveLayoutPreset")[0][0], "default")
        }

        function test_edit_button_labels() {
            backend.loadedLayoutPreset = "bench"
            var button = editButton()
            compare(button.text, "EDIT")
            compare(button.font.pixelSize, 15)
            mouseMove(sideBar(), 10, 10)
            tryCompare(sideBar(), "expanded", true, 3000)
            compare(button.text, "EDIT LAYOUT")
            compare(button.font.pixelSize, 19)
            tryVerify(function() { return sideBar().width > explorer().defaultWidth })
            compare(button.width, sideBar().width)
            mouseMove(stage, 1100, 650)
            verify(!sideBar().expanded)
            compare(sideBar().width, explorer().defaultWidth)
            mainSpace.toggleEditMode()
            compare(button.text, "SAVE")
            compare(findChild(explorer(), "explorerTitle").text, "N")
            mouseMove(explorer(), 10, 10)
            tryCompare(explorer(), "expanded", true, 3000)
            compare(button.text, "SAVE LAYOUT")
            compare(findChild(explorer(), "explorerTitle").text, "Near Field")
            mouseMove(stage, 1100, 650)
        }

        function test_side_bar_lists_custom_presets_without_default() {
            backend.loadedLayoutPreset = "line"
            var bar = sideBar()
            verify(!findChild(bar, "customLayoutEntry:default"))
            var line = findChild(bar, "customLayoutEntry:line")
            compare(line.text, "L")
            verify(line.highlighted)
            mouseClick(findChild(bar, "defaultLayoutEntry:Error Plot"))
            verify(findChild(bar, "defaultLayoutEntry:Error Plot").highlighted)
            verify(!line.highlighted)
            backend.clearCalls()
            mouseClick(findChild(bar, "customLayoutEntry:bench"))
            compare(backend.callsOf("LoadLayoutPreset"), [["bench"]])
            verify(!findChild(bar, "defaultLayoutEntry:Error Plot").highlighted)
            verify(findChild(bar, "customLayoutEntry:bench").highlighted)
        }

        function test_removing_custom_preset_data() {
            return [
                { tag: "the loaded one", name: "bench", calls: [["LoadLayoutPreset", "default"],
                                                                ["RemoveLayoutPreset", "bench"]] },
                { tag: "another one", name: "line", calls: [["RemoveLayoutPreset", "line"]] }
            ]
        }
        function test_removing_custom_preset(data) {
            backend.loadedLayoutPreset = "bench"
            backend.clearCalls()
            var entry = findChild(sideBar(), "customLayoutEntry:" + data.name)
            mouseClick(entry, 10, 10, Qt.RightButton)
            var menu = findChild(entry, "customLayoutMenu")
            tryVerify(function() { return menu.opened })
            findChild(menu.contentItem, "removeLayoutItem").triggered()
            menu.close()
            var calls = layoutCalls().map(function(n, i) { return n })
            compare(layoutCalls(), data.calls.map(function(c) { return c[0] }))
            for (var i = 0; i < data.calls.length; ++i)
                compare(backend.callsOf(data.calls[i][0])[0], [data.calls[i][1]])
        }

        function test_add_layout_dialog_data() {
            return [
                { tag: "empty name saves nothing", text: "", calls: [] },
                { tag: "new name", text: "wide", calls: [["wide"]] }
            ]
        }
        function test_add_layout_dialog(data) {
            var dialog = findChild(sideBar(), "addLayoutDialog")
            dialog.open()
            tryVerify(function() { return dialog.opened })
            compare(dialog.placeholderText, "New layout name...")
            dialog.text = data.text
            dialog.accept()
            compare(backend.callsOf("SaveLayoutPreset"), data.calls)
            compare(dialog.text, "")
        }

        function test_rename_dialog() {
            var entry = findChild(sideBar(), "customLayoutEntry:line")
            mouseClick(entry, 10, 10, Qt.RightButton)
            var menu = findChild(entry, "customLayoutMenu")
            tryVerify(function() { return menu.opened })
            findChild(menu.contentItem, "renameLayoutItem").triggered()
            menu.close()
            var dialog = findChild(sideBar(), "renameLayoutDialog")
            tryVerify(function() { return dialog.opened })
            compare(dialog.placeholderText, "line")
            dialog.text = "lines"
            dialog.accept()
            compare(backend.callsOf("RenameLayoutPreset"), [["line", "lines"]])
            compare(dialog.text, "")
        }

        function test_hide_default_layout_toggle() {
            var bar = sideBar()
            var item = findChild(bar, "toggleDefaultLayoutItem")
            compare(item.text, "Hide Default Layout")
            item.triggered()
            verify(!findChild(bar, "defaultLayoutEntry:All").visible)
            compare(item.text, "Show Default Layout")
            item.triggered()
            verify(findChild(bar, "defaultLayoutEntry:All").visible)
        }

        function test_capture_entries_follow_streaming() {
            var raw = findChild(sideBar(), "captureRawEntry")
            var profiled = findChild(sideBar(), "captureProfiledEntry")
            compare([raw.text, profiled.text], [" R", " P"])
            verify(!raw.enabled && !profiled.enabled)
            cam1.isStreaming = true
            verify(raw.enabled && profiled.enabled)
        }

        function test_capture_entries_open_their_dialogs_data() {
            return [
                { tag: "raw", entry: "captureRawEntry", dialog: "rawCaptureDialog", suffix: "tiff",
                  pattern: /\/raw_\d{4}-\d\d-\d\d \d\d-\d\d-\d\d-\d{3}$/, call: "CaptureRawImage" },
                { tag: "profiled", entry: "captureProfiledEntry", dialog: "profiledCaptureDialog", suffix: "png",
                  pattern: /\/profiled_\d{4}-\d\d-\d\d \d\d-\d\d-\d\d-\d{3}$/, call: "CaptureProfiledImage" }
            ]
        }
        function test_capture_entries_open_their_dialogs(data) {
            cam1.isStreaming = true
            mouseClick(findChild(sideBar(), data.entry))
            var dialog = findChild(mainSpace, data.dialog)
            compare(dialog.defaultSuffix, data.suffix)
            verify(data.pattern.test(decodeURIComponent(String(dialog.currentFile))), dialog.currentFile)
            dialog.accept()
            dialog.close()
            compare(backend.callNames(), [data.call])
        }

        function test_device_control_data() {
            return [
                { tag: "hidden", visible: false, index: 3, after: [true, 0] },
                { tag: "on another page", visible: true, index: 3, after: [true, 0] },
                { tag: "on the device page", visible: true, index: 0, after: [false, 0] }
            ]
        }
        function test_device_control(data) {
            settingsWindow.visible = data.visible
            settingsWindow.index = data.index
            mouseClick(findChild(sideBar(), "deviceControlEntry"))
            compare([settingsWindow.visible, settingsWindow.index], data.after)
        }
    }
}
