// Exposure, gain, frame rate, PTP and trigger: clamping, the order of the
// feature writes, the refusals and the change signals.
#include "app/camera/tavric_camera.h"
#include "app/camera/system_warning.h"

#include <QDebug>

#include <cmath>
#include <string>

namespace mirstad_sdk {

namespace {

using GenICam::gcstring;

// Adjusts exposure, gain, frame rate, PTP and triggering by reading and writing named device
// features, and turns integer codes into enumeration texts through small tables. Exposure and gain
// share one clamped write, and an exposure change then goes through the frame rate logic, because
// the two limit each other. requestedFrameRate keeps the last rate asked for, so that it can be
// applied again once the device allows it. triggerMode is a local copy of the trigger state.
// Together with the PTPSync start mode it blocks rate writes, so the order of steps in
// SetTriggerMode matters.
constexpr double kFrameRateMargin = 0.1;
// The PTP rate is kept this far below the clamped free rate: 30 gives 29.98.
constexpr double kPtpRateOffset = 0.02;
// Must equal the code of "PTPSync" in kStartModes, because it is compared with what
// GetAcquisitionStartMode returns.
constexpr int kStartModePtpSync = 2;

// A code and the enumeration entry it stands for.
struct Entry {
    int code;
    const char* name;
};

constexpr Entry kStartModes[] = {{0, "Normal"}, {1, "LowLatency"}, {2, "PTPSync"}};
constexpr Entry kTriggerSources[] = {
    {TavricCamera::TRIGGERSOURCE_SOFTWARE, "Software"}, {TavricCamera::TRIGGERSOURCE_LINE0, "Line0"},
    {TavricCamera::TRIGGERSOURCE_LINE2, "Line2"},       {TavricCamera::TRIGGERSOURCE_LINE3, "Line3"},
    {TavricCamera::TRIGGERSOURCE_ACTION0, "Action0"},
};
constexpr Entry kTriggerActivations[] = {
    {TavricCamera::TRIGGERACTIVATION_RISINGEDGE, "RisingEdge"},
    {TavricCamera::TRIGGERACTIVATION_FALLINGEDGE, "FallingEdge"},
    {TavricCamera::TRIGGERACTIVATION_ANYEDGE, "AnyEdge"},
    {TavricCamera::TRIGGERACTIVATION_LEVELHIGH, "LevelHigh"},
    {TavricCamera::TRIGGERACTIVATION_LEVELLOW, "LevelLow"},
};

// Searches the table for an exact text match. A text that is not listed gives -1, which no table
// entry for the start mode uses, so an unknown start mode is not taken for PTPSync.
template <size_t N>
int CodeOf(const Entry (&table)[N], const gcstring& text) {
    for (const Entry& e : table)
        if (text == e.name) return e.code;
    return -1;
}

// The entry for code, or the empty name the device refuses.
template <size_t N>
gcstring NameOf(const Entry (&table)[N], int code) {
    for (const Entry& e : table)
        if (e.code == code) return e.name;
    return "";
}

// A NaN fails both comparisons and comes back unchanged.
double Clamp(double value, double min, double max) { return value < min ? min : (value > max ? max : value); }

}  // namespace

double TavricCamera::GetExposure() { return GetNodeValue<double>("ExposureTime"); }
double TavricCamera::GetMinExposure() { return GetNodeMin<double>("ExposureTime"); }
double TavricCamera::GetMaxExposure() { return GetNodeMax<double>("ExposureTime"); }
double TavricCamera::GetGain() { return GetNodeValue<double>("Gain"); }
double TavricCamera::GetMinGain() { return GetNodeMin<double>("Gain"); }
double TavricCamera::GetMaxGain() { return GetNodeMax<double>("Gain"); }
double TavricCamera::GetFrameRate() { return GetNodeValue<double>("AcquisitionFrameRate"); }
bool TavricCamera::GetPtpEnable() { return GetNodeValue<bool>("PtpEnable"); }
// Answers from the local copy without asking the device; SetTriggerMode updates that copy after
// its device writes.
bool TavricCamera::GetTriggerMode() { return triggerMode; }

QString TavricCamera::GetPtpStatus() { return QString::fromUtf8(GetNodeValue<gcstring>("PtpStatus").c_str()); }

int TavricCamera::GetAcquisitionStartMode() {
    return CodeOf(kStartModes, GetNodeValue<gcstring>("AcquisitionStartMode"));
}

// Limits the value to the range the device reports at this moment and returns the clamped number,
// not a value read back. The callers put that number in their change signal.
double TavricCamera::WriteClamped(const std::string& feature, const std::string& autoFeature, double Value) {
    const double min = GetNodeMin<double>(feature);
    const double max = GetNodeMax<double>(feature);
    const double value = Clamp(Value, min, max);
    // The automatic function goes off before the manual write; left on, it would keep adjusting
    // the feature and replace the value.
    SetNodeValue<gcstring>(autoFeature, "Off");
    SetNodeValue<double>(feature, value);
    return value;
}

void TavricCamera::SetExposure(double Value) {
    // Read before the exposure write, which may lower the rate; FollowRequestedFrameRate needs the
    // old rate to detect that change.
    const double rateBefore = GetFrameRate();
    emit exposureChanged(WriteClamped("ExposureTime", "ExposureAuto", Value));
    FollowRequestedFrameRate(rateBefore);
}

// A camera lowers its frame rate to fit a long exposure and does not raise it
// again by itself: without this, one long exposure (the automatic search's
// probes, say) would leave the camera slow for good.
void TavricCamera::FollowRequestedFrameRate(double rateBefore) {
    const double requested = requestedFrameRate;
    const double rate = GetFrameRate();
    const bool fixedByPtp = GetAcquisitionStartMode() == kStartModePtpSync && triggerMode;
    // Tries again only if the rate is below the request and the device now has room above it. With
    // 30 requested, a current rate of 10 and a maximum that has risen to 25, ApplyFrameRate(30)
    // sets 25, and the request stays 30 for the next exposure change.
    if (requested > 0 && !fixedByPtp && rate < requested - kFrameRateMargin &&
        GetNodeMax<double>("AcquisitionFrameRate") > rate + kFrameRateMargin) {
        // ApplyFrameRate emits fpsChanged itself, so the other branch, which reports a rate the
        // device changed by itself, must not run as well.
        ApplyFrameRate(requested);
    } else if (std::fabs(rate - rateBefore) >= kFrameRateMargin) {
        emit fpsChanged(rate);
    }
    // (With PTP and trigger the range is not readable.)
    if (!triggerMode || !GetPtpEnable()) EmitFpsRange();
}

void TavricCamera::SetGain(double Value) { emit gainChanged(WriteClamped("Gain", "GainAuto", Value)); }

void TavricCamera::SetFrameRate(double Value) {
    // Stored unclamped, and even if ApplyFrameRate then refuses, so that a later exposure change
    // can still bring the rate back up to it.
    requestedFrameRate = Value;
    ApplyFrameRate(Value);
}

// Clamps and writes the rate without touching requestedFrameRate, then reports the rate and the
// exposure range. In PTPSync start mode with the trigger on it logs a warning and changes nothing.
void TavricCamera::ApplyFrameRate(double Value) {
    const int startMode = GetAcquisitionStartMode();
    if (startMode == kStartModePtpSync && triggerMode) {
        SystemWarning().noquote() << "SetFrameRate warning: When trigger mode, ptp fps is not writable.";
        return;
    }
    const double min = GetNodeMin<double>("AcquisitionFrameRate");
    const double max = GetNodeMax<double>("AcquisitionFrameRate");
    double rate = Value;
    // A value within the margin of a limit, or beyond it, becomes that limit. With a range of 1 to
    // 50, 49.95 becomes 50 and 1.05 becomes 1.
    if (Value < min + kFrameRateMargin)
        rate = min;
    else if (Value > max - kFrameRateMargin)
        rate = max;
    // Rate control has to be enabled before the rate is written, or the device would not hold the
    // rate.
    if (!GetNodeValue<bool>("AcquisitionFrameRateEnable")) SetNodeValue<bool>("AcquisitionFrameRateEnable", true);
    // Compared with the request itself, not the clamped rate.
    if (std::fabs(GetFrameRate() - Value) >= kFrameRateMargin) SetNodeValue<double>("AcquisitionFrameRate", rate);
    if (startMode == kStartModePtpSync) {
        // Derived from the clamped rate and written only when it differs enough: for a rate of 30
        // the target is 29.98, and a device already at 29.9 is left alone.
        const double ptpRate = rate - kPtpRateOffset;
        if (std::fabs(GetNodeValue<double>("PTPSyncFrameRate") - ptpRate) >= kFrameRateMargin)
            SetNodeValue<double>("PTPSyncFrameRate", ptpRate);
    }
    // Sent even when the write was skipped because the device was close enough; it carries the
    // computed rate, not one read back.
    emit fpsChanged(rate);
    // Read after the rate write, since the frame period can limit the longest exposure.
    const double exposureMax = GetMaxExposure();
    const double exposureMin = GetMinExposure();
    emit exposureRangeChanged(exposureMin, exposureMax);
}

double TavricCamera::GetMaxFrameRate() {
    if (GetPtpEnable() && triggerMode)
        SystemWarning().noquote() << "Camera GetMaxFrameRate warning: When trigger mode, ptp fps is not readable.";
    return GetNodeMax<double>("AcquisitionFrameRate");
}

// With PTP on and the trigger off the lower limit comes from PTPSyncFrameRate; in the other cases
// it comes from AcquisitionFrameRate.
double TavricCamera::GetMinFrameRate() {
    if (GetPtpEnable() && triggerMode) {
        SystemWarning().noquote() << "Camera GetMinFrameRate warning: When trigger mode, ptp fps is not readable.";
        return GetNodeMin<double>("AcquisitionFrameRate");
    }
    if (GetPtpEnable()) return GetNodeMin<double>("PTPSyncFrameRate");
    return GetNodeMin<double>("AcquisitionFrameRate");
}

// Turning PTP on first raises the free rate to its maximum, with rate control enabled before that
// write. Turning it off writes just the switch. requestedFrameRate is not changed by either.
void TavricCamera::SetPtpEnable(bool flag) {
    if (flag) {
        if (!GetNodeValue<bool>("AcquisitionFrameRateEnable")) SetNodeValue<bool>("AcquisitionFrameRateEnable", true);
        SetNodeValue<double>("AcquisitionFrameRate", GetNodeMax<double>("AcquisitionFrameRate"));
    }
    SetNodeValue<bool>("PtpEnable", flag);
}

void TavricCamera::SetAcquisitionStartMode(int mode) {
    const gcstring name = NameOf(kStartModes, mode);
    // A code outside the table, such as 3, gives an empty name and is refused here before anything
    // reaches the device.
    if (name.empty()) {
        qCritical() << "Acquisition Start Mode " << mode << "is not defined.";
        return;
    }
    SetNodeValue<gcstring>("AcquisitionStartMode", name);
}

// A change returns true and a refusal while streaming returns false. Asking for the mode already
// set returns that mode and writes nothing.
bool TavricCamera::SetTriggerMode(bool flag) {
    if (flag == triggerMode) return flag;
    if (streaming) {
        qCritical().noquote() << "Camera::SetTriggerMode error: Cannot change trigger mode when camera is streaming.";
        return false;
    }
    if (flag) {
        // PTPSync is left before the rate is raised, and triggerMode is still false here, so
        // ApplyFrameRate does not refuse the write. The maximum also becomes the new
        // requestedFrameRate.
        if (GetPtpEnable()) SetNodeValue<gcstring>("AcquisitionStartMode", "Normal");
        SetFrameRate(GetMaxFrameRate());
    }
    SetNodeValue<gcstring>("TriggerMode", flag ? "On" : "Off");
    // The reverse order on the way out: the trigger is switched off first, then the PTPSync start
    // mode comes back.
    if (!flag && GetPtpEnable()) SetNodeValue<gcstring>("AcquisitionStartMode", "PTPSync");
    // Updated last, because the rate calls above must still see the old mode.
    triggerMode = flag;
    emit triggerModeChanged(flag);
    return true;
}

// In PTPSync start mode the answer is 0 without reading the feature; otherwise a source missing
// from the table gives -1.
int TavricCamera::GetTriggerSource() {
    if (GetAcquisitionStartMode() == kStartModePtpSync) return 0;
    return CodeOf(kTriggerSources, GetNodeValue<gcstring>("TriggerSource"));
}

int TavricCamera::GetTriggerActivation() {
    if (GetAcquisitionStartMode() == kStartModePtpSync) return 0;
    return CodeOf(kTriggerActivations, GetNodeValue<gcstring>("TriggerActivation"));
}

void TavricCamera::SetTriggerSource(int trigger_source_type) {
    // Returns without a write or a signal when the source is already set, or when the PTPSync
    // start mode or PTP itself is active.
    if (trigger_source_type == GetTriggerSource() || GetAcquisitionStartMode() == kStartModePtpSync || GetPtpEnable())
        return;
    SetNodeValue<gcstring>("TriggerSource", NameOf(kTriggerSources, trigger_source_type));
    emit triggerSourceChanged(trigger_source_type);
}

void TavricCamera::SetTriggerActivation(int trigger_activation_type) {
    // Here just the PTPSync start mode blocks the change; PTP being enabled does not, unlike in
    // SetTriggerSource.
    if (trigger_activation_type == GetTriggerActivation() || GetAcquisitionStartMode() == kStartModePtpSync) return;
    SetNodeValue<gcstring>("TriggerActivation", NameOf(kTriggerActivations, trigger_activation_type));
    emit triggerActivationChanged(trigger_activation_type);
}

void TavricCamera::SoftwareTrigger() { ExecuteNode("TriggerSoftware"); }

}  // namespace mirstad_sdk
