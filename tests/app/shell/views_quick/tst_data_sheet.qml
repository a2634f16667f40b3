import QtQuick 2.15
import QtTest 1.2
import BeamDataModel 1.0
import "qrc:/"

// The data sheet against the fakes and a real data model: the row order from
// the settings, the values and units shown, and the row gestures.
TestCase {
    id: testCase
    name: "DataSheet"
    when: windowShown
    width: 600
    height: 900
    visible: true

    Component { id: sheetComponent; BeamCumulativeProfiledData { index: 1; width: 600; height: 900 } }

    property var sheet: null

    function init() {
        backend.clearCalls()
        probe.resetModel()
        profiler1.clipLevel = 0.5
        for (var key of ["order", "current", "mean", "stdev"])
            backend.setAnswer("GUI/BeamCumulativeProfiledData/1/" + key, undefined)
        sheet = createTemporaryObject(sheetComponent, testCase)
        verify(sheet)
    }

    // The row showing data index `dataIndex`, or null.
    function rowOf(dataIndex) {
        var list = findChild(sheet, "rows")
        for (var i = 0; i < list.contentItem.children.length; ++i) {
            var row = list.contentItem.children[i]
            if (row.dataIndex === dataIndex && row.at !== undefined)
                return row
        }
        return null
    }
    function text(row, name) { return findChild(row, name).text }

    function test_short_stored_order_falls_back_to_every_index() {
        backend.setAnswer("GUI/BeamCumulativeProfiledData/1/order", [{ index: 5, expand: true }])
        backend.settingsLoaded("default")
        compare(sheet.rows.count, 32)
        for (var i = 0; i < 32; ++i) {
            compare(sheet.rows.get(i).dataIndex, i)
            compare(sheet.rows.get(i).expand, false)
        }
    }

    function test_order_and_columns_round_trip() {
        var order = []
        for (var i = 31; i >= 0; --i)
            order.push({ index: i, expand: i === 17 })
        backend.setAnswer("GUI/BeamCumulativeProfiledData/1/order", order)
        backend.setAnswer("GUI/BeamCumulativeProfiledData/1/mean", false)
        backend.settingsLoaded("default")
        compare(sheet.rows.get(0).dataIndex, 31)
        compare(sheet.rows.get(14).expand, true)
        verify(!sheet.meanVisible)
        verify(sheet.currentVisible)

        sheet.moveRow(0, 3)
        backend.clearCalls()
        backend.settingsSaved("default")
        var writes = {}
        for (var w of backend.callsOf("AddConfigSettingsGUIKeyValue"))
            writes[w[1]] = w[2]
        var saved = writes["BeamCumulativeProfiledData/1/order"]
        compare(saved.length, 32)
        compare([saved[0].index, saved[3].index], [30, 31])
        compare(saved[14].index, 17)
        compare(saved[14].expand, true)
        compare(writes["BeamCumulativeProfiledData/1/mean"], false)
        compare(writes["BeamCumulativeProfiledData/1/current"], true)
        compare(writes["BeamCumulativeProfiledData/1/stdev"], true)
    }

    function test_values_units_and_count() {
        backend.settingsLoaded("default")
        var values = []
        for (var i = 0; i < 32; ++i)
            values.push(0)
        values[BeamDataModel.INDEX_CLIP_LEVEL] = 0.135
        values[BeamDataModel.INDEX_POWER] = 1234.5678
        values[BeamDataModel.INDEX_CROSS_SECTIONAL_AREA] = 10.004
        values[BeamDataModel.INDEX_PEAK_COUNT] = 3
        verify(probe.appendResult(Date.now(), values))
        tryCompare(findChild(sheet, "count"), "text", "1")

        sheet.beamUnitScale = 3.45
        sheet.beamUnitString = "𝜇𝑚"
        tryVerify(function() { return rowOf(BeamDataModel.INDEX_CROSS_SECTIONAL_AREA) !== null })
        var area = rowOf(BeamDataModel.INDEX_CROSS_SECTIONAL_AREA)
        compare(text(area, "current"), "119.07")  // 10.004 px² × 3.45² µm² per px²
        compare(text(area, "unit"), "𝜇𝑚²")
        compare(text(rowOf(BeamDataModel.INDEX_CLIP_LEVEL), "current"), "13.5")
        compare(text(rowOf(BeamDataModel.INDEX_CLIP_LEVEL), "mean"), "")
        compare(text(rowOf(BeamDataModel.INDEX_POWER), "current"), "1234.57")
        compare(text(rowOf(BeamDataModel.INDEX_PEAK_COUNT), "current"), "3")
        compare(text(rowOf(BeamDataModel.INDEX_POWER), "name"), "Power")
    }

    function test_two_clicks_within_200_ms_toggle_expand() {
        backend.settingsLoaded("default")
        tryVerify(function() { return rowOf(BeamDataModel.INDEX_TARGET_POSITION_X) !== null })
        var row = rowOf(BeamDataModel.INDEX_TARGET_POSITION_X)
        mouseClick(row, 10, 5)
        mouseClick(row, 10, 5, Qt.LeftButton, Qt.NoModifier, 50)
        compare(sheet.rows.get(1).expand, true)
        mouseClick(row, 10, 5)
        wait(260)
        mouseClick(row, 10, 5)
        compare(sheet.rows.get(1).expand, true)  // too slow: no toggle
    }

    function test_hold_and_drag_moves_a_row() {
        backend.settingsLoaded("default")
        tryVerify(function() { return rowOf(BeamDataModel.INDEX_TARGET_POSITION_X) !== null })
        waitForRendering(sheet)
        var row = rowOf(BeamDataModel.INDEX_TARGET_POSITION_X)  // at 1
        var step = row.height
        // A press let go before 200 ms picks nothing up.
        mousePress(row, 10, step / 2)
        mouseRelease(row, 10, step / 2)
        mouseMove(row, 10, step * 2.5)
        compare(sheet.rows.get(1).dataIndex, BeamDataModel.INDEX_TARGET_POSITION_X)

        mousePress(row, 10, step / 2)
        tryVerify(function() { return row.dragging })
        mouseMove(row, 10, step * 2.5, -1, Qt.LeftButton)  // over the row at 3
        mouseRelease(row, 10, step * 2.5)
        verify(!row.dragging)
        var order = []
        for (var i = 0; i < 5; ++i)
            order.push(sheet.rows.get(i).dataIndex)
        compare(order, [0, 2, 3, 1, 4])
        compare(sheet.rows.count, 32)
    }

    function test_column_boxes_show_and_hide_their_columns() {
        backend.settingsLoaded("default")
        tryVerify(function() { return rowOf(BeamDataModel.INDEX_POWER) !== null })
        var power = rowOf(BeamDataModel.INDEX_POWER)
        var widthOfThree = sheet.valueWidth
        verify(findChild(power, "mean").visible)
        mouseClick(findChild(sheet, "meanBox"))
        verify(!sheet.meanVisible)
        verify(!findChild(power, "mean").visible)
        verify(findChild(power, "current").visible && findChild(power, "stdev").visible)
        fuzzyCompare(sheet.valueWidth, widthOfThree * 3 / 2, 1)
        mouseClick(findChild(sheet, "currentBox"))
        mouseClick(findChild(sheet, "stdevBox"))
        verify(!findChild(power, "current").visible && !findChild(power, "stdev").visible)
        compare(sheet.valueWidth, 0)
        mouseClick(findChild(sheet, "meanBox"))
        verify(findChild(power, "mean").visible)
        backend.clearCalls()
        backend.settingsSaved("default")
        var writes = {}
        for (var w of backend.callsOf("AddConfigSettingsGUIKeyValue"))
            writes[w[1]] = w[2]
        compare([writes["BeamCumulativeProfiledData/1/current"], writes["BeamCumulativeProfiledData/1/mean"],
                 writes["BeamCumulativeProfiledData/1/stdev"]], [false, true, false])
    }
}
