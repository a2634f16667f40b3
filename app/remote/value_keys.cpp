/*
 * Binds each key, a group and an item name, to the code that reads and writes its value, so that a
 * caller can serve keys without knowing the objects behind them. The path of a write is Find for
 * the row, Resolve for its bounds, the row's write, then CheckTaken to compare what the camera
 * holds with what was sent. Comparing a value with the row's set limits is left to the caller; the
 * writers here refuse for the state of the application or camera, or for an even kernel size.
 * Image rows carry a property name and null functions, so the caller must branch on them before
 * calling read or write.
 */
#include "app/remote/value_keys.h"

#include <grpcpp/server_context.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>

#include "app/camera/tavric_camera.h"
#include "app/profiler/beam_image_profiler.h"
#include "app/remote/backend_access.h"
#include "app/remote/echoed_text.h"

namespace value_keys {
namespace {

using Kind = Limits::Kind;
using mirstad_sdk::BeamImageProfiler;
using mirstad_sdk::TavricCamera;

constexpr Limits kNone{};
// Integer bounds are stored as doubles, which hold an int exactly; the kind still tells the caller
// that they are whole numbers.
constexpr Limits Ints(int low, int high) { return {Kind::Int, double(low), double(high)}; }
constexpr Limits Reals(double low, double high) { return {Kind::Float, low, high}; }
// These three leave low and high at 0, and those zeros are not bounds: Resolve looks at the kind
// and asks the camera instead.
constexpr Limits kExposure{Kind::Exposure};
constexpr Limits kGain{Kind::Gain};
constexpr Limits kFrameRate{Kind::FrameRate};

// The three readers do no conversion: std::get throws std::bad_variant_access when the scalar
// holds another alternative, for example an int handed to a Float row. The caller must build the
// Scalar to match the row's member.
bool B(const Scalar& v) { return std::get<bool>(v); }
int I(const Scalar& v) { return std::get<int>(v); }
double D(const Scalar& v) { return std::get<double>(v); }

const grpc::Status kOk = grpc::Status::OK;

grpc::Status Precondition(const char* message) { return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, message); }

// How long a start of camera streaming is given, and how often the wait looks
// at the call's cancellation.
constexpr std::chrono::milliseconds kStreamingStartWait{3000};
// Sleeping in short steps rather than once for 3000 ms lets a cancelled call give its worker
// thread back after about 50 ms.
constexpr std::chrono::milliseconds kWaitStep{50};

// A stop returns as soon as it is requested, while a start blocks the calling thread for the wait.
// In history view both are refused, since that check comes before the value is looked at.
grpc::Status WriteStreaming(Targets& t, const Scalar& v) {
    if (t.backend.isHistoryViewMode()) return Precondition("application is viewing data log");
    if (!B(v)) {
        if (t.camera.GetIsStreaming()) t.backend.RequestStopCameraStreaming();
        return kOk;
    }
    // The start is only a request to the application, so the reply rests on the camera's own flag,
    // looked at after the wait. A camera already streaming is not asked again.
    if (!t.camera.GetIsStreaming()) t.backend.RequestStartCameraStreaming();
    // The steady clock keeps the wait's length unaffected by changes of the system time.
    const auto until = std::chrono::steady_clock::now() + kStreamingStartWait;
    while (std::chrono::steady_clock::now() < until) {
        // A null context means that there is no call to cancel, and the wait then goes on without
        // that check.
        if (t.context != nullptr && t.context->IsCancelled()) return grpc::Status::CANCELLED;
        std::this_thread::sleep_for(kWaitStep);
    }
    if (t.camera.GetIsStreaming()) return kOk;
    return Precondition(
        "undefined reason;if PTP is enabled, try again later as internal PTP settings are not complete");
}

// Codes 1 to 4 are states the client can change before it tries again, hence FAILED_PRECONDITION.
// Any other nonzero code, negative ones included, becomes INTERNAL.
grpc::Status OptimisationResult(int code) {
    switch (code) {
        case 0:
            return kOk;
        case 1:
            return Precondition("camera is not connected");
        case 2:
            return Precondition("camera is not streaming");
        case 3:
            return Precondition("other busy work is in progress");
        case 4:
            return Precondition("no beam was found in the image");
        default:
            return grpc::Status(grpc::StatusCode::INTERNAL, "internal error");
    }
}

// Stopping goes through one call shared with the gain optimisation. The autoExposure() test
// therefore matters: without it, writing false here during a gain run would stop that run.
grpc::Status WriteAutoExposure(Targets& t, const Scalar& v) {
    if (B(v)) return OptimisationResult(t.backend.StartExposureOptimized());
    if (t.backend.autoExposure()) t.backend.StopBrightnessOptimized();
    return kOk;
}

// The mirror of WriteAutoExposure: false stops the shared optimisation only while autoGain()
// reports it, so an exposure run is left alone.
grpc::Status WriteAutoGain(Targets& t, const Scalar& v) {
    if (B(v)) return OptimisationResult(t.backend.StartGainOptimized());
    if (t.backend.autoGain()) t.backend.StopBrightnessOptimized();
    return kOk;
}

// The streaming test comes first, so a write during streaming is refused even if it would not
// change the mode.
grpc::Status WriteTriggerMode(Targets& t, const Scalar& v) {
    if (t.camera.GetIsStreaming()) return Precondition("unable to change trigger mode while camera is streaming");
    if (!t.camera.SetTriggerMode(B(v))) return Precondition("the camera did not take the trigger mode");
    return kOk;
}

// The row's limits give 3 to 21 but cannot express oddness, so it is tested here: 4 % 2 is 0 and
// is refused with INVALID_ARGUMENT before the profiler is touched, while 5 passes.
grpc::Status WriteKernelSize(Targets& t, const Scalar& v) {
    if (I(v) % 2 == 0) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "the kernel size should be odd value");
    t.profiler.SetMedianFilterKernelSize(I(v));
    return kOk;
}

