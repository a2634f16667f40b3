// Digital lines (the strobe output of line 1, the voltage output of line 4)
// through the line selector, and the device's identity and stream channel.
#include "app/camera/tavric_camera.h"

#include <QDebug>

#include <mutex>

namespace mirstad_sdk {

namespace {

using GenICam::gcstring;

// Switches the strobe and voltage outputs and gives access to the device's identity and stream
// channel settings. The line features act on whichever line the selector currently names, so each
// public line method holds lineMutex while it selects its line and then reads or writes. The
// helper methods for selector, mode and source do not lock; their callers here do. Change signals
// are emitted after the lock is released.
struct LineSourceEntry {
    int code;
    const char* name;
};

constexpr LineSourceEntry kLineSources[] = {
    {TavricCamera::LINESOURCE_OFF, "Off"},
    {TavricCamera::LINESOURCE_EXPOSUREACTIVE, "ExposureActive"},
    {TavricCamera::LINESOURCE_USEROUTPUT0, "UserOutput0"},
    {TavricCamera::LINESOURCE_USEROUTPUT1, "UserOutput1"},
    {TavricCamera::LINESOURCE_USEROUTPUT2, "UserOutput2"},
    {TavricCamera::LINESOURCE_USEROUTPUT3, "UserOutput3"},
    {TavricCamera::LINESOURCE_SERIALTRANSMIT, "SerialTransmit"},
    {TavricCamera::LINESOURCE_TIMER0ACTIVE, "Timer0Active"},
    {TavricCamera::LINESOURCE_COUNTER0ACTIVE, "Counter0Active"},
    {TavricCamera::LINESOURCE_TIMER1ACTIVE, "Timer1Active"},
    {TavricCamera::LINESOURCE_COUNTER1ACTIVE, "Counter1Active"},
};

// The position in this table is used as the LineSelector value, so the order must match that
// enumeration.
constexpr const char* kLineNames[] = {"Line0", "Line1", "Line2", "Line3", "Line4"};

QString FromUtf8(const gcstring& text) { return QString::fromUtf8(text.c_str()); }

}  // namespace

// Reads the current selection first and writes only on a change. The selection is one shared state
// on the device, so the lock must cover this call and the access that follows it.
void TavricCamera::SetLineSelector(LineSelector line) {
    const gcstring current = GetNodeValue<gcstring>("LineSelector");
    int selected = LINESELECTOR_UNDEFINED;
    for (int i = 0; i < 5; ++i)
        if (current == kLineNames[i]) selected = i;
    if (selected == line) return;
    // A value outside Line1 to Line4 selects Line0, which also keeps the table index within
    // bounds.
    const int index = line >= LINESELECTOR_LINE1 && line <= LINESELECTOR_LINE4 ? line : LINESELECTOR_LINE0;
    SetNodeValue<gcstring>("LineSelector", kLineNames[index]);
}

// A text other than "Input" or "Output" gives LINEMODE_UNDEFINED.
TavricCamera::LineMode TavricCamera::GetLineMode() {
    const gcstring mode = GetNodeValue<gcstring>("LineMode");
    if (mode == "Input") return LINEMODE_INPUT;
    if (mode == "Output") return LINEMODE_OUTPUT;
    return LINEMODE_UNDEFINED;
}

void TavricCamera::SetLineMode(LineMode mode) {
    if (mode == GetLineMode()) return;
    // Whatever is not LINEMODE_INPUT is written as "Output".
    SetNodeValue<gcstring>("LineMode", mode == LINEMODE_INPUT ? "Input" : "Output");
}

int TavricCamera::GetLineSource() {
    const gcstring source = GetNodeValue<gcstring>("LineSource");
    for (const LineSourceEntry& e : kLineSources)
        if (source == e.name) return e.code;
    // A source missing from the table is reported as off.
    return LINESOURCE_OFF;
}

void TavricCamera::SetLineSource(int code) {
    if (code == GetLineSource()) return;
    // Stays "Off" when the code is not in the table, so an unknown code switches the line's source
    // off.
    const char* name = "Off";
    for (const LineSourceEntry& e : kLineSources)
        if (e.code == code) name = e.name;
    SetNodeValue<gcstring>("LineSource", name);
}

void TavricCamera::SetOptoStrobeOutputEnabled(bool enabled) {
    {
        std::lock_guard<std::mutex> lock(lineMutex);
        SetLineSelector(LINESELECTOR_LINE1);
        // The line is made an output before it gets a source, since an input cannot drive a
        // signal. Disabling leaves the direction alone and only sets the source to off.
        if (enabled && GetLineMode() != LINEMODE_OUTPUT) SetLineMode(LINEMODE_OUTPUT);
        SetLineSource(enabled ? LINESOURCE_EXPOSUREACTIVE : LINESOURCE_OFF);
    }
    // Emitted outside the locked block: a directly connected slot may call
    // GetOptoStrobeOutputEnabled, which takes the same non-recursive mutex and would deadlock.
    emit optoStrobeOutputEnabledChanged(enabled);
}

// Although it is a getter, it may move the line selector, so it needs the lock too. A strobe line
// driven by another source, such as a timer, counts as not enabled.
bool TavricCamera::GetOptoStrobeOutputEnabled() {
    std::lock_guard<std::mutex> lock(lineMutex);
    SetLineSelector(LINESELECTOR_LINE1);
    return GetLineSource() == LINESOURCE_EXPOSUREACTIVE;
}

void TavricCamera::SetVoltageExternalEnabled(bool enabled) {
    {
        std::lock_guard<std::mutex> lock(lineMutex);
        SetLineSelector(LINESELECTOR_LINE4);
        SetNodeValue<bool>("VoltageExternalEnable", enabled);
    }
    // Outside the lock for the same reason as the strobe signal; GetVoltageExternalEnabled locks
    // lineMutex as well.
    emit voltageExternalEnabledChanged(enabled);
}

bool TavricCamera::GetVoltageExternalEnabled() {
    std::lock_guard<std::mutex> lock(lineMutex);
    // The enable flag is read for the selected line, so Line4 must be selected first.
    SetLineSelector(LINESELECTOR_LINE4);
    return GetNodeValue<bool>("VoltageExternalEnable");
}

QString TavricCamera::GetSerialNumber() { return FromUtf8(GetNodeValue<gcstring>("DeviceSerialNumber")); }
QString TavricCamera::GetModelName() { return FromUtf8(GetNodeValue<gcstring>("DeviceModelName")); }
QString TavricCamera::GetUserName() { return FromUtf8(GetNodeValue<gcstring>("DeviceUserID")); }

void TavricCamera::SetUserName(QString value) {
    qDebug() << "SetUserName " << value << "called";
    // The temporary UTF-8 array lives until the end of this statement, so the pointer is valid
    // during the call but must not be kept. The signal then carries the requested name, not one
    // read back.
    SetNodeValue<gcstring>("DeviceUserID", value.toUtf8().constData());
    emit userNameChanged(value);
}

// The address is one integer printed in decimal, not as pairs of hex digits: 0xFF gives "255".
QString TavricCamera::GetMacAddress() { return QString::number(GetNodeValue<int64_t>("GevMACAddress"), 10); }

int TavricCamera::GetStreamChannelPacketSize() { return static_cast<int>(GetNodeValue<int64_t>("GevSCPSPacketSize")); }
int TavricCamera::GetStreamChannelPacketDelay() { return static_cast<int>(GetNodeValue<int64_t>("GevSCPD")); }
int TavricCamera::GetStreamChannelFrameTransmissionDelay() {
    return static_cast<int>(GetNodeValue<int64_t>("GevSCFTD"));
}
// The three stream channel setters pass the value on without clamping and emit no signal, so the
// caller has to keep it within the device's range.
void TavricCamera::SetStreamChannelPacketSize(int value) {
    SetNodeValue<int64_t>("GevSCPSPacketSize", static_cast<int64_t>(value));
}
void TavricCamera::SetStreamChannelPacketDelay(int value) {
    SetNodeValue<int64_t>("GevSCPD", static_cast<int64_t>(value));
}
void TavricCamera::SetStreamChannelFrameTransmissionDelay(int value) {
    SetNodeValue<int64_t>("GevSCFTD", static_cast<int64_t>(value));
}

}  // namespace mirstad_sdk
