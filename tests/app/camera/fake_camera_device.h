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
// Threads: the record and the register space are guarded by one mutex; the node
// map serialises its own nodes.

#include <GenApi/GenApi.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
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

    std::atomic<bool> connected{true};
    // Gives up the processor after every register access, so that the
    // sequences of two threads interleave wherever nothing serialises them.
    std::atomic<bool> yieldOnAccess{false};

private:
    class Port;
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
};

}  // namespace tavric::testing