// A row whose write is one setter call that cannot be refused.
#define APPLY(call)                                   \
    [](Targets& t, const Scalar& v) -> grpc::Status { \
        call;                                         \
        return kOk;                                   \
    }
// The getter's return type picks the alternative of the Scalar, so it has to agree with the row's
// member: a getter returning int in a Float row would yield an int. Like APPLY, it captures
// nothing, which is what lets the lambda become a plain function pointer.
#define READ(expr) [](Targets& t) -> Scalar { return expr; }

// Fields follow KeyRow's order: group, item, member, get limits, set limits, unit, itemProperty,
// read, write. The unit is shown as text, but CheckTaken also parses its leading number as the
// step for camera rows, so a change of that text changes the tolerance.
const KeyRow kRows[] = {
    {"device", "alias", Member::String, kNone, kNone, nullptr, nullptr, READ(t.camera.GetUserName().toStdString()),
     APPLY(t.camera.SetUserName(QString::fromStdString(std::get<std::string>(v))))},
    {"device", "streaming", Member::Bool, kNone, kNone, nullptr, nullptr, READ(t.camera.GetIsStreaming()),
     WriteStreaming},
    {"device", "exposure", Member::Float, kExposure, kExposure, "0.1", nullptr, READ(t.camera.GetExposure()),
     APPLY(t.camera.SetExposure(D(v)))},
    {"device", "gain", Member::Float, kGain, kGain, "0.1", nullptr, READ(t.camera.GetGain()),
     APPLY(t.camera.SetGain(D(v)))},
    {"device", "autoExposureProcess", Member::Bool, kNone, kNone, nullptr, nullptr, READ(t.backend.autoExposure()),
     WriteAutoExposure},
    {"device", "autoGainProcess", Member::Bool, kNone, kNone, nullptr, nullptr, READ(t.backend.autoGain()),
     WriteAutoGain},
    {"device", "triggerMode", Member::Bool, kNone, kNone, nullptr, nullptr, READ(t.camera.triggerMode.load()),
     WriteTriggerMode},
    {"device", "triggerActivation", Member::Int, Reals(0, 2), Ints(0, 2), nullptr, nullptr,
     READ(t.camera.GetTriggerActivation()), APPLY(t.camera.SetTriggerActivation(I(v)))},
    {"device", "fps", Member::Float, kFrameRate, kFrameRate, "0.1", nullptr, READ(t.camera.GetFrameRate()),
     APPLY(t.camera.SetFrameRate(D(v)))},
    {"device", "strobeOutputEnabled", Member::Bool, kNone, kNone, nullptr, nullptr,
     READ(t.camera.GetOptoStrobeOutputEnabled()), APPLY(t.camera.SetOptoStrobeOutputEnabled(B(v)))},
    {"device", "vccOutputEnabled", Member::Bool, kNone, kNone, nullptr, nullptr,
     READ(t.camera.GetVoltageExternalEnabled()), APPLY(t.camera.SetVoltageExternalEnabled(B(v)))},

    {"profile", "clipLevel", Member::Float, Reals(0, 1), Reals(0, 1), "0.001", nullptr, READ(t.profiler.clipLevel()),
     APPLY(t.profiler.SetClipLevel(D(v)))},
    {"profile", "targetPointX", Member::Float, kNone, kNone, "0.1 (pxl)", nullptr, READ(t.profiler.ipX()),
     APPLY(t.profiler.SetIpX(D(v)))},
    {"profile", "targetPointY", Member::Float, kNone, kNone, "0.1 (pxl)", nullptr, READ(t.profiler.ipY()),
     APPLY(t.profiler.SetIpY(D(v)))},
    {"profile", "averageCount", Member::Int, Ints(1, 10), Ints(1, 10), "1", nullptr, READ(t.profiler.averageCount()),
     APPLY(t.profiler.SetAverageCount(I(v)))},
    {"profile", "lowpassFilterEnabled", Member::Bool, kNone, kNone, nullptr, nullptr,
     READ(t.profiler.lowpassFilterEnabled()), APPLY(t.profiler.SetLowpassFilterEnabled(B(v)))},
    {"profile", "backgroundRemovalEnabled", Member::Bool, kNone, kNone, nullptr, nullptr,
     READ(t.profiler.backgroundRemovalEnabled()), APPLY(t.profiler.SetBackgroundRemovalEnabled(B(v)))},
    {"profile", "medianFilterEnabled", Member::Bool, kNone, kNone, nullptr, nullptr,
     READ(t.profiler.medianFilterEnabled()), APPLY(t.profiler.SetMedianFilterEnabled(B(v)))},
    {"profile", "thresholdEnabled", Member::Bool, kNone, kNone, nullptr, nullptr, READ(t.profiler.thresholdEnabled()),
     APPLY(t.profiler.SetThresholdEnabled(B(v)))},
    {"profile", "backgroundRemovalOffset", Member::Float, Reals(0.001, 1), Reals(0.001, 1), "0.001", nullptr,
     READ(t.profiler.backgroundRemovalFactor()), APPLY(t.profiler.SetBackgroundRemovalFactor(D(v)))},
    {"profile", "medianFilterKernelSize", Member::Int, Ints(3, 21), Ints(3, 21), "2 (odd value)", nullptr,
     READ(t.profiler.medianFilterKernelSize()), WriteKernelSize},
    // Get reports 0 to 3 while Set takes 0 to 1, as the application's controls do.
    {"profile", "thresholdGaussianSigma", Member::Float, Reals(0, 3), Reals(0, 1), "0.1", nullptr,
     READ(t.profiler.thresholdGaussianSigma()), APPLY(t.profiler.SetThresholdGaussianSigma(D(v)))},
    {"profile", "thresholdFactor", Member::Float, Reals(0, 1), Reals(0, 1), "0.001", nullptr,
     READ(t.profiler.sensorThreshold()), APPLY(t.profiler.SetSensorThreshold(D(v)))},
    {"profile", "dataAnalysisPeriod", Member::Int, Ints(0, 6), Ints(0, 6), nullptr, nullptr,
     READ(t.backend.modelTimeRangeIndex()), APPLY(t.backend.SetModelTimeRangeIndex(I(v)))},
    {"profile", "pixelToMetric", Member::Bool, kNone, kNone, nullptr, nullptr, READ(t.backend.realMetric()),
     APPLY(t.backend.SetRealMetric(B(v)))},
    {"profile", "pixelToMetricScale", Member::Float, Reals(0, 100), Reals(0, 100), "0.000001", nullptr,
     READ(t.backend.pixelScale()), APPLY(t.backend.SetPixelScale(D(v)))},
    {"profile", "ellipseMetricToDegree", Member::Bool, kNone, kNone, nullptr, nullptr,
     READ(t.backend.ellipseMetricToDegree()), APPLY(t.backend.SetEllipseMetricToDegree(B(v)))},

    {"image", "drawCentroid", Member::Bool, kNone, kNone, nullptr, "centroidVisible", nullptr, nullptr},
    {"image", "drawTargetPoint", Member::Bool, kNone, kNone, nullptr, "ipVisible", nullptr, nullptr},
    {"image", "drawDiameter", Member::Bool, kNone, kNone, nullptr, "diameterVisible", nullptr, nullptr},
    {"image", "diameterType", Member::Int, Ints(0, 2), Ints(0, 2), nullptr, "diameterTypeIndex", nullptr, nullptr},
    {"image", "drawIntensity", Member::Bool, kNone, kNone, nullptr, "intensityVisible", nullptr, nullptr},
    {"image", "drawUnit", Member::Bool, kNone, kNone, nullptr, "pixelUnitVisible", nullptr, nullptr},
    {"image", "highlightIntensityLimits", Member::Bool, kNone, kNone, nullptr, "highlightIntensityLimitsVisible",
     nullptr, nullptr},
    {"image", "colormap", Member::Int, Ints(0, 7), Ints(0, 7), nullptr, "colormapIndex", nullptr, nullptr},
};

