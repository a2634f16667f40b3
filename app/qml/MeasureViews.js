.pragma library

// What the measurement views show of a result: the data sheet's rows, the data
// graph's metrics with their unit classes, the read-outs' rounding and the
// graphs' left labels. Row i and metric i belong to BeamDataModel's data index i.

// A shown number: two decimals, half away from zero as Math.round does.
function round2(value) {
    return Math.round(value * 100) / 100
}

// An angle: two decimals in degrees (scale above 1), four in radians, where
// two would be a step of 0.6°.
function roundAngle(value, scale) {
    var v = value * scale
    return scale > 1 ? round2(v) : Math.round(v * 10000) / 10000
}

// Data sheet rows. `scale`: "unit", "error", "ellipse" (the sheet's three
// factors), "area" (the unit factor squared: pixels² to µm²), "percent"
// (× 100, not rounded), "raw" (as it is) or "none".
// `unit`: "unit", "error", "ellipse", "area" (unit + "²") or "none".
// `stats`: the row has Mean and Stdev properties.
var sheetRows = [
    { shortName: "Clip-level", longName: "Clip-level", property: "clipLevel", scale: "percent", stats: false, unit: "none" },
    { shortName: "X Target", longName: "X Target", property: "ipX", scale: "unit", stats: false, unit: "unit" },
    { shortName: "Y Target", longName: "Y Target", property: "ipY", scale: "unit", stats: false, unit: "unit" },
    { shortName: "X Centroid", longName: "X Centroid", property: "centroidX", scale: "unit", stats: true, unit: "unit" },
    { shortName: "Y Centroid", longName: "Y Centroid", property: "centroidY", scale: "unit", stats: true, unit: "unit" },
    { shortName: "X Error", longName: "X Error", property: "errorX", scale: "error", stats: true, unit: "error" },
    { shortName: "Y Error", longName: "Y Error", property: "errorY", scale: "error", stats: true, unit: "error" },
    { shortName: "Diameter", longName: "Diameter", property: "diameter", scale: "unit", stats: true, unit: "unit" },
    { shortName: "D4σ Maj.", longName: "D4σ Maj.", property: "widthMajorAxis", scale: "unit", stats: true, unit: "unit" },
    { shortName: "D4σ Min.", longName: "D4σ Min.", property: "widthMinorAxis", scale: "unit", stats: true, unit: "unit" },
    { shortName: "FWHM Maj.", longName: "FWHM Maj.", property: "fwhmMajorAxis", scale: "unit", stats: true, unit: "unit" },
    { shortName: "FWHM Min.", longName: "FWHM Min.", property: "fwhmMinorAxis", scale: "unit", stats: true, unit: "unit" },
    { shortName: "1/e² Maj.", longName: "1/e² Maj.", property: "e2MajorAxis", scale: "unit", stats: true, unit: "unit" },
    { shortName: "1/e² Min.", longName: "1/e² Min.", property: "e2MinorAxis", scale: "unit", stats: true, unit: "unit" },
    { shortName: "Ellipse", longName: "Ellipse", property: "ellipse", scale: "ellipse", stats: true, unit: "ellipse" },
    { shortName: "Ell.", longName: "Ellipticity", property: "ellipticity", scale: "none", stats: true, unit: "none" },
    { shortName: "Ecc.", longName: "Eccentricity", property: "eccentricity", scale: "none", stats: true, unit: "none" },
    { shortName: "Power", longName: "Power", property: "power", scale: "none", stats: true, unit: "none" },
    { shortName: "Max Pd.", longName: "Max Power Density", property: "maxPowerDensity", scale: "none", stats: true, unit: "none" },
    { shortName: "IrradArea", longName: "Clip.Irradiation Area", property: "clipLevelIrradiationArea", scale: "area", stats: true, unit: "area" },
    { shortName: "Ave Pd.", longName: "Clip.Average Power Density", property: "clipLevelAveragePowerDensity", scale: "none", stats: true, unit: "none" },
    { shortName: "Flatness", longName: "Flatness", property: "flatness", scale: "none", stats: true, unit: "none" },
    { shortName: "Uniform", longName: "Uniform", property: "beamUniformity", scale: "none", stats: true, unit: "none" },
    { shortName: "Plateau", longName: "Plateau Uniformity", property: "plateauUniformity", scale: "none", stats: true, unit: "none" },
    { shortName: "CSA", longName: "Cross Sectional Area", property: "crossSectionalArea", scale: "area", stats: true, unit: "area" },
    { shortName: "Peak", longName: "Peak", property: "peak", scale: "none", stats: true, unit: "none" },
    { shortName: "Peak Count", longName: "Peak Count", property: "peakCount", scale: "raw", stats: true, unit: "none" },
    { shortName: "X Peak", longName: "X Peak", property: "peakX", scale: "unit", stats: true, unit: "unit" },
    { shortName: "Y Peak", longName: "Y Peak", property: "peakY", scale: "unit", stats: true, unit: "unit" },
    { shortName: "X Peak Err.", longName: "X Peak Err.", property: "peakErrorX", scale: "unit", stats: true, unit: "error" },
    { shortName: "Y Peak Err.", longName: "Y Peak Err.", property: "peakErrorY", scale: "unit", stats: true, unit: "error" },
    { shortName: "Edge Stp.", longName: "Edge Steepness", property: "edgeSteepness", scale: "none", stats: true, unit: "none" }
]

