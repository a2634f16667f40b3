import QtQuick 2.12
import QtTest 1.12
import "qrc:/"
import "Probe.js" as Probe
import "qrc:/DatabaseTexts.js" as Texts

// The database window against a recording `backend` and a fake camera: the
// calendar with its markers and months, the runs of a day, the range slider,
// loading and exporting, the storage page and the closing save.
TestCase {
    id: test
    name: "DatabaseWindow"
    when: windowShown

    FakeCamera { id: camera }

    Component {
        id: windowComponent
        DatabaseManagementWindow {}
    }

    function stamp(date) { return Qt.formatDateTime(date, "yyyyMMddhhmmsszzz") }

    // Runs as [start, end] Date pairs.
    function setRuns(runs) {
        var starts = [], ends = []
        for (var i = 0; i < runs.length; ++i) {
            starts.push(stamp(runs[i][0]))
            ends.push(stamp(runs[i][1]))
        }
        fakeBackend.fakeSetRuns(starts, ends)
    }

    function init() {
        contract.publish("cam1", camera)
        camera.isStreaming = false
        fakeBackend.fakeReset()
        fakeBackend.fakeFirstRecorded = new Date(2026, 0, 1)
        fakeBackend.fakeLastRecorded = new Date(2026, 11, 31)
        fakeBackend.fakeCurrentBytes = 500000000
        fakeBackend.fakeMaximumBytes = 2147483648
    }

    function makeWindow() {
        var w = createTemporaryObject(windowComponent, test)
        verify(w !== null)
        w.show()
        waitForRendering(w.contentItem)
        return w
    }

    function named(w, name) {
        var item = Probe.findNamed(w.contentItem, name)
        verify(item !== null, name)
        return item
    }

    // Shows a month and waits for its days to be laid out.
    function showMonth(w, year, month) {
        w.recordViewer.calendar.pickDate(year, month, 0)
        waitForRendering(w.contentItem)
    }

    function callsNamed(name) {
        return fakeBackend.calls.filter(function (c) { return c[0] === name })
    }

    function runButtons(w) {
        var out = []
        var collect = function (item) {
            if (item.objectName === "runButton" && item.visible)
                out.push(item)
            for (var i = 0; i < item.children.length; ++i)
                collect(item.children[i])
            if (item.contentItem !== undefined && item.contentItem !== null && item.contentItem.parent !== item)
                collect(item.contentItem)
        }
        collect(named(w, "runPane"))
        return out
    }

    function test_fake_matches_backend() {
        compare(contract.foreign(fakeBackend, "Backend"), [])
    }

    function test_window_and_tabs() {
        var w = makeWindow()
        compare(w.title, "Profiles Log")
        compare([w.minimumWidth, w.minimumHeight], [800, 720])
        compare(named(w, "tab0").text, "Manage  ")
        compare(named(w, "tab1").text, "Settings  ")
        verify(w.recordViewer.visible)
        mouseClick(named(w, "tab1"))
        verify(w.storageViewer.visible)
        verify(!w.recordViewer.visible)
        verify(!named(w, "busyDisc").visible)
        verify(w.recordViewer.renewRangeTimerRunning)  // only while shown
        w.hide()
        verify(!w.recordViewer.renewRangeTimerRunning)
        w.show()
        w.enabled = false
        verify(named(w, "busyDisc").visible)
        verify(!w.storageViewer.enabled)
    }

    function test_closing_saves_the_loaded_settings() {
        var w = makeWindow()
        fakeBackend.clearCalls()
        w.close()
        compare(fakeBackend.calls, [["SaveConfigSettings", "default"]])
    }

    function test_storage_texts_data() {
        return [
            { tag: "2 GiB", bytes: 2147483648, label: "2.15 GB(2147.48 MB)",
              note: "At least 4.29 GB of disk space is required." },
            { tag: "lowest", bytes: 4096, label: "0 GB(0 MB)", note: "At least 0 GB of disk space is required." }
        ]
    }
    function test_storage_texts(d) {
        fakeBackend.fakeMaximumBytes = d.bytes
        var w = makeWindow()
        w.currentTab = 1
        compare(named(w, "capacityText").text, d.label)
        compare(named(w, "diskNote").text, d.note)
        // Reopened on a changed store: the page reads both sizes again.
        fakeBackend.fakeCurrentBytes = 1000000000
        fakeBackend.fakeMaximumBytes = 4000000000
        w.currentTab = 0
        w.currentTab = 1
        compare(named(w, "fillText").text, "25%\n(1000 MB)")
        compare(w.storageViewer.capacitySlider.value, 4000000000)
        compare(callsNamed("SetDatabaseMaximumSizeBytes"), [])
    }

    function test_capacity_slider_writes_and_snaps() {
        var w = makeWindow()
        w.currentTab = 1
        var slider = w.storageViewer.capacitySlider
        mouseClick(slider, slider.width / 3, slider.height / 2)
        verify(slider.value !== 2147483648)
        compare((slider.value - 4096) % 4096, 0)
        compare(callsNamed("SetDatabaseMaximumSizeBytes"), [["SetDatabaseMaximumSizeBytes", slider.value]])
        tryCompare(w.storageViewer, "maximumBytes", slider.value)
        compare(named(w, "capacityText").text, Texts.capacityText(slider.value))
    }

    function test_backup_and_restore_only_while_not_streaming() {
        var w = makeWindow()
        w.currentTab = 1
        var backup = named(w, "backupButton")
        var restore = named(w, "restoreButton")
        verify(backup.enabled && restore.enabled)
        compare(backup.text, "Backup Log")
        compare(restore.text, "Restore Log From Backup File")
        camera.isStreaming = true
        verify(!backup.enabled)
        verify(!restore.enabled)
        compare(w.storageViewer.backupDialog.title, "Backup database as...")
        compare(w.storageViewer.backupDialog.defaultSuffix, "backups")
        compare(w.storageViewer.restoreDialog.title, "Load database file")
    }

    function test_auto_remove_box_writes_the_flag() {
        var w = makeWindow()
        w.currentTab = 1
        var box = named(w, "autoRemoveBox")
        verify(!box.checked)
        mouseClick(box)
        verify(fakeBackend.databaseAutoRemoveEnabled)
        fakeBackend.databaseAutoRemoveEnabled = false
        verify(!box.checked)
    }

    function test_february_has_the_days_of_its_year_data() {
        return [
            { tag: "2024", year: 2024, days: 29 }, { tag: "2000", year: 2000, days: 29 },
            { tag: "2023", year: 2023, days: 28 }, { tag: "1900", year: 1900, days: 28 }
        ]
    }
    function test_february_has_the_days_of_its_year(d) {
        var w = makeWindow()
        var calendar = w.recordViewer.calendar
        calendar.pickDate(d.year, 2, 0)
        compare(named(w, "monthLabel").text, "February " + d.year)
        verify(Probe.findNamed(calendar, "day" + d.days) !== null)
        compare(Probe.findNamed(calendar, "day" + (d.days + 1)), null)
    }

    function test_markers_and_month_buttons() {
        setRuns([[new Date(2026, 2, 10, 8, 0, 0), new Date(2026, 2, 10, 9, 0, 0)],
                 [new Date(2026, 4, 3, 8, 0, 0), new Date(2026, 4, 3, 9, 0, 0)],
                 [new Date(2026, 4, 20, 8, 0, 0), new Date(2026, 4, 20, 9, 0, 0)]])
        var w = makeWindow()
        var calendar = w.recordViewer.calendar
        showMonth(w, 2026, 5)
        var marked = []
        for (var day = 1; day <= 31; ++day) {
            if (Probe.findNamed(Probe.findNamed(calendar, "day" + day), "markerA").visible)
                marked.push(day)
        }
        compare(marked, [3, 20])
        verify(named(w, "previousMonth").enabled)
        verify(!named(w, "nextMonth").enabled)
        mouseClick(named(w, "previousMonth"))
        compare(calendar.month, 4)  // April: no runs, March before it
        verify(!Probe.findNamed(Probe.findNamed(calendar, "day3"), "markerA").visible)
        verify(named(w, "previousMonth").enabled)
        verify(named(w, "nextMonth").enabled)
        showMonth(w, 2026, 3)
        verify(!named(w, "previousMonth").enabled)
        verify(named(w, "nextMonth").enabled)
        // A new list arrives: the markers follow it.
        setRuns([[new Date(2026, 2, 11, 8, 0, 0), new Date(2026, 2, 11, 9, 0, 0)]])
        verify(Probe.findNamed(Probe.findNamed(calendar, "day11"), "markerA").visible)
        verify(!Probe.findNamed(Probe.findNamed(calendar, "day10"), "markerA").visible)
        verify(!named(w, "nextMonth").enabled)
    }

    function test_day_with_runs_picks_its_range() {
        var first = [new Date(2026, 5, 9, 8, 0, 0), new Date(2026, 5, 9, 8, 30, 0)]
        var second = [new Date(2026, 5, 9, 10, 0, 0), new Date(2026, 5, 9, 11, 15, 5)]
        setRuns([first, [new Date(2026, 5, 10, 8, 0, 0), new Date(2026, 5, 10, 9, 0, 0)], second])
        var w = makeWindow()
        var calendar = w.recordViewer.calendar
        showMonth(w, 2026, 6)
        verify(!named(w, "runPane").visible)
        mouseClick(Probe.findNamed(calendar, "day9"))
        compare(calendar.date, 9)
        verify(named(w, "runPane").visible)
        var buttons = runButtons(w)
        compare(buttons.map(function (b) { return b.text }), ["08:00:00 ~ 08:30:00", "10:00:00 ~ 11:15:05"])
        tryCompare(fakeBackend, "calls", [["SetHistoryViewTimeRange", first[0], second[1]]])
        var slider = w.recordViewer.historyController.slider
        compare([slider.first.value, slider.second.value], [first[0].getTime(), second[1].getTime()])

        // A run button picks that run alone; a day without runs picks nothing.
        fakeBackend.clearCalls()
        mouseClick(buttons[1])
        tryCompare(fakeBackend, "calls", [["SetHistoryViewTimeRange", second[0], second[1]]])
        // Its menu exports that run.
        mouseClick(buttons[1], 5, 5, Qt.RightButton)
        tryVerify(function () { return w.recordViewer.runMenu.opened })
        w.recordViewer.runMenu.itemAt(0).triggered()
        compare([w.recordViewer.exportDialog.start, w.recordViewer.exportDialog.end], second)
        w.recordViewer.runMenu.close()
        fakeBackend.clearCalls()
        mouseClick(Probe.findNamed(calendar, "day11"))
        compare(calendar.date, 11)
        verify(!named(w, "runPane").visible)
        wait(50)
        compare(fakeBackend.calls, [])
    }

    // A run still streaming has no end yet (it reads 1970): listed for its
    // day as streaming.
    function test_run_still_streaming_says_so() {
        var start = new Date(2026, 5, 9, 8, 0, 0)
        setRuns([[start, new Date(0)]])
        var w = makeWindow()
        showMonth(w, 2026, 6)
        mouseClick(Probe.findNamed(w.recordViewer.calendar, "day9"))
        var buttons = runButtons(w)
        compare(buttons.length, 1)
        compare(buttons[0].text, "08:00:00 ~ streaming")
    }

    function test_day_menu_removes_and_exports_its_range() {
        var run = [new Date(2026, 5, 9, 8, 0, 0), new Date(2026, 5, 9, 8, 30, 0)]
        setRuns([run])
        var w = makeWindow()
        var calendar = w.recordViewer.calendar
        showMonth(w, 2026, 6)
        mouseClick(Probe.findNamed(calendar, "day9"), 5, 5, Qt.RightButton)
        var menu = w.recordViewer.runMenu
        tryVerify(function () { return menu.opened })
        menu.itemAt(1).triggered()
        tryVerify(function () { return w.removeRecordPopup.opened })
        compare([w.removeRecordPopup.startDate, w.removeRecordPopup.endDate], run)
        w.removeRecordPopup.accept()
        compare(callsNamed("RemoveHistory"), [["RemoveHistory", run[0], run[1]]])

        // A day without runs: the menu's items do nothing.
        mouseClick(Probe.findNamed(calendar, "day12"), 5, 5, Qt.RightButton)
        tryVerify(function () { return menu.opened })
        menu.itemAt(0).triggered()
        menu.itemAt(1).triggered()
        menu.close()
        verify(!w.removeRecordPopup.opened)
    }

    function test_load_and_export_need_a_range() {
        var w = makeWindow()
        var load = named(w, "loadButton")
        var exportButton = named(w, "exportButton")
        verify(!load.enabled && !exportButton.enabled)  // no range yet
        var t = new Date(2026, 5, 9, 8, 0, 0)
        fakeBackend.SetHistoryViewTimeRange(t, t)
        verify(!load.enabled && !exportButton.enabled)
        fakeBackend.SetHistoryViewTimeRange(new Date(t.getTime() + 1), t)
        verify(!load.enabled && !exportButton.enabled)
        fakeBackend.SetHistoryViewTimeRange(t, new Date(t.getTime() + 1))
        verify(load.enabled && exportButton.enabled)

        fakeBackend.clearCalls()
        mouseClick(load)
        compare(fakeBackend.calls, [["SwitchAppToAutoAlignHistoryViewer"], ["ViewHistory"]])
        fakeBackend.isHistoryViewMode = true
        fakeBackend.clearCalls()
        mouseClick(load)
        compare(fakeBackend.calls, [["ViewHistory"]])
    }

    function test_pick_range_keeps_the_first_handle_first() {
        var w = makeWindow()
        var controller = w.recordViewer.historyController
        var slider = controller.slider
        var from = fakeBackend.fakeFirstRecorded.getTime()
        var to = fakeBackend.fakeLastRecorded.getTime()
        compare([slider.from, slider.to], [from, to])
        compare([slider.first.value, slider.second.value], [to, to])
        // From both at the end to an earlier range, then to a later one.
        var a = new Date(2026, 2, 1), b = new Date(2026, 2, 2)
        controller.pickRange(a, b)
        compare([slider.first.value, slider.second.value], [a.getTime(), b.getTime()])
        var c = new Date(2026, 8, 1), d = new Date(2026, 8, 2)
        controller.pickRange(c, d)
        compare([slider.first.value, slider.second.value], [c.getTime(), d.getTime()])
        compare(fakeBackend.historyViewStartTime, c)
        compare(fakeBackend.historyViewEndTime, d)
        // Outside the recorded time: nothing moves, nothing is set.
        fakeBackend.clearCalls()
        controller.pickRange(new Date(2025, 0, 1), new Date(2025, 0, 2))
        controller.pickRange(new Date(2027, 0, 1), new Date(2027, 0, 2))
        compare([slider.first.value, slider.second.value], [c.getTime(), d.getTime()])
        compare(fakeBackend.calls, [])
    }

    // Opened before any range is picked, the labels show where the handles
    // stand (both at the last recorded time), not an empty "From:".
    function test_handle_labels_before_a_range_is_picked() {
        var w = makeWindow()
        var text = Qt.formatDateTime(fakeBackend.fakeLastRecorded, "yy/MM/dd hh:mm:ss.zzz")
        compare(named(w, "fromLabel").text, " From: " + text + " ")
        compare(named(w, "toLabel").text, " To: " + text + " ")
        var c = new Date(2026, 8, 1, 12, 0, 0), d = new Date(2026, 8, 1, 14, 0, 0)
        w.recordViewer.historyController.pickRange(c, d)
        compare(named(w, "fromLabel").text, " From: " + Qt.formatDateTime(c, "yy/MM/dd hh:mm:ss.zzz") + " ")
    }

    function test_step_buttons_move_their_handle_within_the_range() {
        var w = makeWindow()
        var controller = w.recordViewer.historyController
        var slider = controller.slider
        var c = new Date(2026, 8, 1, 12, 0, 0), d = new Date(2026, 8, 1, 14, 0, 0)
        controller.pickRange(c, d)
        mouseClick(named(w, "first-30m"))
        mouseClick(named(w, "first+5m"))
        compare(slider.first.value, c.getTime() - 1800000 + 300000)
        compare(fakeBackend.historyViewStartTime, new Date(slider.first.value))
        mouseClick(named(w, "second+30m"))
        mouseClick(named(w, "second-5m"))
        compare(slider.second.value, d.getTime() + 1800000 - 300000)
        compare(fakeBackend.historyViewEndTime, new Date(slider.second.value))
        // The end of the recorded time stops the second handle.
        controller.pickRange(new Date(fakeBackend.fakeLastRecorded.getTime() - 60000), fakeBackend.fakeLastRecorded)
        mouseClick(named(w, "second+30m"))
        compare(slider.second.value, fakeBackend.fakeLastRecorded.getTime())
        // renewRange reads the recorded time again.
        fakeBackend.fakeLastRecorded = new Date(2027, 0, 31)
        controller.renewRange()
        compare(slider.to, fakeBackend.fakeLastRecorded.getTime())
    }

    // The file dialog itself needs the program's widgets: here only what it
    // is opened with.
    function test_export_dialog_takes_the_range() {
        var w = makeWindow()
        var t = new Date(2026, 5, 9, 8, 0, 0), u = new Date(2026, 5, 9, 9, 0, 0)
        fakeBackend.SetHistoryViewTimeRange(t, u)
        mouseClick(named(w, "exportButton"))
        var dialog = w.recordViewer.exportDialog
        compare(dialog.title, "Export Data")
        compare([dialog.start, dialog.end], [t, u])
    }
}
