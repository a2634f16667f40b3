/*
 * Fakes a camera by turning a list of features into GenICam register XML, letting genapi build
 * node maps from it, and serving those maps from a byte array. A feature's position in the list
 * fixes its register address, and the port turns an address back into a feature to record the
 * access, fail it or drop the write. Tests reach the same bytes through direct setters and getters
 * that bypass the port and so leave no record. Streaming is separate: a queue of scripted steps
 * feeds GetImage, and images stay in a set of outstanding buffers until they are requeued or the
 * device is destroyed. Registers and stream state have separate mutexes, and test callbacks other
 * than idleUntil run with neither held.
 */
#include "tests/app/camera/fake_camera_device.h"

#include <Pellix/IImage.h>

#include <GCBase/GCException.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

namespace tavric::testing {

namespace {

// Register addresses index the memory array directly, so the bytes below this base exist but
// belong to no feature, and PortAccess rejects them. The feature at list position 2 has its base
// at 0x1000 + 2 * 0x100 = 0x1200.
constexpr int64_t kFirstBase = 0x1000;
// A slot must hold the largest layout in use: four 8-byte registers for an integer (32 bytes) or
// one string of kStringLength bytes.
constexpr int64_t kSlotSize = 0x100;
constexpr int64_t kStringLength = 64;

using Kind = FakeCameraDevice::Kind;

// Builds one register node. NoCache makes genapi go to the port for a read instead of reusing an
// earlier value, which the access record depends on. The element name doubles as the type, so
// integer registers also get a sign and numeric ones a byte order.
std::string Reg(const std::string& name, const char* type, int64_t address, int64_t length) {
    std::ostringstream out;
    out << "<" << type << " Name=\"" << name << "\"><Address>" << address << "</Address><Length>" << length
        << "</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable>";
    if (std::strcmp(type, "IntReg") == 0) out << "<Sign>Signed</Sign>";
    if (std::strcmp(type, "StringReg") != 0) out << "<Endianess>LittleEndian</Endianess>";
    out << "</" << type << ">\n";
    return out.str();
}

// The register offsets are a contract with SetRange and PortAccess: value at 0, minimum at 8,
// maximum at 16, increment at 24. The feature's node carries the plain name and points to its
// registers through suffixed names such as Width_Value.
std::string NodeXml(const FakeCameraDevice::Feature& f, int64_t base) {
    const std::string& n = f.name;
    std::ostringstream out;
    switch (f.kind) {
        case Kind::Integer:
            out << "<Integer Name=\"" << n << "\"><pValue>" << n << "_Value</pValue><pMin>" << n << "_Min</pMin><pMax>"
                << n << "_Max</pMax><pInc>" << n << "_Inc</pInc></Integer>\n";
            out << Reg(n + "_Value", "IntReg", base, 8) << Reg(n + "_Min", "IntReg", base + 8, 8)
                << Reg(n + "_Max", "IntReg", base + 16, 8) << Reg(n + "_Inc", "IntReg", base + 24, 8);
            break;
        case Kind::Float:
            out << "<Float Name=\"" << n << "\"><pValue>" << n << "_Value</pValue><pMin>" << n << "_Min</pMin><pMax>"
                << n << "_Max</pMax></Float>\n";
            out << Reg(n + "_Value", "FloatReg", base, 8) << Reg(n + "_Min", "FloatReg", base + 8, 8)
                << Reg(n + "_Max", "FloatReg", base + 16, 8);
            break;
        case Kind::Boolean:
            out << "<Boolean Name=\"" << n << "\"><pValue>" << n
                << "_Value</pValue><OnValue>1</OnValue><OffValue>0</OffValue></Boolean>\n";
            out << Reg(n + "_Value", "IntReg", base, 8);
            break;
        case Kind::Enumeration:
            out << "<Enumeration Name=\"" << n << "\">";
            // An entry's numeric value is its position in the list. SetText and Describe convert
            // between text and number by the same rule, so the three must change together.
            for (size_t i = 0; i < f.entries.size(); ++i)
                out << "<EnumEntry Name=\"" << f.entries[i] << "\"><Value>" << i << "</Value></EnumEntry>";
            out << "<pValue>" << n << "_Value</pValue></Enumeration>\n";
            out << Reg(n + "_Value", "IntReg", base, 8);
            break;
        case Kind::String:
            // A string needs no separate value node: the register itself carries the feature's
            // name.
            out << Reg(n, "StringReg", base, kStringLength);
            break;
        case Kind::Command:
            // Executing a command writes 1 to its value register, so it appears in the record as,
            // for example, TriggerSoftware=1.
            out << "<Command Name=\"" << n << "\"><pValue>" << n
                << "_Value</pValue><CommandValue>1</CommandValue></Command>\n";
            out << Reg(n + "_Value", "IntReg", base, 8);
            break;
    }
    return out.str();
}

// Ten significant digits without trailing zeros keep expected texts short: 5000.0 becomes "5000"
// and 0.1 stays "0.1". From 1e10 upwards the exponent form appears, as in "1e+10".
std::string Number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

}  // namespace

// Connects genapi's register traffic to the device. It holds only a reference, so the owner must
// outlive it. An access that throws in PortAccess skips the delay and yield of AfterAccess.
class FakeCameraDevice::Port : public GenApi::IPort {
public:
    explicit Port(FakeCameraDevice& owner) : owner_(owner) {}
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    void Read(void* buffer, int64_t address, int64_t length) override {
        owner_.PortAccess(false, buffer, address, length);
        owner_.AfterAccess();
    }
    void Write(const void* buffer, int64_t address, int64_t length) override {
        // Dropping const is possible because PortAccess only reads from the buffer when the write
        // flag is set.
        owner_.PortAccess(true, const_cast<void*>(buffer), address, length);
        owner_.AfterAccess();
    }

private:
    FakeCameraDevice& owner_;
};

// The order of this list decides the register addresses, and the order of an enumeration's entries
// decides their numeric values. Tests that go by name are unaffected by reordering, but a raw
// integer for an enumeration would change its meaning.
std::vector<FakeCameraDevice::Feature> FakeCameraDevice::CameraFeatures() {
    std::vector<Feature> f;
    for (const char* n :
         {"Width", "Height", "OffsetX", "OffsetY", "BinningHorizontal", "BinningVertical", "SensorWidth",
          "SensorHeight", "GevMACAddress", "GevSCPSPacketSize", "GevSCPD", "GevSCFTD", "DeviceLinkThroughputReserve"})
        f.push_back({n, Kind::Integer, {}});
    for (const char* n : {"ExposureTime", "Gain", "AcquisitionFrameRate", "PTPSyncFrameRate", "PhysicalPixelSize"})
        f.push_back({n, Kind::Float, {}});
    for (const char* n : {"AcquisitionFrameRateEnable", "PtpEnable", "VoltageExternalEnable"})
        f.push_back({n, Kind::Boolean, {}});
    const std::vector<std::pair<const char*, std::vector<std::string>>> enums = {
        {"ExposureAuto", {"Off", "Continuous"}},
        {"GainAuto", {"Off", "Continuous"}},
        {"AcquisitionStartMode", {"Normal", "LowLatency", "PTPSync"}},
        {"PtpStatus", {"Disabled", "Master", "Slave", "Listening", "Uncalibrated"}},
        {"TriggerMode", {"Off", "On"}},
        {"TriggerSource", {"Software", "Line0", "Line2", "Line3", "Action0"}},
        {"TriggerActivation", {"RisingEdge", "FallingEdge", "AnyEdge", "LevelHigh", "LevelLow"}},
        {"BinningHorizontalMode", {"Sum", "Average"}},
        {"BinningVerticalMode", {"Sum", "Average"}},
        {"PixelFormat", {"Mono8", "Mono12"}},
        {"LineSelector", {"Line0", "Line1", "Line2", "Line3", "Line4"}},
        {"LineMode", {"Input", "Output"}},
        // Timer2Active is a source the application does not know.
        {"LineSource",
         {"Off", "ExposureActive", "UserOutput0", "UserOutput1", "UserOutput2", "UserOutput3", "SerialTransmit",
          "Timer0Active", "Counter0Active", "Timer1Active", "Counter1Active", "Timer2Active"}},
    };
    for (const auto& [n, entries] : enums) f.push_back({n, Kind::Enumeration, entries});
    for (const char* n : {"DeviceSerialNumber", "DeviceModelName", "DeviceUserID"}) f.push_back({n, Kind::String, {}});
    for (const char* n : {"DeviceReset", "TriggerSoftware"}) f.push_back({n, Kind::Command, {}});
    // The fourth field marks these two as stream features, so they appear in the stream's node map
    // and not in the device's.
    for (const char* n : {"StreamPacketResendEnable", "StreamAutoNegotiatePacketSize"})
        f.push_back({n, Kind::Boolean, {}, true});
    return f;
}

// Names that match no feature are ignored. The remaining features close up and get new addresses,
// which stays consistent because both the index and the XML are built from the shortened list.
std::vector<FakeCameraDevice::Feature> FakeCameraDevice::CameraFeaturesWithout(const std::set<std::string>& missing) {
    std::vector<Feature> f = CameraFeatures();
    f.erase(std::remove_if(f.begin(), f.end(), [&](const Feature& x) { return missing.count(x.name) != 0; }), f.end());
    return f;
}

// The member declaration order matters here: features_ must be initialised before memory_, whose
// size depends on the feature count. Three features give 0x1000 + 3 * 0x100 = 0x1300 bytes, all
// zero, so values start as 0, false, the first entry or empty text.
FakeCameraDevice::FakeCameraDevice(std::vector<Feature> features)
    : features_(std::move(features)),
      memory_(static_cast<size_t>(kFirstBase + kSlotSize * static_cast<int64_t>(features_.size())), 0),
      port_(std::make_unique<Port>(*this)) {
    // Feature names should be unique: with a duplicate, the later position replaces the earlier
    // one in the index.
    for (size_t i = 0; i < features_.size(); ++i) index_[features_[i].name] = i;
    // BuildMap connects the map to port_, so the port must already exist at this point.
    map_ = BuildMap(false);
    streamMap_ = BuildMap(true);
    // Memory starts zeroed, which would leave numeric features with a range of 0 to 0 and an
    // increment of 0. These defaults give them room; a test narrows them with SetRange.
    for (const Feature& f : features_) {
        if (f.kind == Kind::Integer) SetRange(f.name, 0, 1 << 30, 1);
        if (f.kind == Kind::Float) SetRange(f.name, 0, 1e7);
    }
}

// Creates one of the two node maps from the features whose stream flag matches. The caller owns
// the result and must release it through IDestroy, as the destructor does.
GenApi::INodeMap* FakeCameraDevice::BuildMap(bool stream) {
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<RegisterDescription ModelName=\"FakeCamera\" VendorName=\"Tavric\" StandardNameSpace=\"None\" "
           "SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" "
           "MinorVersion=\"0\" SubMinorVersion=\"0\" ToolTip=\"fixture\" ProductGuid=\"0\" VersionGuid=\"0\" "
           "xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n<Category Name=\"Root\" NameSpace=\"Standard\">";
    for (const Feature& f : features_)
        if (f.stream == stream) xml << "<pFeature>" << f.name << "</pFeature>";
    xml << "</Category>\n";
    // The address comes from the position in the full list, not among the matching features, so
    // the two maps share one memory without overlapping.
    for (size_t i = 0; i < features_.size(); ++i)
        if (features_[i].stream == stream)
            xml << NodeXml(features_[i], kFirstBase + kSlotSize * static_cast<int64_t>(i));
    xml << "<Port Name=\"Device\"/>\n</RegisterDescription>\n";
    // The XML is kept in a named string so that the pointer given to the factory stays valid while
    // it parses.
    const std::string text = xml.str();
    GenApi::CNodeMapFactory factory(GenApi::ContentType_Auto, text.data(), text.size());
    GenApi::INodeMap* map = factory.CreateNodeMap("Device", true);
    // "Device" must match both the Port node above and the pPort entry written by Reg, otherwise
    // the registers have no port to go through.
    map->Connect(port_.get(), "Device");
    return map;
}

// Images the test did not requeue are deleted here. The maps are destroyed in the body, while
// port_ is still alive, because they hold a pointer to it and members are destroyed only after the
// body ends. Node map pointers obtained from the device end with it.
FakeCameraDevice::~FakeCameraDevice() {
    for (const Pellix::IBuffer* b : outstanding_) delete b;
    if (streamMap_) dynamic_cast<GenApi::IDestroy*>(streamMap_)->Destroy();
    if (map_) dynamic_cast<GenApi::IDestroy*>(map_)->Destroy();
}

// Takes no lock, since the index does not change after construction. Int, Float and Text rely on
// this by calling it while they hold mutex_, which is not recursive.
int64_t FakeCameraDevice::Base(const std::string& name) const {
    auto it = index_.find(name);
    if (it == index_.end()) throw std::out_of_range("FakeCameraDevice: no feature " + name);
    return kFirstBase + kSlotSize * static_cast<int64_t>(it->second);
}

// Runs the address calculation backwards to get the list position, so an unknown name throws from
// Base.
const FakeCameraDevice::Feature& FakeCameraDevice::Find(const std::string& name) const {
    return features_[static_cast<size_t>((Base(name) - kFirstBase) / kSlotSize)];
}

// Takes mutex_ itself, so callers must not hold it. It does no range check and relies on addresses
// derived from Base.
void FakeCameraDevice::Store(int64_t address, const void* data, size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::memcpy(memory_.data() + address, data, n);
}

// The setters copy eight raw bytes without looking at the feature's kind, so the caller must pick
// the one that matches. SetInt also serves booleans, commands and enumeration positions.
void FakeCameraDevice::SetInt(const std::string& name, int64_t value) { Store(Base(name), &value, 8); }
void FakeCameraDevice::SetFloat(const std::string& name, double value) { Store(Base(name), &value, 8); }
void FakeCameraDevice::SetBool(const std::string& name, bool value) { SetInt(name, value ? 1 : 0); }

// Entries are looked up by name and stored as their position: "Line2" for TriggerSource is stored
// as 2. Kinds without entries throw, as does an unknown entry.
void FakeCameraDevice::SetText(const std::string& name, const std::string& value) {
    const Feature& f = Find(name);
    if (f.kind == Kind::String) {
        char buf[kStringLength] = {};
        // Copies at most 63 characters so that a terminating zero remains. Storing the full 64
        // bytes also wipes the rest of a longer earlier text.
        std::memcpy(buf, value.data(), std::min<size_t>(value.size(), kStringLength - 1));
        Store(Base(name), buf, kStringLength);
        return;
    }
    auto it = std::find(f.entries.begin(), f.entries.end(), value);
    if (it == f.entries.end()) throw std::out_of_range("FakeCameraDevice: no entry " + value + " in " + name);
    SetInt(name, it - f.entries.begin());
}

// The increment is ignored for a float, which has no such register. Integer limits are cut towards
// zero, so 10.9 becomes 10. The current value is left as it is, even if it falls outside the new
// range.
void FakeCameraDevice::SetRange(const std::string& name, double min, double max, int64_t inc) {
    const Feature& f = Find(name);
    const int64_t base = Base(name);
    if (f.kind == Kind::Float) {
        Store(base + 8, &min, 8);
        Store(base + 16, &max, 8);
        return;
    }
    const int64_t imin = static_cast<int64_t>(min), imax = static_cast<int64_t>(max);
    Store(base + 8, &imin, 8);
    Store(base + 16, &imax, 8);
    Store(base + 24, &inc, 8);
}

int64_t FakeCameraDevice::Int(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int64_t v;
    std::memcpy(&v, memory_.data() + Base(name), 8);
    return v;
}

double FakeCameraDevice::Float(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    double v;
    std::memcpy(&v, memory_.data() + Base(name), 8);
    return v;
}

// Uses the same formatting as the write record, so a stored value and a recorded one can be
// compared as text.
std::string FakeCameraDevice::Text(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return Describe(Find(name), memory_.data() + Base(name));
}

// The bytes must cover the whole value: 8 for numeric kinds, kStringLength for a string. It
// touches no mutable state, so callers may hold mutex_.
std::string FakeCameraDevice::Describe(const Feature& f, const uint8_t* bytes) const {
    int64_t i;
    double d;
    switch (f.kind) {
        case Kind::Integer:
        case Kind::Boolean:
        case Kind::Command:
            std::memcpy(&i, bytes, 8);
            return std::to_string(i);
        case Kind::Float:
            std::memcpy(&d, bytes, 8);
            return Number(d);
        case Kind::Enumeration:
            std::memcpy(&i, bytes, 8);
            // A number outside the entry list is shown as the number itself: 7 in a two-entry
            // enumeration gives "7".
            return i >= 0 && static_cast<size_t>(i) < f.entries.size() ? f.entries[static_cast<size_t>(i)]
                                                                       : std::to_string(i);
        case Kind::String:
            return std::string(reinterpret_cast<const char*>(bytes),
                               strnlen(reinterpret_cast<const char*>(bytes), kStringLength));
    }
    return {};
}

// Called after PortAccess has released mutex_, so a delayed access does not hold up threads that
// use the setters, getters or record.
void FakeCameraDevice::AfterAccess() {
    if (const int delay = accessDelayMs; delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    if (yieldOnAccess) std::this_thread::yield();
}

// Handles genapi's register accesses in a fixed order: range check, failure, then record and copy.
// A rejected or failing access therefore leaves neither a record nor a change in memory.
void FakeCameraDevice::PortAccess(bool write, void* buffer, int64_t address, int64_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (address < kFirstBase || length < 0 || static_cast<size_t>(address + length) > memory_.size())
        throw GenICam::OutOfRangeException("FakeCameraDevice: access outside memory", __FILE__, __LINE__);
    // Splits the address into feature and register: 0x1208 is position (0x208 / 0x100) = 2 with
    // offset 8, the minimum of the third feature. The range check above must come first, as it
    // keeps this index within the list.
    const Feature& f = features_[static_cast<size_t>((address - kFirstBase) / kSlotSize)];
    const int64_t offset = (address - kFirstBase) % kSlotSize;
    const bool isValue = offset == 0;
    // Looks at the feature, not the register, so reads of its limits fail along with its value.
    if (failing_.count(f.name))
        throw GenICam::AccessException(("FakeCameraDevice: " + f.name + " fails").c_str(), __FILE__, __LINE__);
    uint8_t* at = memory_.data() + address;
    if (!write) {
        std::memcpy(buffer, at, static_cast<size_t>(length));
        static const char* const kLimits[] = {"", ".Min", ".Max", ".Inc"};
        // Value reads are recorded for all kinds, but limit reads only for integers and floats,
        // the kinds that have limits. Offset 16 divided by 8 picks ".Max".
        if (offset % 8 == 0 && offset / 8 < 4 && (isValue || f.kind == Kind::Integer || f.kind == Kind::Float))
            record_.push_back({false, f.name + kLimits[offset / 8], ""});
        return;
    }
    if (isValue) {
        // The zero-filled copy lets Describe read a full value even if the write was shorter. The
        // recorded text comes from the bytes sent, not from memory, so an ignored write still
        // shows what was attempted.
        std::vector<uint8_t> written(static_cast<size_t>(kSlotSize), 0);
        std::memcpy(written.data(), buffer, static_cast<size_t>(length));
        record_.push_back({true, f.name, Describe(f, written.data())});
    }
    // For an ignored feature the old bytes stay, so reading back gives the previous value, like a
    // camera that silently refuses a setting.
    if (!ignoring_.count(f.name)) std::memcpy(at, buffer, static_cast<size_t>(length));
}

void FakeCameraDevice::FailOn(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    failing_.insert(name);
}

void FakeCameraDevice::IgnoreWritesTo(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    ignoring_.insert(name);
}

// Returns a copy made under the lock, so callers can walk it while other threads go on adding
// accesses.
std::vector<FakeCameraDevice::Access> FakeCameraDevice::Accesses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return record_;
}

std::vector<std::string> FakeCameraDevice::Writes() const {
    std::vector<std::string> out;
    for (const Access& a : Accesses())
        if (a.write) out.push_back(a.name + "=" + a.value);
    return out;
}

std::vector<std::string> FakeCameraDevice::WritesTo(const std::string& name) const {
    std::vector<std::string> out;
    for (const Access& a : Accesses())
        if (a.write && a.name == name) out.push_back(a.value);
    return out;
}

// Forgets only the history; register values and the failing and ignoring sets stay in force.
void FakeCameraDevice::ClearRecord() {
    std::lock_guard<std::mutex> lock(mutex_);
    record_.clear();
}

}  // namespace tavric::testing