// The name column shows long names from 14 font pixel sizes of width on.
function sheetName(dataIndex, nameWidth, fontPixelSize) {
    var row = sheetRows[dataIndex]
    return nameWidth < 14 * fontPixelSize ? row.shortName : row.longName
}

// `scales`: {unit, error, ellipse}. The current value of the current column.
function sheetCurrent(dataIndex, model, scales) {
    var row = sheetRows[dataIndex]
    var v = model[row.property]
    switch (row.scale) {
    case "percent": return v * 100
    case "raw": return v
    case "unit": return round2(v * scales.unit)
    case "area": return round2(v * scales.unit * scales.unit)
    case "error": return round2(v * scales.error)
    case "ellipse": return roundAngle(v, scales.ellipse)
    default: return round2(v)
    }
}

// `suffix` "Mean" or "Stdev": "" for a row without statistics.
function sheetStatistic(dataIndex, model, scales, suffix) {
    var row = sheetRows[dataIndex]
    if (!row.stats)
        return ""
    var v = model[row.property + suffix]
    switch (row.scale) {
    case "unit": return round2(v * scales.unit)
    case "area": return round2(v * scales.unit * scales.unit)
    case "error": return round2(v * scales.error)
    case "ellipse": return roundAngle(v, scales.ellipse)
    default: return round2(v)
    }
}

// `texts`: {unit, error, ellipse}.
function sheetUnit(dataIndex, texts) {
    switch (sheetRows[dataIndex].unit) {
    case "unit": return texts.unit
    case "error": return texts.error
    case "ellipse": return texts.ellipse
    case "area": return texts.unit + "²"
    default: return ""
    }
}

// The stored row order when it fits `count`, else one row per index in order.
function sheetOrder(stored, count) {
    if (stored === undefined || stored === null || stored.length !== count) {
        var order = []
        for (var i = 0; i < count; ++i)
            order.push({ index: i, expand: false })
        return order
    }
    var kept = []
    for (var j = 0; j < stored.length; ++j)
        kept.push({ index: Number(stored[j].index), expand: stored[j].expand === true || stored[j].expand === "true" })
    return kept
}

// Data graph metrics: selector text ("" when not offered), unit class
// ("length", "area", "angle", "plain", "unchanged") and the current-value property.
var graphMetrics = [
    { text: "", unitClass: "unchanged", property: "" },
    { text: "", unitClass: "unchanged", property: "ipX" },
    { text: "", unitClass: "unchanged", property: "ipY" },
    { text: "Centroid X", unitClass: "length", property: "centroidX" },
    { text: "Centroid Y", unitClass: "length", property: "centroidY" },
    { text: "", unitClass: "length", property: "errorX" },
    { text: "", unitClass: "length", property: "errorY" },
    { text: "Diameter", unitClass: "length", property: "diameter" },
    { text: "D4Sig (Major-axis)", unitClass: "length", property: "widthMajorAxis" },
    { text: "D4Sig (Minor-axis)", unitClass: "length", property: "widthMinorAxis" },
    { text: "FWHM (Major-axis)", unitClass: "length", property: "fwhmMajorAxis" },
    { text: "FWHM (Minor-axis)", unitClass: "length", property: "fwhmMinorAxis" },
    { text: "1/e² (Major-axis)", unitClass: "length", property: "e2MajorAxis" },
    { text: "1/e² (Minor-axis)", unitClass: "length", property: "e2MinorAxis" },
    { text: "Ellipse", unitClass: "angle", property: "ellipse" },
    { text: "Ellipticity", unitClass: "plain", property: "ellipticity" },
    { text: "Eccentricity", unitClass: "plain", property: "eccentricity" },
    { text: "Power", unitClass: "plain", property: "power" },
    { text: "Max Power Density", unitClass: "plain", property: "maxPowerDensity" },
    { text: "Clip. Irradiation Area", unitClass: "area", property: "clipLevelIrradiationArea" },
    { text: "Clip. Aver Power Density", unitClass: "plain", property: "clipLevelAveragePowerDensity" },
    { text: "Flatness", unitClass: "plain", property: "flatness" },
    { text: "Uniformity", unitClass: "plain", property: "beamUniformity" },
    { text: "Plateau Uniformity", unitClass: "plain", property: "plateauUniformity" },
    { text: "Cross Sectional Area", unitClass: "area", property: "crossSectionalArea" },
    { text: "Peak", unitClass: "plain", property: "peak" },
    { text: "Peak Count", unitClass: "plain", property: "peakCount" },
    { text: "Peak X", unitClass: "length", property: "peakX" },
    { text: "Peak Y", unitClass: "length", property: "peakY" },
    { text: "Peak Error X", unitClass: "length", property: "peakErrorX" },
    { text: "Peak Error Y", unitClass: "length", property: "peakErrorY" },
    { text: "Edge Steepness", unitClass: "plain", property: "edgeSteepness" }
]

