import QtQuick 2.15
import QtTest 1.2
import BeamDataModel 1.0
import "qrc:/MeasureViews.js" as MeasureViews

// The views' tables and arithmetic, tied to the data model's indices.
TestCase {
    name: "MeasureViewsJs"

    // Short and long names, property, scale and unit of every data sheet row,
    // keyed by the data model's own index so a shifted row fails here.
    function test_sheet_rows_data() {
        return [
            { tag: "clip", at: BeamDataModel.INDEX_CLIP_LEVEL, s: "Clip-level", l: "Clip-level", p: "clipLevel", scale: "percent", unit: "none", stats: false },
            { tag: "ipX", at: BeamDataModel.INDEX_TARGET_POSITION_X, s: "X Target", l: "X Target", p: "ipX", scale: "unit", unit: "unit", stats: false },
            { tag: "ipY", at: BeamDataModel.INDEX_TARGET_POSITION_Y, s: "Y Target", l: "Y Target", p: "ipY", scale: "unit", unit: "unit", stats: false },
            { tag: "cx", at: BeamDataModel.INDEX_CENTROID_X, s: "X Centroid", l: "X Centroid", p: "centroidX", scale: "unit", unit: "unit", stats: true },
            { tag: "cy", at: BeamDataModel.INDEX_CENTROID_Y, s: "Y Centroid", l: "Y Centroid", p: "centroidY", scale: "unit", unit: "unit", stats: true },
            { tag: "ex", at: BeamDataModel.INDEX_ERROR_X, s: "X Error", l: "X Error", p: "errorX", scale: "error", unit: "error", stats: true },
            { tag: "ey", at: BeamDataModel.INDEX_ERROR_Y, s: "Y Error", l: "Y Error", p: "errorY", scale: "error", unit: "error", stats: true },
            { tag: "diam", at: BeamDataModel.INDEX_DIAMETER, s: "Diameter", l: "Diameter", p: "diameter", scale: "unit", unit: "unit", stats: true },
            { tag: "d4maj", at: BeamDataModel.INDEX_D4SIG_MAJOR, s: "D4σ Maj.", l: "D4σ Maj.", p: "widthMajorAxis", scale: "unit", unit: "unit", stats: true },
            { tag: "d4min", at: BeamDataModel.INDEX_D4SIG_MINOR, s: "D4σ Min.", l: "D4σ Min.", p: "widthMinorAxis", scale: "unit", unit: "unit", stats: true },
            { tag: "fwmaj", at: BeamDataModel.INDEX_FWHM_MAJOR, s: "FWHM Maj.", l: "FWHM Maj.", p: "fwhmMajorAxis", scale: "unit", unit: "unit", stats: true },
            { tag: "fwmin", at: BeamDataModel.INDEX_FWHM_MINOR, s: "FWHM Min.", l: "FWHM Min.", p: "fwhmMinorAxis", scale: "unit", unit: "unit", stats: true },
            { tag: "e2maj", at: BeamDataModel.INDEX_1E2_MAJOR, s: "1/e² Maj.", l: "1/e² Maj.", p: "e2MajorAxis", scale: "unit", unit: "unit", stats: true },
            { tag: "e2min", at: BeamDataModel.INDEX_1E2_MINOR, s: "1/e² Min.", l: "1/e² Min.", p: "e2MinorAxis", scale: "unit", unit: "unit", stats: true },
            { tag: "ellipse", at: BeamDataModel.INDEX_ELLIPSE, s: "Ellipse", l: "Ellipse", p: "ellipse", scale: "ellipse", unit: "ellipse", stats: true },
            { tag: "ell", at: BeamDataModel.INDEX_ELLIPTICITY, s: "Ell.", l: "Ellipticity", p: "ellipticity", scale: "none", unit: "none", stats: true },
            { tag: "ecc", at: BeamDataModel.INDEX_ECCENTRICITY, s: "Ecc.", l: "Eccentricity", p: "eccentricity", scale: "none", unit: "none", stats: true },
            { tag: "power", at: BeamDataModel.INDEX_POWER, s: "Power", l: "Power", p: "power", scale: "none", unit: "none", stats: true },
            { tag: "maxpd", at: BeamDataModel.INDEX_MAX_POWER_DENSITY, s: "Max Pd.", l: "Max Power Density", p: "maxPowerDensity", scale: "none", unit: "none", stats: true },
            { tag: "irrad", at: BeamDataModel.INDEX_CLIP_LEVEL_IRRADIATION_AREA, s: "IrradArea", l: "Clip.Irradiation Area", p: "clipLevelIrradiationArea", scale: "area", unit: "area", stats: true },
            { tag: "avepd", at: BeamDataModel.INDEX_CLIP_LEVEL_AVERAGE_POWER_DENSITY, s: "Ave Pd.", l: "Clip.Average Power Density", p: "clipLevelAveragePowerDensity", scale: "none", unit: "none", stats: true },
            { tag: "flat", at: BeamDataModel.INDEX_FLATNESS, s: "Flatness", l: "Flatness", p: "flatness", scale: "none", unit: "none", stats: true },
            { tag: "unif", at: BeamDataModel.INDEX_UNIFORMITY, s: "Uniform", l: "Uniform", p: "beamUniformity", scale: "none", unit: "none", stats: true },
            { tag: "plateau", at: BeamDataModel.INDEX_PLATEAU_UNIFORMITY, s: "Plateau", l: "Plateau Uniformity", p: "plateauUniformity", scale: "none", unit: "none", stats: true },
            { tag: "csa", at: BeamDataModel.INDEX_CROSS_SECTIONAL_AREA, s: "CSA", l: "Cross Sectional Area", p: "crossSectionalArea", scale: "area", unit: "area", stats: true },
            { tag: "peak", at: BeamDataModel.INDEX_PEAK, s: "Peak", l: "Peak", p: "peak", scale: "none", unit: "none", stats: true },
            { tag: "peakCount", at: BeamDataModel.INDEX_PEAK_COUNT, s: "Peak Count", l: "Peak Count", p: "peakCount", scale: "raw", unit: "none", stats: true },
            { tag: "px", at: BeamDataModel.INDEX_PEAK_X, s: "X Peak", l: "X Peak", p: "peakX", scale: "unit", unit: "unit", stats: true },
            { tag: "py", at: BeamDataModel.INDEX_PEAK_Y, s: "Y Peak", l: "Y Peak", p: "peakY", scale: "unit", unit: "unit", stats: true },
            { tag: "pex", at: BeamDataModel.INDEX_PEAK_ERROR_X, s: "X Peak Err.", l: "X Peak Err.", p: "peakErrorX", scale: "unit", unit: "error", stats: true },
            { tag: "pey", at: BeamDataModel.INDEX_PEAK_ERROR_Y, s: "Y Peak Err.", l: "Y Peak Err.", p: "peakErrorY", scale: "unit", unit: "error", stats: true },
            { tag: "edge", at: BeamDataModel.INDEX_EDGE_STEEPNESS, s: "Edge Stp.", l: "Edge Steepness", p: "edgeSteepness", scale: "none", unit: "none", stats: true }
        ]
    }
    function test_sheet_rows(row) {
        compare(MeasureViews.sheetRows.length, 32)
        var got = MeasureViews.sheetRows[row.at]
        compare(MeasureViews.sheetName(row.at, 13 * 10, 10), row.s)
        compare(MeasureViews.sheetName(row.at, 14 * 10, 10), row.l)
        compare(got.property, row.p)
        compare(got.scale, row.scale)
        compare(got.unit, row.unit)
        compare(got.stats, row.stats)
    }

    function test_sheet_values() {
        var model = { clipLevel: 0.135, clipLevelIrradiationArea: 12.344, clipLevelIrradiationAreaMean: 2,
                      clipLevelIrradiationAreaStdev: 0.5, peakCount: 3.14159, ellipse: 1, errorX: 1.005,
                      power: 1234.5678, ipX: 3 }
        var scales = { unit: 2.5, error: 4, ellipse: MeasureViews.kRadianToDegree }
        var texts = { unit: "𝜇𝑚", error: "e", ellipse: "°" }
        compare(MeasureViews.sheetCurrent(BeamDataModel.INDEX_CLIP_LEVEL, model, scales), 13.5)
        compare(MeasureViews.sheetStatistic(BeamDataModel.INDEX_CLIP_LEVEL, model, scales, "Mean"), "")
        // an area in pixels²: the length scale squared (12.344 × 2.5²)
        compare(MeasureViews.sheetCurrent(BeamDataModel.INDEX_CLIP_LEVEL_IRRADIATION_AREA, model, scales), 77.15)
        compare(MeasureViews.sheetStatistic(BeamDataModel.INDEX_CLIP_LEVEL_IRRADIATION_AREA, model, scales, "Mean"), 12.5)
        compare(MeasureViews.sheetStatistic(BeamDataModel.INDEX_CLIP_LEVEL_IRRADIATION_AREA, model, scales, "Stdev"), 3.13)
        compare(MeasureViews.sheetUnit(BeamDataModel.INDEX_CLIP_LEVEL_IRRADIATION_AREA, texts), "𝜇𝑚²")
        compare(MeasureViews.sheetCurrent(BeamDataModel.INDEX_PEAK_COUNT, model, scales), 3.14159)
        compare(MeasureViews.sheetCurrent(BeamDataModel.INDEX_ELLIPSE, model, scales), 57.3)
        // In radians to four decimals (two would step by 0.6°).
        var radians = { unit: 1, error: 1, ellipse: 1 }
        compare(MeasureViews.sheetCurrent(BeamDataModel.INDEX_ELLIPSE, { ellipse: 0.5235988 }, radians), 0.5236)
        compare(MeasureViews.sheetStatistic(BeamDataModel.INDEX_ELLIPSE, { ellipseMean: -0.0123456 }, radians, "Mean"),
                -0.0123)
        compare(MeasureViews.sheetCurrent(BeamDataModel.INDEX_ERROR_X, model, scales), 4.02)
        compare(MeasureViews.sheetCurrent(BeamDataModel.INDEX_POWER, model, scales), 1234.57)
        compare(MeasureViews.sheetUnit(BeamDataModel.INDEX_POWER, texts), "")
        compare(MeasureViews.sheetUnit(BeamDataModel.INDEX_PEAK_ERROR_X, texts), "e")
    }

    function test_sheet_order() {
        var fallback = MeasureViews.sheetOrder([{ index: 3, expand: true }], 32)
        compare(fallback.length, 32)
        for (var i = 0; i < 32; ++i) {
            compare(fallback[i].index, i)
            compare(fallback[i].expand, false)
        }
        compare(MeasureViews.sheetOrder(undefined, 2).length, 2)
        var kept = MeasureViews.sheetOrder([{ index: "1", expand: "true" }, { index: 0, expand: false }], 2)
        compare(kept[0].index, 1)
        compare(kept[0].expand, true)
        compare(kept[1].index, 0)
        compare(kept[1].expand, false)
    }

    function test_graph_entries() {
        var all = MeasureViews.graphEntries(false)
        compare(all.length, 27)
        compare(all[0].text, "Centroid X")
        compare(all[0].value, BeamDataModel.INDEX_CENTROID_X)
        compare(all[26].text, "Edge Steepness")
        compare(all[26].value, BeamDataModel.INDEX_EDGE_STEEPNESS)
        var peakOnly = MeasureViews.graphEntries(true)
        compare(peakOnly.length, 1)
        compare(peakOnly[0].value, BeamDataModel.INDEX_PEAK)
        compare(peakOnly[0].text, "Peak")
        compare(MeasureViews.kPeakIndex, BeamDataModel.INDEX_PEAK)
    }

    function test_graph_units_data() {
        return [
            { tag: "length px", at: BeamDataModel.INDEX_DIAMETER, real: false, deg: false, scale: 1.0, metric: " 𝑝𝑥𝑙" },
            { tag: "length um", at: BeamDataModel.INDEX_DIAMETER, real: true, deg: false, scale: 7.5, metric: " 𝜇𝑚" },
            { tag: "area um", at: BeamDataModel.INDEX_CROSS_SECTIONAL_AREA, real: true, deg: false, scale: 56.25, metric: " 𝜇𝑚²" },
            { tag: "area px", at: BeamDataModel.INDEX_CLIP_LEVEL_IRRADIATION_AREA, real: false, deg: false, scale: 1.0, metric: " 𝑝𝑥𝑙²" },
            { tag: "irradiation um", at: BeamDataModel.INDEX_CLIP_LEVEL_IRRADIATION_AREA, real: true, deg: false, scale: 56.25, metric: " 𝜇𝑚²" },
            { tag: "angle rad", at: BeamDataModel.INDEX_ELLIPSE, real: true, deg: false, scale: 1.0, metric: "𝑟𝑎𝑑" },
            { tag: "angle deg", at: BeamDataModel.INDEX_ELLIPSE, real: false, deg: true, scale: 57.295779513082321, metric: "°" },
            { tag: "plain", at: BeamDataModel.INDEX_POWER, real: true, deg: true, scale: 1.0, metric: "" }
        ]
    }
    function test_graph_units(row) {
        var unit = MeasureViews.graphUnit(row.at, row.real, 7.5, row.deg)
        compare(unit.scale, row.scale)
        compare(unit.metric, row.metric)
    }

    function test_graph_unchanged_and_current() {
        compare(MeasureViews.graphUnit(BeamDataModel.INDEX_CLIP_LEVEL, true, 2, true), null)
        compare(MeasureViews.graphUnit(BeamDataModel.INDEX_TARGET_POSITION_X, true, 2, true), null)
        compare(MeasureViews.graphCurrent(BeamDataModel.INDEX_CLIP_LEVEL, { clipLevel: 0.5 }), -1)
        compare(MeasureViews.graphCurrent(BeamDataModel.INDEX_UNIFORMITY, { beamUniformity: 0.25 }), 0.25)
    }

    function test_graph_labels() {
        compare(MeasureViews.graphLabels(10, 20, 1), [20, 17.5, 15, 12.5, 10])
        compare(MeasureViews.graphLabels(0, 1, 3.333), [3.33, 2.5, 1.67, 0.83, 0])
    }

    function test_error_labels() {
        compare(MeasureViews.errorLabels(MeasureViews.kErrorAbsolute, 3, 1), ["+3", "0", "+3"])
        compare(MeasureViews.errorLabels(MeasureViews.kErrorSignedOneAxis, 3, 2),
                ["+6", "+4", "+2", "0", "-2", "-4", "-6"])
        compare(MeasureViews.errorLabels(MeasureViews.kErrorSignedOneAxis, 1, 1),
                ["+1", "+0.67", "+0.33", "0", "-0.33", "-0.67", "-1"])
        compare(MeasureViews.errorLabels(MeasureViews.kErrorSignedTwoAxes, 1.234, 1),
                ["+1.23", "𝑑𝑥 0", "-1.23", "", "+1.23", "𝑑𝑦 0", "-1.23"])
    }

    function test_zoomed() {
        verify(!MeasureViews.zoomed(0, 0, 100, 80, 100, 80))
        verify(MeasureViews.zoomed(1, 0, 99, 80, 100, 80))
        verify(MeasureViews.zoomed(0, 0, 50, 40, 100, 80))
        compare(MeasureViews.legends.length, 8)
        compare(MeasureViews.legends[2], "qrc:/assets/colormap_turbo.jpg")
    }
}