namespace tavric::testing {

// A delivered image over the script's pixels; its frame id numbers the images
// handed out.
class FakeCameraDevice::Image : public Pellix::IImage {
public:
    // The image takes over the step and its pixels, so the pointer from GetData is valid until
    // RequeueBuffer deletes the image.
    Image(Step step, uint64_t frameId) : step_(std::move(step)), frameId_(frameId) {}
    const uint8_t* GetData() override { return step_.pixels.data(); }
    uint64_t GetSizeFilled() override { return step_.pixels.size(); }
    uint64_t GetDataSize() override { return step_.pixels.size(); }
    // May differ from the filled size when the script gives its own buffer size.
    uint64_t GetBufferSize() override { return step_.bufferSize; }
    uint64_t GetFrameId() override { return frameId_; }
    uint64_t GetPayloadType() override { return 1; }
    bool IsImagePresent() override { return true; }
    bool ContainsChunkData() override { return false; }
    bool IsCompressed() override { return false; }
    Pellix::IImage* ToImage() override { return this; }
    Pellix::IChunkData* ToChunkData() override { return nullptr; }
    Pellix::ICompressedImage* ToCompressedImage() override { return nullptr; }
    bool IsIncomplete() override { return false; }
    bool IsDataLargerThanBuffer() override { return false; }
    bool VerifyCRC() override { return false; }
    uint64_t GetWidth() override { return step_.width; }
    uint64_t GetHeight() override { return step_.height; }
    uint64_t GetOffsetX() override { return 0; }
    uint64_t GetOffsetY() override { return 0; }
    uint64_t GetPaddingX() override { return 0; }
    uint64_t GetPaddingY() override { return 0; }
    uint64_t GetPixelFormat() override { return 0; }
    uint64_t GetBitsPerPixel() override { return 0; }
    int32_t GetPixelEndianness() override { return 0; }
    // Timestamps are fixed at 0, so only the frame id tells images apart in order.
    uint64_t GetTimestampNs() override { return 0; }
    uint64_t GetTimestamp() override { return 0; }
    uint64_t GetCustomBufferInfo() override { return 0; }

private:
    Step step_;
    uint64_t frameId_;
};

// Called after streamMutex_ is released, so the callback may use the stream queries such as
// Requeued or StreamCalls.
void FakeCameraDevice::Note(const char* call) {
    if (onStreamCall) onStreamCall(call);
}

// The call is recorded before the thrower runs, so a failed start still appears in StreamCalls.
// The thrower is copied under the lock and run outside it, which lets it call back into the
// device.
void FakeCameraDevice::StartStream(size_t numBuffers) {
    std::function<void()> thrower;
    {
        std::lock_guard<std::mutex> lock(streamMutex_);
        streamCalls_.push_back("StartStream(" + std::to_string(numBuffers) + ")");
        startThread_ = std::this_thread::get_id();
        thrower = startThrower_;
    }
    Note("StartStream");
    if (thrower) thrower();
}

void FakeCameraDevice::StopStream() {
    {
        std::lock_guard<std::mutex> lock(streamMutex_);
        streamCalls_.push_back("StopStream");
    }
    Note("StopStream");
}

// A queued step is returned at once, even with a time-out of 0. With an empty script and a
// time-out of 0, imageSource is still asked once before the timeout is thrown.
Pellix::IImage* FakeCameraDevice::GetImage(uint64_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(streamMutex_);
    // Polled in slices: idleUntil looks at state the fake is not told about.
    while (script_.empty()) {
        if (imageSource) {
            Step made{true, 0, 0, {}, 0, {}, false};
            // Released so that the source can read settings or call stream methods without
            // deadlocking.
            lock.unlock();
            const bool produced = imageSource(made.width, made.height, made.pixels);
            lock.lock();
            if (produced) {
                // Added at the back and taken from the front: a step queued by another thread
                // while the lock was free goes first, and this image waits for the next call.
                script_.push_back(std::move(made));
                break;
            }
        }
        // idleUntil runs with streamMutex_ held, so it must not call methods that take that lock,
        // such as ImagesTaken or Requeued.
        if (std::chrono::steady_clock::now() >= deadline || (idleUntil && idleUntil()))
            throw GenICam::TimeoutException("FakeCameraDevice: no image", __FILE__, __LINE__);
        streamChanged_.wait_for(lock, std::chrono::milliseconds(1));
    }
    Step step = std::move(script_.front());
    script_.pop_front();
    if (!step.image) {
        // Set before the throw, so a handler that asks IsConnected already gets false.
        if (step.disconnect) connected = false;
        throw GenICam::TimeoutException(step.failure.c_str(), __FILE__, __LINE__);
    }
    // A size of 0 means "as large as the pixels". This must happen before the step is moved into
    // the image.
    if (step.bufferSize == 0) step.bufferSize = step.pixels.size();
    // Frame ids start at 1 and are used up only by images, so a scripted failure leaves no gap.
    auto* image = new Image(std::move(step), nextFrameId_++);
    outstanding_.insert(image);
    ++taken_;
    return image;
}

void FakeCameraDevice::RequeueBuffer(Pellix::IBuffer* buffer) {
    {
        std::lock_guard<std::mutex> lock(streamMutex_);
        // The set is searched by pointer value, and the buffer is dereferenced only once it is
        // known to be outstanding. A second requeue therefore does not touch the deleted image.
        if (outstanding_.erase(buffer) == 0) {
            ADD_FAILURE() << "RequeueBuffer of a buffer not handed out (or requeued twice)";
            return;
        }
        requeued_.push_back(buffer->GetFrameId());
    }
    // The frame id was saved above because the image is gone from here on. Waiters are woken
    // before Note runs, so WaitForRequeued can return before the onStreamCall callback has
    // finished.
    delete buffer;
    streamChanged_.notify_all();
    Note("RequeueBuffer");
}

void FakeCameraDevice::QueueImage(uint32_t width, uint32_t height, std::vector<uint8_t> pixels, uint64_t bufferSize) {
    std::lock_guard<std::mutex> lock(streamMutex_);
    script_.push_back({true, width, height, std::move(pixels), bufferSize, {}, false});
    streamChanged_.notify_all();
}

void FakeCameraDevice::QueueFailure(const std::string& text, bool disconnect) {
    std::lock_guard<std::mutex> lock(streamMutex_);
    script_.push_back({false, 0, 0, {}, 0, text, disconnect});
    streamChanged_.notify_all();
}

// The thrower stays in force for later starts until it is replaced; an empty function removes it.
// A callable that returns without throwing lets the start succeed.
void FakeCameraDevice::FailStartWith(std::function<void()> thrower) {
    std::lock_guard<std::mutex> lock(streamMutex_);
    startThrower_ = std::move(thrower);
}

// Counts images only; scripted failures and timeouts are not included.
size_t FakeCameraDevice::ImagesTaken() const {
    std::lock_guard<std::mutex> lock(streamMutex_);
    return taken_;
}

std::vector<uint64_t> FakeCameraDevice::Requeued() const {
    std::lock_guard<std::mutex> lock(streamMutex_);
    return requeued_;
}

std::vector<std::string> FakeCameraDevice::StreamCalls() const {
    std::lock_guard<std::mutex> lock(streamMutex_);
    return streamCalls_;
}

// Gives the thread of the latest start, or a default id that matches no running thread if there
// was none.
std::thread::id FakeCameraDevice::StartThread() const {
    std::lock_guard<std::mutex> lock(streamMutex_);
    return startThread_;
}

// n is the total since construction, not the number of new requeues, so the call returns true at
// once if that many have already happened. False means the time ran out first.
bool FakeCameraDevice::WaitForRequeued(size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(streamMutex_);
    return streamChanged_.wait_for(lock, timeout, [&] { return requeued_.size() >= n; });
}

}  // namespace tavric::testing