#undef APPLY
#undef READ

// The count is 11 device, 16 profile and 8 image rows; adding or removing a row fails to compile
// until it is changed too.
static_assert(std::size(kRows) == 35);

}  // namespace

std::span<const KeyRow> Rows() { return kRows; }

// The match is exact and case-sensitive, and the first matching row wins. The pointer leads into
// the constant table, so the caller need not free it or fear that it goes stale.
const KeyRow* Find(const QString& group, const QString& item) {
    for (const KeyRow& row : kRows) {
        if (group == QLatin1String(row.group) && item == QLatin1String(row.item)) return &row;
    }
    return nullptr;
}

// The first operand is made a std::string because two C strings cannot be joined with +; group
// "device" and item "fps" give "device.fps".
std::string KeyText(const KeyRow& row) { return std::string(row.group) + "." + row.item; }

// Both pointers must be valid, as they are written unconditionally. Camera limits are asked for at
// each call rather than kept, so the result follows the camera's present settings.
void Resolve(const Limits& limits, TavricCamera& camera, double* low, double* high) {
    switch (limits.kind) {
        case Kind::Exposure:
            *low = camera.GetMinExposure();
            *high = camera.GetMaxExposure();
            return;
        case Kind::Gain:
            *low = camera.GetMinGain();
            *high = camera.GetMaxGain();
            return;
        case Kind::FrameRate:
            *low = camera.GetMinFrameRate();
            *high = camera.GetMaxFrameRate();
            return;
        default:
            *low = limits.low;
            *high = limits.high;
    }
}

