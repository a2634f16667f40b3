// Region of interest (the grid rule), binning and its modes, pixel format, the
// centred zoom, and the sensor's size.
#include "app/camera/tavric_camera.h"

#include <QDebug>

namespace mirstad_sdk {

namespace {

using GenICam::gcstring;

// Sets the image region, binning and pixel format, and sends the values and ranges that change
// with them. A region setter clamps and snaps the request to the device's grid, writes it, reads
// the result back for its signal and then reports the range of the feature it constrains. Size and
// offset on one axis limit each other, so the order of writes decides what is accepted, and the
// centred zoom depends on that. The device's integers are 64 bits wide and are narrowed to int on
// the way in.
int Low32(int64_t value) { return static_cast<int>(value); }

// Clamps Value into [min, max] and snaps it down onto min, min + inc, ... (an
// increment of 0 or below leaves the clamp alone).
int SnapToGrid(int Value, int min, int max, int inc) {
    int v = Value < min ? min : (Value > max ? max : Value);
    if (inc > 0) {
        // With min 16, max 2000 and inc 16, a request of 1003 is 987 above min; the remainder is
        // 11, so it becomes 992. Counting from min rather than from 0 matters when min is not a
        // multiple of inc.
        v -= (v - min) % inc;
        // If min is not above max, the snapped value is already in range. Should the two arrive
        // reversed, the last check makes max win.
        if (v < min) v = min;
        if (v > max) v = max;
    }
    return v;
}

// Raises value onto the grid of step (step > 0).
int RaiseToGrid(int value, int step) {
    // With step 16, 500 leaves a remainder of 4 and becomes 512, while 512 leaves 0 and stays.
    const int rest = (value - step) % step;
    return rest != 0 ? value + step - rest : value;
}

}  // namespace

// These getters ask for the feature again on each call and keep no copy here, so a limit must be
// fetched again after a write that may move it.
int TavricCamera::GetRoiWidth() { return Low32(GetNodeValue<int64_t>("Width")); }
int TavricCamera::GetMaxRoiWidth() { return Low32(GetNodeMax<int64_t>("Width")); }
int TavricCamera::GetMinRoiWidth() { return Low32(GetNodeMin<int64_t>("Width")); }
int TavricCamera::GetIncrementRoiWidth() { return Low32(GetNodeInc<int64_t>("Width")); }
int TavricCamera::GetRoiHeight() { return Low32(GetNodeValue<int64_t>("Height")); }
int TavricCamera::GetMaxRoiHeight() { return Low32(GetNodeMax<int64_t>("Height")); }
int TavricCamera::GetMinRoiHeight() { return Low32(GetNodeMin<int64_t>("Height")); }
int TavricCamera::GetIncrementRoiHeight() { return Low32(GetNodeInc<int64_t>("Height")); }
int TavricCamera::GetRoiOffsetX() { return Low32(GetNodeValue<int64_t>("OffsetX")); }
int TavricCamera::GetMaxRoiOffsetX() { return Low32(GetNodeMax<int64_t>("OffsetX")); }
int TavricCamera::GetIncrementRoiOffsetX() { return Low32(GetNodeInc<int64_t>("OffsetX")); }
int TavricCamera::GetMinRoiOffsetX() { return Low32(GetNodeMin<int64_t>("OffsetX")); }
int TavricCamera::GetRoiOffsetY() { return Low32(GetNodeValue<int64_t>("OffsetY")); }
int TavricCamera::GetMaxRoiOffsetY() { return Low32(GetNodeMax<int64_t>("OffsetY")); }
int TavricCamera::GetIncrementRoiOffsetY() { return Low32(GetNodeInc<int64_t>("OffsetY")); }
int TavricCamera::GetMinRoiOffsetY() { return Low32(GetNodeMin<int64_t>("OffsetY")); }
// Reads the horizontal axis alone; SetBinning writes the same number to both axes, so it stands
// for both.
int TavricCamera::GetBinning() { return Low32(GetNodeValue<int64_t>("BinningHorizontal")); }
int TavricCamera::GetMinBinning() { return Low32(GetNodeMin<int64_t>("BinningHorizontal")); }
int TavricCamera::GetMaxBinning() { return Low32(GetNodeMax<int64_t>("BinningHorizontal")); }
int TavricCamera::GetSensorWidth() { return Low32(GetNodeValue<int64_t>("SensorWidth")); }
int TavricCamera::GetSensorHeight() { return Low32(GetNodeValue<int64_t>("SensorHeight")); }
double TavricCamera::GetPhysicalPixelSize() { return GetNodeValue<double>("PhysicalPixelSize"); }

// A text other than "Average" is reported as the sum mode.
TavricCamera::BinningMode TavricCamera::GetBinningModeX() {
    return GetNodeValue<gcstring>("BinningHorizontalMode") == "Average" ? BINNINGMODE_AVERAGE : BINNINGMODE_SUM;
}

TavricCamera::BinningMode TavricCamera::GetBinningModeY() {
    return GetNodeValue<gcstring>("BinningVerticalMode") == "Average" ? BINNINGMODE_AVERAGE : BINNINGMODE_SUM;
}

// A text other than "Mono8" is reported as the 12-bit format.
TavricCamera::PixelFormat TavricCamera::GetPixelFormat() {
    return GetNodeValue<gcstring>("PixelFormat") == "Mono8" ? PIXELFORMAT_MONO8 : PIXELFORMAT_MONO12;
}

// Called after changes that can move the rate limits, such as size, binning, pixel format or
// exposure. It goes through the two getters so that the PTP choice of the lower limit applies.
void TavricCamera::EmitFpsRange() {
    const double min = GetMinFrameRate();
    const double max = GetMaxFrameRate();
    emit fpsRangeChanged(min, max);
}

// Shared by the four region setters. The limits are read at the time of the call, so they reflect
// earlier writes to the other feature on the same axis. A request off the grid is adjusted and
// logged, not refused; setter serves only as the name in that log line.
void TavricCamera::SetRegionValue(const char* setter, const std::string& feature, int Value) {
    const int min = Low32(GetNodeMin<int64_t>(feature));
    const int max = Low32(GetNodeMax<int64_t>(feature));
    const int inc = Low32(GetNodeInc<int64_t>(feature));
    const int v = SnapToGrid(Value, min, max, inc);
    if (v != Value)
        qDebug() << (std::string(" TavricCamera::") + setter + " value clipped from ").c_str() << Value << " to " << v;
    SetNodeValue<int64_t>(feature, v);
}

// Each range signal reads the maximum before the minimum.
#define TAVRIC_EMIT_RANGE(signal, feature)                        \
    do {                                                          \
        const int rangeMax = Low32(GetNodeMax<int64_t>(feature)); \
        const int rangeMin = Low32(GetNodeMin<int64_t>(feature)); \
        emit signal(rangeMin, rangeMax);                          \
    } while (0)

// Reports the width read back, which may differ from the request after snapping. A wider region
// leaves less room to move, so the offset range is sent again, and the frame rate range follows.
void TavricCamera::SetWidth(int Value) {
    SetRegionValue("SetWidth", "Width", Value);
    emit roiWidthChanged(GetRoiWidth());
    TAVRIC_EMIT_RANGE(roiOffsetXRangeChanged, "OffsetX");
    EmitFpsRange();
}

void TavricCamera::SetHeight(int Value) {
    SetRegionValue("SetHeight", "Height", Value);
    emit roiHeightChanged(GetRoiHeight());
    TAVRIC_EMIT_RANGE(roiOffsetYRangeChanged, "OffsetY");
    EmitFpsRange();
}

// The offset takes its share of the sensor from the width, so the width range is sent again after
// the write.
void TavricCamera::SetOffsetX(int Value) {
    SetRegionValue("SetOffsetX", "OffsetX", Value);
    emit roiOffsetXChanged(GetRoiOffsetX());
    TAVRIC_EMIT_RANGE(roiWidthRangeChanged, "Width");
}

void TavricCamera::SetOffsetY(int Value) {
    // The same rule as for X: raising this offset lowers the largest height that fits.
    SetRegionValue("SetOffsetY", "OffsetY", Value);
    emit roiOffsetYChanged(GetRoiOffsetY());
    TAVRIC_EMIT_RANGE(roiHeightRangeChanged, "Height");
}

void TavricCamera::SetBinning(int Value) {
    const int min = GetMinBinning();
    const int max = GetMaxBinning();
    // Clamped to the horizontal limits, and that one number is then written to both axes.
    const int value = Value < min ? min : (Value > max ? max : Value);
    SetNodeValue<int64_t>("BinningHorizontal", value);
    SetNodeValue<int64_t>("BinningVertical", value);
    const int horizontal = GetBinning();
    const int vertical = Low32(GetNodeValue<int64_t>("BinningVertical"));
    // A mismatch is logged and the signals still go out; binningChanged then carries the
    // horizontal value.
    if (horizontal != vertical)
        qCritical().noquote() << "Camera internal error: Horizontal and vertical binning values are different.";
    // Binning changes the size of the image in pixels, so the whole region is reported again. Each
    // range goes out before its value, so a listener that limits the value by the range has the
    // new limits first.
    TAVRIC_EMIT_RANGE(roiOffsetXRangeChanged, "OffsetX");
    emit roiOffsetXChanged(GetRoiOffsetX());
    TAVRIC_EMIT_RANGE(roiOffsetYRangeChanged, "OffsetY");
    emit roiOffsetYChanged(GetRoiOffsetY());
    TAVRIC_EMIT_RANGE(roiWidthRangeChanged, "Width");
    emit roiWidthChanged(GetRoiWidth());
    TAVRIC_EMIT_RANGE(roiHeightRangeChanged, "Height");
    emit roiHeightChanged(GetRoiHeight());
    EmitFpsRange();
    emit fpsChanged(GetFrameRate());
    emit binningChanged(horizontal);
}

#undef TAVRIC_EMIT_RANGE

void TavricCamera::SetBinningModeX(BinningMode mode) {
    // Another mode value is not written, but the signal still goes out with the mode read back, so
    // a listener returns to the real state.
    if (mode == BINNINGMODE_SUM || mode == BINNINGMODE_AVERAGE)
        SetNodeValue<gcstring>("BinningHorizontalMode", mode == BINNINGMODE_SUM ? "Sum" : "Average");
    emit binningModeXChanged(GetBinningModeX());
}

void TavricCamera::SetBinningModeY(BinningMode mode) {
    if (mode == BINNINGMODE_SUM || mode == BINNINGMODE_AVERAGE)
        SetNodeValue<gcstring>("BinningVerticalMode", mode == BINNINGMODE_SUM ? "Sum" : "Average");
    emit binningModeYChanged(GetBinningModeY());
}

void TavricCamera::SetPixelFormat(PixelFormat format) {
    // The format determines the size of each frame's data, so it must not change while frames are
    // being received.
    if (isRunning()) {
        qCritical().noquote() << "Cannot change pixel format in streaming mode.";
        return;
    }
    if (format == PIXELFORMAT_MONO8 || format == PIXELFORMAT_MONO12)
        SetNodeValue<gcstring>("PixelFormat", format == PIXELFORMAT_MONO8 ? "Mono8" : "Mono12");
    emit pixelFormatChanged(GetPixelFormat());
    // The bytes per pixel affect how many frames fit through the link, so the rate limits are read
    // again.
    EmitFpsRange();
}

// The height is narrowed like the width, so the region is centred on both axes.
// The grid divides by both minimum sizes; when either reads 0 or less (no camera)
// the zoom does nothing.
void TavricCamera::ZoomRoi(int zoom_factor) {
    // Factor 1 gives the full area. This check and the next come before the stream is stopped, so
    // returning here leaves it running.
    if (zoom_factor < 1) return;
    if (GetMinRoiWidth() <= 0 || GetMinRoiHeight() <= 0) return;
    const bool wasStreaming = streaming;
    if (wasStreaming) {
        SetStreaming(false);
        // Waits until the acquisition has ended, because the region must not be resized under a
        // running stream.
        wait();
    }
    // Offsets go to 0 first: a remaining offset lowers the maximum width and height, and the zoom
    // would be computed from too small an area.
    SetOffsetX(0);
    SetOffsetY(0);
    int w = static_cast<int>(GetMaxRoiWidth() * (1.0 / zoom_factor));
    int h = static_cast<int>(GetMaxRoiHeight() * (1.0 / zoom_factor));
    const int mw = GetMinRoiWidth();
    const int mh = GetMinRoiHeight();
    // The minimums were read again after the stop. If one is no longer positive the divisions are
    // skipped, but the stream is still restarted below.
    if (mw > 0 && mh > 0) {
        // With a maximum of 4096, a minimum of 16 and factor 7, 585 is raised to 592. The centred
        // offset is (4096 - 592) / 2 = 1752, trimmed to 1744 so that it is a multiple of 16.
        w = RaiseToGrid(w, mw);
        h = RaiseToGrid(h, mh);
        const int ox = (GetMaxRoiWidth() - w) / 2;
        const int oy = (GetMaxRoiHeight() - h) / 2;
        // Sizes are written before offsets, because at full size there is no room to move and the
        // offsets would be clamped back towards 0.
        SetWidth(w);
        SetHeight(h);
        SetOffsetX(ox - ox % mw);
        SetOffsetY(oy - oy % mh);
    }
    if (wasStreaming) SetStreaming(true);
}

}  // namespace mirstad_sdk
