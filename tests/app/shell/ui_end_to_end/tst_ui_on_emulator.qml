import QtQuick 2.15
import QtQuick.Window 2.15
import QtTest 1.2
import BeamDataModel 1.0
import "qrc:/"
import "qrc:/DatabaseTexts.js" as Texts

// The pages, windows and views over the real Backend and the emulated camera,
// in the order an operator goes: pick the camera and connect it, set its
// exposure and a centred region, stream for three seconds watching the image
// view and the data sheet, stop, and find the run in the database window to
// export it. Each step builds on the one before.
TestCase {
    id: test
    name: "UiOnEmulator"
    when: windowShown

    // The two views the workspace docks, in a window of their own.
    Window {
        id: viewsWindow
        width: 1100
        height: 800
        visible: true
        BeamImaging { id: imaging; objectName: "imaging"; index: 1; x: 0; y: 0; width: 600; height: 800 }
        BeamCumulativeProfiledData { id: sheet; index: 1; x: 600; y: 0; width: 500; height: 800 }
    }
    Window {
        id: pageWindow
        width: 700
        height: 1100
        visible: true
        ImageAcquisitionOptions { id: devicePage; anchors.fill: parent; settingsWindow: pageWindow }
    }
    CameraSelectionWindow { id: selection; cameraIndex: 1 }
    DatabaseManagementWindow { id: database }

    SignalSpy { id: busyEnd; target: backend; signalName: "endBusyWork" }
    SignalSpy { id: listChanged; target: backend; signalName: "databaseListChanged" }

    function find(root, name) {
        var found = findChild(root, name)
        verify(found, name)
        return found
    }

    // A failed step leaves no stream running for the next.
    function cleanup() {
        if (cam1.isStreaming) {
            backend.StopCameraStreaming()
            tryCompare(cam1, "isStreaming", false, 10000)
        }
    }

    function initTestCase() {
        backend.InitQml()
        busyEnd.wait(30000)
        // Loaded settings without image options: every option reset.
        compare(imaging.colormapIndex, 2)
    }

    function test_1_camera_selection_lists_and_connects_the_emulator() {
        selection.show()
        var list = find(selection.contentItem, "cameraList")
        tryVerify(function () {
            return selection.cameras.some(function (c) { return c.serialNumber === "EMU0001" })
        }, 20000)
        for (var i = 0; i < selection.cameras.length; ++i) {
            if (selection.cameras[i].serialNumber === "EMU0001")
                selection.currentRow = i
        }
        mouseClick(find(selection.contentItem, "connectButton"))
        tryCompare(cam1, "connected", true, 20000)
        compare(cam1.serialNumber, "EMU0001")
        verify(!selection.visible)
        compare(cam1.sensorWidth, 2448)
        compare(cam1.sensorHeight, 2048)
    }

    function test_2_exposure_typed_reaches_the_camera() {
        var spin = find(devicePage, "exposureSpinBox")
        pageWindow.requestActivate()
        tryVerify(function () { return pageWindow.active })
        spin.forceActiveFocus()
        spin.contentItem.selectAll()
        spin.contentItem.text = "20000"
        keyClick(Qt.Key_Return)
        tryCompare(cam1, "exposure", 20000, 5000)
        compare(peer.featureFloat("ExposureTime"), 20000)
    }

    function test_3_centred_roi_applied_to_the_camera() {
        devicePage.openRoiWindow()
        var roi = devicePage.roiWindow
        tryVerify(function () { return roi.visible })
        roi.setSize(1024, 1024)
        roi.setCentreX(0)
        roi.setCentreY(0)
        var apply = find(roi.contentItem, "applyButton")
        verify(apply.enabled)
        mouseClick(apply)
        tryCompare(cam1, "roiWidth", 1024, 10000)
        // Centred: 712 and 512, on the camera's grid of offsets (the nearest
        // step, halves up; the emulator's OffsetX moves in steps of 16).
        var onGrid = function (v, step) { return Math.floor(v / step + 0.5) * step }
        compare([peer.featureInt("Width"), peer.featureInt("Height"), peer.featureInt("OffsetX"),
                 peer.featureInt("OffsetY")],
                [1024, 1024, onGrid(712, cam1.roiOffsetXIncrement), onGrid(512, cam1.roiOffsetYIncrement)])
        roi.close()
    }

    // The beam's centre as a point of the frame the view shows.
    function beamCentre(model, width, height) {
        return Qt.point(Math.round(width / 2 + model.centroidX), Math.round(height - model.centroidY - height / 2))
    }

    function test_4_streaming_shows_in_the_image_view_and_the_data_sheet() {
        viewsWindow.requestActivate()
        backend.StartCameraStreaming()
        tryCompare(cam1, "isStreaming", true, 10000)
        var started = Date.now()
        var model = profiler1.model
        tryVerify(function () { return model.count > 3 }, 20000)

        compare(find(imaging, "stream").text, "STREAM")
        compare(find(imaging, "exposure").text, "EXP " + Math.round(cam1.exposure) + "μs")
        compare(find(imaging, "exposure").text, "EXP 20000μs")
        tryVerify(function () { return find(imaging, "fps").text !== "0Hz" }, 5000)

        // The beam check: a point 20 frame pixels off the beam's centre shows
        // the Turbo colour of the frame's value there; a far point another.
        var viewer = find(imaging, "imageViewer")
        tryCompare(viewer, "imageWidth", 1024, 10000)
        waitForRendering(viewer)
        var centre = beamCentre(model, viewer.imageWidth, viewer.imageHeight)
        // The beam lies at the sensor's centre.
        var sensorCentre = Qt.point(2448 / 2 - peer.featureInt("OffsetX"), 2048 / 2 - peer.featureInt("OffsetY"))
        verify(Math.abs(centre.x - sensorCentre.x) < 4 && Math.abs(centre.y - sensorCentre.y) < 4,
               centre.x + ", " + centre.y)
        var near = Qt.point(centre.x + 20, centre.y - 20)
        var far = Qt.point(centre.x + 300, centre.y - 300)
        var path = peer.screenshotPath("ui_imaging_view.png")
        var saved = false
        viewsWindow.contentItem.grabToImage(function (result) { saved = result.saveToFile(path) })
        tryVerify(function () { return saved }, 5000)
        var shot = function (p) {
            var at = viewer.mapToItem(viewsWindow.contentItem, viewer.GetImageToItemCoord(p))
            return peer.pixel(path, Math.round(at.x), Math.round(at.y))
        }
        var want = peer.mapColour(near.x, near.y, imaging.colormapIndex)
        var got = shot(near)
        for (var channel of ["r", "g", "b"])
            verify(Math.abs(got[channel] - want[channel]) * 255 <= 12, channel + ": " + got + " for " + want)
        var background = shot(far)
        verify(Math.abs(background.r - got.r) + Math.abs(background.g - got.g) + Math.abs(background.b - got.b)
               > 0.3, background + " against " + got)

        // The data sheet follows the model.
        var count = find(sheet, "count")
        tryVerify(function () { return count.text === String(model.count) }, 5000)
        var list = find(sheet, "rows")
        var power = null
        for (var i = 0; i < list.contentItem.children.length; ++i) {
            var row = list.contentItem.children[i]
            if (row.dataIndex === BeamDataModel.INDEX_POWER && row.at !== undefined)
                power = row
        }
        verify(power !== null)
        verify(model.power > 0)
        tryVerify(function () {
            return find(power, "current").text === String(Math.round(model.power * 100) / 100)
        }, 5000)

        wait(Math.max(0, 3000 - (Date.now() - started)))
        backend.StopCameraStreaming()
        tryCompare(cam1, "isStreaming", false, 10000)
    }

    function test_5_database_window_finds_and_exports_the_run() {
        tryVerify(function () { return backend.databaseStartTimeList.length === 1 }, 10000)
        var startText = backend.databaseStartTimeList[0]
        var endText = backend.databaseEndTimeList[0]
        var start = Texts.parseTime(startText), end = Texts.parseTime(endText)
        verify(end.getTime() - start.getTime() >= 3000, startText + " ~ " + endText)

        database.open()
        waitForRendering(database.contentItem)
        var viewer = database.recordViewer
        var today = new Date()
        compare([viewer.calendar.year, viewer.calendar.month], [today.getFullYear(), today.getMonth() + 1])
        var day = find(viewer.calendar, "day" + start.getDate())
        verify(find(day, "markerA").visible)
        // The slider reads the recorded time again each second while shown.
        var slider = viewer.historyController.slider
        tryVerify(function () { return slider.to >= end.getTime() - 1000 }, 5000)
        mouseClick(day)
        tryVerify(function () { return backend.historyViewEndTime.getTime() === end.getTime() }, 5000)
        compare(backend.historyViewStartTime.getTime(), start.getTime())
        verify(find(viewer, "loadButton").enabled)
        var pane = find(viewer, "runPane")
        verify(pane.visible)
        waitForRendering(database.contentItem)
        var button = find(pane, "runButton")
        compare(button.text, Qt.formatDateTime(start, "hh:mm:ss") + " ~ " + Qt.formatDateTime(end, "hh:mm:ss"))
        var pictured = false
        database.contentItem_.grabToImage(function (result) {
            pictured = result.saveToFile(peer.screenshotPath("ui_database_window.png"))
        })
        tryVerify(function () { return pictured }, 5000)

        mouseClick(button, 5, 5, Qt.RightButton)
        tryVerify(function () { return viewer.runMenu.opened })
        viewer.runMenu.itemAt(0).triggered()
        var dialog = viewer.exportDialog
        tryVerify(function () { return dialog.visible }, 5000)
        compare([dialog.start.getTime(), dialog.end.getTime()], [start.getTime(), end.getTime()])
        // It proposes "data_" and the run's start in the home folder.
        var shown = peer.fileDialog()
        compare([shown.title, shown.folder], ["Export Data", peer.folder()])
        compare(shown.file, peer.folder() + "/data_" + Qt.formatDateTime(start, "yyyy-MM-dd hh-mm-ss-zzz"))
        dialog.currentFile = "file://" + peer.folder() + "/run"
        dialog.accept()
        var csv = peer.folder() + "/run.csv"
        var rows = peer.rowsInMain(start.getTime(), end.getTime())
        verify(rows > 3, rows)
        tryVerify(function () { return peer.lines(csv) === rows + 1 }, 20000)
        database.close()
    }

    // A capture proposes its time-stamped name in the home folder, in the
    // dialog the operator sees.
    function test_6_capture_dialog_shows_its_proposal() {
        var dialog = Qt.createQmlObject('import "qrc:/"; CaptureDialog { kind: "profiled" }', test)
        dialog.propose()
        tryVerify(function () { return peer.fileDialog().title !== undefined }, 5000)
        var shown = peer.fileDialog()
        compare([shown.title, shown.folder], ["Capture profiled image as...", peer.folder()])
        // The name with the dialog's suffix.
        verify(/\/profiled_\d{4}-\d\d-\d\d \d\d-\d\d-\d\d-\d{3}\.png$/.test(shown.file), shown.file)
        compare(shown.file, decodeURIComponent(String(dialog.currentFile)).replace("file://", ""))
        dialog.close()
        dialog.destroy()
    }
}
