// The arithmetic of the ROI and binning window and of the device page's
// sensor lines, apart from the items so tables can test it.
//
// Frames: the camera's ROI is an offset from the top-left corner of the
// binned sensor, y downwards; the pending ROI of the ROI window is a centre
// in a Cartesian frame whose origin is the centre of the binned sensor,
// x to the right and y upwards. Every size here is in binned pixels.
.pragma library

// An integer quotient towards zero, as the camera's integer sizes divide.
function half(v) {
    return Math.trunc(v / 2)
}

function positiveOr1(v) {
    return v > 0 ? v : 1
}

// The limits of the pending ROI for a camera (an object with the camera's
// property names): sizes, centre ranges and the four steps.
function limits(camera) {
    var binning = positiveOr1(camera.binning)
    var widthMax = camera.sensorWidth > 0 ? Math.trunc(camera.sensorWidth / binning) : 1
    var heightMax = camera.sensorHeight > 0 ? Math.trunc(camera.sensorHeight / binning) : 1
    return {
        widthMax: widthMax,
        heightMax: heightMax,
        widthMin: positiveOr1(camera.roiWidthMin),
        heightMin: positiveOr1(camera.roiHeightMin),
        xMin: -half(widthMax),
        xMax: half(widthMax),
        yMin: -half(heightMax),
        yMax: half(heightMax),
        xStep: positiveOr1(camera.roiOffsetXIncrement),
        yStep: positiveOr1(camera.roiOffsetYIncrement),
        widthStep: positiveOr1(camera.roiWidthIncrement),
        heightStep: positiveOr1(camera.roiHeightIncrement)
    }
}

// The centre of a camera ROI in the Cartesian frame of a binned sensor of
// widthMax x heightMax.
function centreOf(offsetX, offsetY, width, height, widthMax, heightMax) {
    return {
        x: offsetX - half(widthMax) + half(width),
        y: heightMax - offsetY - half(heightMax) - half(height)
    }
}

// The camera offsets of a pending centre and size: the inverse of centreOf.
function offsetsOf(x, y, width, height, widthMax, heightMax) {
    return {
        x: x + half(widthMax) - half(width),
        y: heightMax - y - half(heightMax) - half(height)
    }
}

function clamp(v, lo, hi) {
    return Math.min(Math.max(v, lo), hi)
}

// Snaps v into [lo, hi] on the grid lo + k * inc; halves round up.
function snap(v, lo, hi, inc) {
    var c = clamp(v, lo, hi)
    if (inc > 1)
        c = clamp(lo + Math.floor((c - lo) / inc + 0.5) * inc, lo, hi)
    return c
}

// The pending centre X or Y for a wanted value: the ROI of `size` stays on
// the sensor, on the offset grid.
function snapCentre(v, size, min, max, step) {
    return snap(v, min + half(size), max - half(size), step)
}

// A pending ROI (x, y, width, height) after asking for `width` (or height,
// with the Y limits): the size snapped, then the centre re-snapped into the
// range the new size allows.
function resize(roi, width, height, lim) {
    var w = snap(width, lim.widthMin, lim.widthMax, lim.widthStep)
    var h = snap(height, lim.heightMin, lim.heightMax, lim.heightStep)
    return {
        x: snapCentre(roi.x, w, lim.xMin, lim.xMax, lim.xStep),
        y: snapCentre(roi.y, h, lim.yMin, lim.yMax, lim.yStep),
        width: w,
        height: h
    }
}

// Whole steps taken out of a drag accumulator: to the nearest step at 0 or
// above, towards zero below it (so -1.5 steps make one, +1.5 make two).
function dragSteps(accumulator, step) {
    var s = Math.max(1, step)
    var q = accumulator / s
    return q >= 0 ? Math.round(q) : Math.ceil(q)
}

// Wheel ticks, signed: the angle delta, else the pixel delta; 0 when both
// are 0; at least one tick of 120 eighths of a degree otherwise.
function wheelTicks(angleDelta, pixelDelta) {
    var delta = angleDelta !== 0 ? angleDelta : pixelDelta
    if (delta === 0)
        return 0
    return Math.sign(delta) * Math.max(1, Math.round(Math.abs(delta) / 120))
}

function round2(v) {
    return Math.round(v * 100) / 100
}

// The binning combo box entry of binning b.
function binningEntry(b, physicalPixelSize) {
    return b + "x" + b + " (Pixel Size: " + round2(physicalPixelSize * b) + "𝜇𝑚)"
}

// The device page's status line.
function sensorStatusLine(camera) {
    if (!camera.connected)
        return "Sensor Status: N/A"
    var b = positiveOr1(camera.binning)
    return "Sensor Status: " + round2(camera.sensorWidth / b) + " x " + round2(camera.sensorHeight / b)
        + "  |  " + round2(camera.physicalPixelSize * b) + "𝜇𝑚/𝑝𝑥𝑙"
        + "  |  Binning: " + (b === 1 ? "1x1 (Off)" : b + "x" + b)
}

// The device page's ROI line.
function roiLine(camera) {
    var b = positiveOr1(camera.binning)
    var c = centreOf(camera.roiOffsetX, camera.roiOffsetY, camera.roiWidth, camera.roiHeight,
                     camera.sensorWidth / b, camera.sensorHeight / b)
    return "ROI Position: (" + c.x + "," + c.y + ")" + "  |  ROI Size: " + camera.roiWidth + " x " + camera.roiHeight
}
