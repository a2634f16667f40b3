// Automatic exposure and gain: the one-shot brightness search, which bisects
// the exposure (or gain) towards the largest value whose beam stays below
// saturation and takes the beam power there as the target, and the
// continuous correction, which rescales the exposure (or gain) on every N-th
// result so that the power returns to that target.
//
// Threads: the writers, the steps and StopBrightnessOptimized run on the GUI
// thread; the start slots also on gRPC handler threads (brightnessMutex
// serialises their hand-over of the search thread); the search runs on its
// own thread and writes the camera from there while the camera's thread
// grabs. The search flag, the camera's frame hold, the profiler's recording
// switch and the target power are atomics read across these threads.
#include <QDebug>

#include <chrono>
#include <cmath>
#include <thread>

#include "app/shell/backend.h"
#include "app/store/beam_data_model.h"

namespace {

using mirstad_sdk::BeamDataModel;
using mirstad_sdk::BeamImageProfiler;
using mirstad_sdk::MetaImage;
using mirstad_sdk::TavricCamera;

// The settling time of a probe: a result counts once it was captured this
// long after the new value was written, and at least so long that no frame
// exposed before the write can still be on its way (ProbeSettle).
constexpr std::chrono::milliseconds kProbeSettle{500};
constexpr std::chrono::milliseconds kProbeMargin{100};
constexpr std::chrono::milliseconds kStopWait{3000};
constexpr double kExposureStepUs = 10.0;
constexpr double kGainStepDb = 0.5;
// The gain search's upper bound when the beam is not saturated at the start.
constexpr double kUnsaturatedGainBound = 48.0;
constexpr double kPeakLimit = 0.95;
constexpr double kMaxPowerDensityLimit = 0.8;
// The correction leaves powers within this share of the target alone.
constexpr double kPowerTolerance = 0.05;

double Metric(const MetaImage& result, int index) {
    return index < static_cast<int>(result.data.size()) ? result.data[static_cast<size_t>(index)] : std::nan("");
}

// The results to count between two corrections: the camera's frame rate
// over the profiler's average, at least 1.
int CorrectionInterval(TavricCamera& camera, const BeamImageProfiler& profiler) {
    const long n = std::lround(camera.GetFrameRate() / std::max(profiler.averageCount(), 1));
    return n < 1 ? 1 : static_cast<int>(n);
}

// How long after a write a probe waits: a frame whose exposure began before
// the write ends it after at most the exposure then set, and reaches the host
// within one frame time at the rate then set (a camera spreads a frame's
// packets over up to its frame time); a result captured later is of a frame
// taken at the new value.
std::chrono::milliseconds ProbeSettle(double exposureUsBefore, double rateBefore) {
    const double frameMs = rateBefore > 0 ? 1000.0 / rateBefore : 0.0;
    const auto inFlight = std::chrono::milliseconds(std::lround(std::max(exposureUsBefore, 0.0) / 1000.0 + frameMs));
    return std::max(kProbeSettle, inFlight + kProbeMargin);
}

// The newest entry of the profiler's history (an empty result when none).
std::shared_ptr<MetaImage> Newest(BeamImageProfiler& profiler) {
    std::shared_ptr<MetaImage> newest = profiler.GetRecentMetaImage();
    return newest != nullptr ? newest : std::make_shared<MetaImage>();
}

}  // namespace

bool Backend::autoExposure() const { return brightnessSearching || autoExposure_; }
bool Backend::autoGain() const { return brightnessSearching || autoGain_; }

void Backend::SetAutoExposure(bool flag) { SwitchAutoCorrection(flag, false); }
void Backend::SetAutoGain(bool flag) { SwitchAutoCorrection(flag, true); }

void Backend::SwitchAutoCorrection(bool flag, bool gain) {
    std::atomic<bool>& stored = gain ? autoGain_ : autoExposure_;
    if (flag == stored) return;
    stored = flag;
    QMetaObject::Connection& connection = gain ? autoGainConnections[0] : autoExposureConnections[0];
    if (flag) {
        (gain ? gainStepBusy : exposureStepBusy) = false;
        connection =
            gain ? connect(profilers[0].get(), &BeamImageProfiler::newProfilingCompleted, this, &Backend::AutoGainStep)
                 : connect(profilers[0].get(), &BeamImageProfiler::newProfilingCompleted, this,
                           &Backend::AutoExposureStep);
    } else {
        disconnect(connection);
        connection = QMetaObject::Connection();
        autoExposureTargetPower = -1.0;
        (gain ? gainStepCount : exposureStepCount) = 0;
        emit autoExposureTargetPowerChanged(-1.0);
    }
    if (gain)
        emit autoGainChanged(flag);
    else
        emit autoExposureChanged(flag);
}

