#pragma once
// tavric::testing::FakeCameraDevice: a Pellix::IDevice whose remote node map is
// built by genapi from a small description over an in-memory register space.
// Each feature has its own registers (value, minimum, maximum, increment), none
// cached, so every access reaches the register space; the device records every
// read and write of a feature's value by name, in order, with the value as text
// (an enumeration's entry name, a number in decimal); reads of a limit are
// recorded as "Name.Min", "Name.Max" and "Name.Inc".
//
// Scripting: values, ranges and increments are set directly (not recorded);
// IsConnected answers `connected`; a feature can be made to fail (every access
// throws AccessException) or to ignore its writes (recorded, not stored).
// Features marked `stream` live in a node map of their own, the transport-layer
// stream's (GetTLStreamNodeMap).
//
// Streaming: StartStream and StopStream are recorded (with the caller's thread
// for the start); GetImage hands out the queued script in order: an image
// (owned by the caller until RequeueBuffer, which deletes it and records its
// frame id; a requeue of anything else fails the test) or a failure (a GenICam
// timeout with the given text, after marking the device disconnected when
// asked). With the script empty GetImage waits, up to its time-out, until more
// is queued or `idleUntil` holds, then throws a timeout ("no image"), unless
// `imageSource` makes one.
// Threads: the record and the register space are guarded by one mutex; the node
// map serialises its own nodes; the stream script by its own mutex.

#include <GenApi/GenApi.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/sdk/support/device_double.h"

namespace tavric::testing {

class FakeCameraDevice : public DeviceDouble {
public:
    enum class Kind { Integer, Float, Boolean, Enumeration, String, Command };
    struct Feature {
        std::string name;
        Kind kind;
        std::vector<std::string> entries;  // of an enumeration
        bool stream = false;               // in the stream's node map
    };
    struct Access {
        bool write;
        std::string name;
        std::string value;  // "" for a read
        bool operator==(const Access& o) const { return write == o.write && name == o.name && value == o.value; }
    };

    // The features of the camera object's settings, with plain ranges.
    static std::vector<Feature> CameraFeatures();
    // Without the named features (a camera model that lacks them).
    static std::vector<Feature> CameraFeaturesWithout(const std::set<std::string>& missing);

    explicit FakeCameraDevice(std::vector<Feature> features = CameraFeatures());
    ~FakeCameraDevice() override;

    bool IsConnected() override { return connected; }
    GenApi::INodeMap* GetNodeMap() override { return map_; }
    GenApi::INodeMap* GetTLStreamNodeMap() override { return streamMap_; }
    void StartStream(size_t numBuffers) override;
    void StopStream() override;
    Pellix::IImage* GetImage(uint64_t timeoutMs) override;
    void RequeueBuffer(Pellix::IBuffer* buffer) override;

    void SetInt(const std::string& name, int64_t value);
    void SetFloat(const std::string& name, double value);
    void SetBool(const std::string& name, bool value);
    // An enumeration's entry or a string's text.
    void SetText(const std::string& name, const std::string& value);
    void SetRange(const std::string& name, double min, double max, int64_t inc = 1);

    int64_t Int(const std::string& name) const;
    double Float(const std::string& name) const;
    std::string Text(const std::string& name) const;

    void FailOn(const std::string& name);
    void IgnoreWritesTo(const std::string& name);

    std::vector<Access> Accesses() const;
    // Only the writes, as "Name=value".
    std::vector<std::string> Writes() const;
    // The writes of one feature, values only.
    std::vector<std::string> WritesTo(const std::string& name) const;
    void ClearRecord();

    // The stream script.
    void QueueImage(uint32_t width, uint32_t height, std::vector<uint8_t> pixels, uint64_t bufferSize = 0);
    void QueueFailure(const std::string& text, bool disconnect = false);
    // StartStream throws this once set (a GenICam or a standard exception).
    void FailStartWith(std::function<void()> thrower);
    // Images handed out, and the frame ids requeued, in order.
    size_t ImagesTaken() const;
    std::vector<uint64_t> Requeued() const;
    // "StartStream(n)" and "StopStream", in order.
    std::vector<std::string> StreamCalls() const;
    std::thread::id StartThread() const;
    // Waits (bounded) until n images have been requeued.
    bool WaitForRequeued(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // Called with "StartStream", "StopStream" and "RequeueBuffer" as they
    // happen, on the caller's thread (set before streaming).
    std::function<void(const char*)> onStreamCall;
    std::function<bool()> idleUntil;
    // A frame source that follows the device's settings: asked for the next
    // image whenever the script is empty, on GetImage's thread without the
    // stream lock (set before streaming). False: no image yet.
    std::function<bool(uint32_t& width, uint32_t& height, std::vector<uint8_t>& pixels)> imageSource;

    std::atomic<bool> connected{true};
    // Gives up the processor after every register access, so that the
    // sequences of two threads interleave wherever nothing serialises them.
    std::atomic<bool> yieldOnAccess{false};
    // Every register access takes this long (a slow camera), outside the
    // device's own locks.
    std::atomic<int> accessDelayMs{0};

private:
    class Port;
    class Image;
    struct Step {
        bool image;
        uint32_t width, height;
        std::vector<uint8_t> pixels;
        uint64_t bufferSize;
        std::string failure;
        bool disconnect;
    };
    GenApi::INodeMap* BuildMap(bool stream);
    void Note(const char* call);
    void AfterAccess();
    void PortAccess(bool write, void* buffer, int64_t address, int64_t length);
    int64_t Base(const std::string& name) const;
    const Feature& Find(const std::string& name) const;
    std::string Describe(const Feature& f, const uint8_t* bytes) const;
    void Store(int64_t address, const void* data, size_t n);

    std::vector<Feature> features_;
    std::map<std::string, size_t> index_;
    mutable std::mutex mutex_;
    std::vector<uint8_t> memory_;
    std::vector<Access> record_;
    std::set<std::string> failing_;
    std::set<std::string> ignoring_;
    std::unique_ptr<Port> port_;
    GenApi::INodeMap* map_ = nullptr;
    GenApi::INodeMap* streamMap_ = nullptr;

    mutable std::mutex streamMutex_;
    mutable std::condition_variable streamChanged_;
    std::deque<Step> script_;
    std::set<const Pellix::IBuffer*> outstanding_;
    std::vector<uint64_t> requeued_;
    std::vector<std::string> streamCalls_;
    std::function<void()> startThrower_;
    std::thread::id startThread_;
    size_t taken_ = 0;
    uint64_t nextFrameId_ = 1;
};

}  // namespace tavric::testing