namespace {

// The rows whose value the camera itself holds.
bool HeldByCamera(const KeyRow& row) {
    // The three excluded rows are recognised by their write function, not by name. A streaming
    // stop, for one, is merely requested, so an immediate read could still give the old value. A
    // new device row whose state lies outside the camera has to be excluded here as well.
    return std::strcmp(row.group, "device") == 0 && row.write != WriteStreaming && row.write != WriteAutoExposure &&
           row.write != WriteAutoGain;
}

std::string Shown(const Scalar& value) {
    if (const bool* b = std::get_if<bool>(&value)) return *b ? "true" : "false";
    if (const int* i = std::get_if<int>(&value)) return std::to_string(*i);
    // Ten significant digits without trailing zeros: 30.0 is shown as 30 and 5000.04 as 5000.04,
    // where std::to_string would give six decimals.
    if (const double* d = std::get_if<double>(&value)) return QString::number(*d, 'g', 10).toStdString();
    return "\"" + remote_text::EchoedText(std::get<std::string>(value)) + "\"";
}

// Decides whether the value read back counts as the one written, allowing for a camera that rounds
// reals to its own grid.
bool Same(const KeyRow& row, const Scalar& held, const Scalar& written) {
    const double* h = std::get_if<double>(&held);
    const double* w = std::get_if<double>(&written);
    // Variant equality needs the same alternative as well as the same value, so an int 1 and a
    // bool true differ.
    if (h == nullptr || w == nullptr) return held == written;
    // strtod stops at the first character that is no part of a number, so trailing words in the
    // unit do no harm. For step 0.1 and a written 5000 the tolerance is 0.05 + 0.005 = 0.055: a
    // held 5000.04 passes and 5000.1 does not. Without a unit just the small relative part
    // remains.
    const double step = row.unit != nullptr ? std::strtod(row.unit, nullptr) : 0.0;
    return std::fabs(*h - *w) <= step / 2 + 1e-6 * std::max(1.0, std::fabs(*w));
}

}  // namespace

// Meant to be called after the row's write returned OK, with the same scalar. For a frame rate of
// 30 that the camera cut to 25 the message reads: the camera did not take 30 for device.fps; it
// holds 25.
grpc::Status CheckTaken(const KeyRow& row, Targets& targets, const Scalar& written) {
    if (!HeldByCamera(row) || row.read == nullptr) return kOk;
    const Scalar held = row.read(targets);
    if (Same(row, held, written)) return kOk;
    return Precondition(
        ("the camera did not take " + Shown(written) + " for " + KeyText(row) + "; it holds " + Shown(held)).c_str());
}

const char* MemberWord(Member member) {
    switch (member) {
        case Member::Bool:
            return "bool";
        case Member::Int:
            return "int";
        case Member::Float:
            return "float";
        case Member::String:
            return "string";
    }
    // Reached only by a value outside the enumeration; with no default case, the compiler can warn
    // when a new Member lacks its word.
    return "";
}

}  // namespace value_keys