void Backend::AutoExposureStep(std::shared_ptr<MetaImage> result) { AutoCorrectionStep(result, false); }
void Backend::AutoGainStep(std::shared_ptr<MetaImage> result) { AutoCorrectionStep(result, true); }

void Backend::AutoCorrectionStep(const std::shared_ptr<MetaImage>& result, bool gain) {
    // A result queued before the switch went off is not acted on.
    if (!(gain ? autoGain_ : autoExposure_)) return;
    std::atomic<bool>& busy = gain ? gainStepBusy : exposureStepBusy;
    if (busy.exchange(true)) return;
    TavricCamera& camera = *cameras[0];
    int& counter = gain ? gainStepCount : exposureStepCount;
    if (counter < CorrectionInterval(camera, *profilers[0])) {
        ++counter;
    } else if (!(autoExposureTargetPower > 0) || !std::isfinite(autoExposureTargetPower.load())) {
        // The search sets the target; until then every result tries again.
        // A search that ended on a result without power (0, NaN) set none:
        // steering towards it would run the exposure to its minimum.
        if (gain)
            StartGainOptimized();
        else
            StartExposureOptimized();
    } else {
        const double target = autoExposureTargetPower;
        const double power = result != nullptr ? Metric(*result, BeamDataModel::INDEX_POWER) : std::nan("");
        // No power (or none measured) says nothing about the brightness.
        if (std::isfinite(power) && power > 0 && std::abs(power - target) > kPowerTolerance * target) {
            if (gain)
                camera.SetGain(target * result->gain / power);
            else
                camera.SetExposure(target * result->exposure / power);
        }
        counter = 0;
    }
    busy = false;
}

int Backend::StartExposureOptimized() { return StartBrightnessSearch(false); }
int Backend::StartGainOptimized() { return StartBrightnessSearch(true); }

int Backend::StartBrightnessSearch(bool gain) {
    TavricCamera& camera = *cameras[0];
    if (!camera.GetConnected()) return 1;
    if (!camera.GetIsStreaming()) return 2;
    std::lock_guard<std::mutex> lock(brightnessMutex);
    if (searchRunning) return 3;
    const std::shared_ptr<MetaImage> start = Newest(*profilers[0]);
    if (!start->beamFound) return 4;
    // The last search has ended (its flag is cleared last): its thread is
    // about to return.
    if (brightnessThread.joinable()) brightnessThread.join();
    searchRunning = true;
    // Set here rather than on the new thread, so that a stop right after the
    // start is never lost.
    brightnessSearching = true;
    // A new thread inherits the caller's scheduling priority.
    brightnessThread = std::thread([this, start, gain] {
        RunBrightnessSearch(*start, gain);
        {
            std::lock_guard<std::mutex> ended(brightnessMutex);
            searchRunning = false;
        }
        brightnessEnded.notify_all();
    });
    return 0;
}

void Backend::RunBrightnessSearch(const MetaImage& start, bool gain) {
    TavricCamera& camera = *cameras[0];
    const auto announce = [&] {
        if (gain)
            emit autoGainChanged(autoGain());
        else
            emit autoExposureChanged(autoExposure());
    };
    emit startExposureOptimization();
    announce();
    const char* what = gain ? "gain" : "exposure";
    const char* unit = gain ? "dB" : "us";
    // A NaN peak counts as not saturated.
    const double startPeak = Metric(start, BeamDataModel::INDEX_PEAK);
    const bool saturated = startPeak >= kPeakLimit;
    double upper;
    if (gain)
        upper = saturated ? camera.GetMaxGain() : kUnsaturatedGainBound;
    else
        upper = saturated ? camera.GetExposure() : camera.GetMaxExposure();
    qInfo().noquote() << QStringLiteral("Auto %1: search from %2 %3 (peak %4 of full scale, %5 fps) up to %6 %3")
                             .arg(QLatin1String(what))
                             .arg(gain ? camera.GetGain() : camera.GetExposure(), 0, 'f', 1)
                             .arg(QLatin1String(unit))
                             .arg(startPeak, 0, 'f', 3)
                             .arg(camera.GetFrameRate(), 0, 'f', 1)
                             .arg(upper, 0, 'f', 1);
    const double below = OptimizeBrightness(0, BeamDataModel::INDEX_PEAK, kPeakLimit, upper, gain);
    OptimizeBrightness(0, BeamDataModel::INDEX_MAX_POWER_DENSITY, kMaxPowerDensityLimit, below, gain);
    // The camera keeps the last probe's value.
    const std::shared_ptr<MetaImage> last = Newest(*profilers[0]);
    const double target = Metric(*last, BeamDataModel::INDEX_POWER);
    autoExposureTargetPower = target;
    emit autoExposureTargetPowerChanged(target);
    qInfo().noquote() << QStringLiteral("Auto %1: %2 at %3 %4, peak %5 of full scale, %6 fps, target power %7")
                             .arg(QLatin1String(what))
                             .arg(brightnessSearching ? QStringLiteral("ended") : QStringLiteral("stopped"))
                             .arg(gain ? camera.GetGain() : camera.GetExposure(), 0, 'f', 1)
                             .arg(QLatin1String(unit))
                             .arg(Metric(*last, BeamDataModel::INDEX_PEAK), 0, 'f', 3)
                             .arg(camera.GetFrameRate(), 0, 'f', 1)
                             .arg(target, 0, 'g', 6);
    brightnessSearching = false;
    announce();
    emit endExposureOptimization();
}