var kPeakIndex = 25
var kRadianToDegree = 57.295779513082321

// The selector's entries {value, text}: every offered metric, or only "Peak"
// while the profiler measures first-order moments only.
function graphEntries(firstOrderMomentOnly) {
    if (firstOrderMomentOnly)
        return [{ value: kPeakIndex, text: graphMetrics[kPeakIndex].text }]
    var entries = []
    for (var i = 0; i < graphMetrics.length; ++i)
        if (graphMetrics[i].text !== "")
            entries.push({ value: i, text: graphMetrics[i].text })
    return entries
}

// The graph's {scale, metric} for a metric, or null when they stay unchanged.
// `lengthScale` is the micrometres per frame pixel used while `realMetric`.
function graphUnit(dataIndex, realMetric, lengthScale, toDegree) {
    var metric = graphMetrics[dataIndex]
    switch (metric === undefined ? "unchanged" : metric.unitClass) {
    case "length": return realMetric ? { scale: lengthScale, metric: " 𝜇𝑚" } : { scale: 1.0, metric: " 𝑝𝑥𝑙" }
    case "area": return realMetric ? { scale: lengthScale * lengthScale, metric: " 𝜇𝑚²" } : { scale: 1.0, metric: " 𝑝𝑥𝑙²" }
    case "angle": return toDegree ? { scale: kRadianToDegree, metric: "°" } : { scale: 1.0, metric: "𝑟𝑎𝑑" }
    case "plain": return { scale: 1.0, metric: "" }
    default: return null
    }
}

// The idle read-out: the model's current value, -1 for a metric without one.
function graphCurrent(dataIndex, model) {
    var metric = graphMetrics[dataIndex]
    if (metric === undefined || metric.property === "")
        return -1
    return model[metric.property]
}

// The five left labels, top to bottom: max, the three dashed lines, min.
function graphLabels(dataMin, dataMax, scale) {
    var span = dataMax - dataMin
    return [dataMax, dataMin + span * 0.75, dataMin + span * 0.5, dataMin + span * 0.25, dataMin].map(
        function (v) { return round2(v * scale) })
}

var kErrorAbsolute = 0
var kErrorSignedOneAxis = 1
var kErrorSignedTwoAxes = 2

// The error graph's left labels for its graph type, top to bottom; "" marks
// the line between the two axes of the two-axes layout.
function errorLabels(type, dataMax, scale) {
    var m = round2(dataMax * scale)
    var t = round2(dataMax / 3 * scale)
    var t2 = round2(dataMax / 3 * 2 * scale)
    switch (type) {
    case kErrorSignedOneAxis:
        return ["+" + m, "+" + t2, "+" + t, "0", "-" + t, "-" + t2, "-" + m]
    case kErrorSignedTwoAxes:
        return ["+" + m, "𝑑𝑥 0", "-" + m, "", "+" + m, "𝑑𝑦 0", "-" + m]
    default:
        return ["+" + m, "0", "+" + m]
    }
}

// The colour map legends by ColormapType value; "" for none.
var legends = ["", "qrc:/assets/colormap_jet.jpg", "qrc:/assets/colormap_turbo.jpg",
               "qrc:/assets/colormap_short_rainbow.png", "qrc:/assets/colormap_long_rainbow.png",
               "qrc:/assets/colormap_thermal.png", "qrc:/assets/colormap_cool_warm.png",
               "qrc:/assets/colormap_viridis.png"]

var colormapNames = ["None", "Jet", "Turbo", "Rainbow-Short", "Rainbow-Long", "Thermal", "Cool-Warm", "Viridis"]

// Whether a viewport {x, y, width, height} shows less than the whole image.
function zoomed(x, y, width, height, imageWidth, imageHeight) {
    return x > 0 || y > 0 || width !== imageWidth || height !== imageHeight
}
