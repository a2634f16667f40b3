.pragma library

// The length and angle units of the views, from the unit settings.
function beamUnitScale(realMetric, physicalPixelSize, binning, pixelScale) {
    return realMetric ? physicalPixelSize * binning * pixelScale : 1.0
}
function unitString(realMetric) { return realMetric ? "𝜇𝑚" : "𝑝𝑥𝑙" }
function ellipseScale(toDegree) { return toDegree ? 57.295779513082321 : 1.0 }
function ellipseString(toDegree) { return toDegree ? "°" : "𝑟𝑎𝑑" }