double Backend::OptimizeBrightness(int camera_number, int metric_index, double limit, double upper, bool gain) {
    if (camera_number != 0 || metric_index < 0 || metric_index > 31) return -1.0;
    TavricCamera& camera = *cameras[0];
    BeamImageProfiler& profiler = *profilers[0];
    if (!camera.GetIsStreaming()) return -1.0;
    const double d = gain ? kGainStepDb : kExposureStepUs;
    double c = gain ? camera.GetMinGain() : camera.GetMinExposure();
    if (upper < 0) upper = gain ? camera.GetMaxGain() : camera.GetMaxExposure();
    const auto readBack = [&] { return gain ? camera.GetGain() : camera.GetExposure(); };
    // The wait for a fresh result also ends when the search is stopped or
    // the camera stops delivering.
    const auto interrupted = [&] { return !brightnessSearching || !camera.GetConnected() || !camera.GetIsStreaming(); };

    profiler.recordingEnabled = false;
    camera.framesHeld = true;
    while (upper > c + d && brightnessSearching) {
        const double e = (upper + c) * 0.5;
        const double exposureBefore = camera.GetExposure();
        const double rateBefore = camera.GetFrameRate();
        if (gain)
            camera.SetGain(e);
        else
            camera.SetExposure(e);
        // Settling runs on the monotonic clock; freshness is a capture time
        // (wall clock) not before the moment settling ended.
        const auto settled = std::chrono::steady_clock::now() + ProbeSettle(exposureBefore, rateBefore);
        const double g = readBack();
        camera.framesHeld = false;
        c = std::min(c, g);
        std::shared_ptr<MetaImage> fresh;
        std::shared_ptr<MetaImage> lastCounted;
        int freshFrames = 0;
        const int framesNeeded = 2 * std::max(1, profiler.averageCount());
        bool stopped = false;
        qint64 deadline = -1;
        for (;;) {
            if (interrupted()) {
                stopped = true;
                break;
            }
            if (deadline < 0) {
                if (std::chrono::steady_clock::now() < settled) {
                    std::this_thread::yield();
                    continue;
                }
                deadline = QDateTime::currentMSecsSinceEpoch();
            }
            // Frames measured after the settling, counted until a whole
            // average of them has completed: a result carries the profiler's
            // last completed average, which may still hold frames of the old
            // value, and a frame read out, or held up, across the write can
            // still come first.
            fresh = Newest(profiler);
            if (fresh->time >= deadline && fresh != lastCounted) {
                lastCounted = fresh;
                if (++freshFrames >= framesNeeded) break;
            }
            std::this_thread::yield();
        }
        camera.framesHeld = true;
        if (stopped) break;
        const double value = Metric(*fresh, metric_index);
        qInfo().noquote() << QStringLiteral("Auto %1: probe %2 %3, value %4 of index %5 (limit %6)")
                                 .arg(gain ? QStringLiteral("gain") : QStringLiteral("exposure"))
                                 .arg(g, 0, 'f', 1)
                                 .arg(gain ? QStringLiteral("dB") : QStringLiteral("us"))
                                 .arg(value, 0, 'f', 3)
                                 .arg(metric_index)
                                 .arg(limit);
        if (!(value >= limit))  // a NaN counts as below
            c = g + d;
        else
            upper = g;
    }
    camera.framesHeld = false;
    profiler.recordingEnabled = true;
    return c - d;
}

void Backend::StopBrightnessOptimized() {
    brightnessSearching = false;
    {
        std::unique_lock<std::mutex> lock(brightnessMutex);
        brightnessEnded.wait_for(lock, kStopWait, [this] { return !searchRunning; });
    }
    emit endExposureOptimization();
}

double Backend::RunBrightnessPassForTest(int metric_index, double limit, double upper, bool gain) {
    brightnessSearching = true;
    const double result = OptimizeBrightness(0, metric_index, limit, upper, gain);
    brightnessSearching = false;
    return result;
}

void Backend::EndBrightnessSearch() {
    brightnessSearching = false;
    std::thread search;
    {
        std::lock_guard<std::mutex> lock(brightnessMutex);
        search = std::move(brightnessThread);
    }
    if (search.joinable()) search.join();
}
