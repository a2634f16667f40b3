#pragma once
// An in-process stand-in for the packet filter driver's log requests, installed as
// the control-device backend for "\\.\Global\TavricLWF" while it lives. Like the
// driver it handles the dump (writing a small log to the UTF-16 path it is given)
// and the clear, and refuses the level and version requests with
// kSysInvalidFunction; each answer can be scripted. It records every open, close
// and request.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gentl/gvcp/lwf_controls.h"
#include "platform/control_device.h"

namespace tavric::testing {

class FakeLogDriver {
public:
    struct Request {
        uint32_t code;
        std::vector<uint8_t> input;
        size_t outCapacity;
    };
    // What a request answers: a system error number and the output bytes.
    struct Answer {
        uint32_t error = 0;
        std::vector<uint8_t> output;
    };

    static std::shared_ptr<FakeLogDriver> Install() {
        auto driver = std::shared_ptr<FakeLogDriver>(new FakeLogDriver);
        driver->previous_ = platform::SetControlDeviceBackend(std::make_shared<Backend>(driver));
        return driver;
    }
    ~FakeLogDriver() { platform::SetControlDeviceBackend(previous_); }

    // Scripts the answer of one request code (instead of the driver's own).
    void Script(uint32_t code, Answer answer) {
        std::lock_guard<std::mutex> g(mutex_);
        answers_[code] = std::move(answer);
    }
    // Every open fails with this error (0: opens succeed).
    void RefuseOpen(uint32_t error) {
        std::lock_guard<std::mutex> g(mutex_);
        openError_ = error;
    }
    std::vector<Request> Requests() {
        std::lock_guard<std::mutex> g(mutex_);
        return requests_;
    }
    int Opens() {
        std::lock_guard<std::mutex> g(mutex_);
        return opens_;
    }
    int Closes() {
        std::lock_guard<std::mutex> g(mutex_);
        return closes_;
    }

    // The NUL-terminated UTF-16 input as text (ASCII paths only).
    static std::string Utf16Text(const std::vector<uint8_t>& input) {
        std::string text;
        for (size_t i = 0; i + 1 < input.size(); i += 2) {
            const uint16_t unit = static_cast<uint16_t>(input[i] | (input[i + 1] << 8));
            if (unit == 0) break;
            text.push_back(static_cast<char>(unit));
        }
        return text;
    }

private:
    class Device : public platform::ControlDevice {
    public:
        explicit Device(std::shared_ptr<FakeLogDriver> driver) : driver_(std::move(driver)) {}
        ~Device() override {
            std::lock_guard<std::mutex> g(driver_->mutex_);
            ++driver_->closes_;
        }
        uint32_t IoControl(uint32_t code, const void* in, size_t inLength, void* out, size_t outCapacity,
                           size_t* returned) override {
            return driver_->Handle(code, in, inLength, out, outCapacity, returned);
        }

    private:
        std::shared_ptr<FakeLogDriver> driver_;
    };
    class Backend : public platform::ControlDeviceBackend {
    public:
        explicit Backend(std::shared_ptr<FakeLogDriver> driver) : driver_(std::move(driver)) {}
        std::unique_ptr<platform::ControlDevice> Open(const std::string& name, uint32_t* error) override {
            std::lock_guard<std::mutex> g(driver_->mutex_);
            if (name != GenTL::kLwfControlDeviceName) {
                *error = platform::kSysFileNotFound;
                return nullptr;
            }
            if (driver_->openError_) {
                *error = driver_->openError_;
                return nullptr;
            }
            ++driver_->opens_;
            return std::make_unique<Device>(driver_);
        }

    private:
        std::shared_ptr<FakeLogDriver> driver_;
    };

    FakeLogDriver() = default;

    uint32_t Handle(uint32_t code, const void* in, size_t inLength, void* out, size_t outCapacity, size_t* returned) {
        std::optional<Answer> scripted;
        {
            std::lock_guard<std::mutex> g(mutex_);
            const auto* bytes = static_cast<const uint8_t*>(in);
            requests_.push_back({code, std::vector<uint8_t>(bytes, bytes + (in ? inLength : 0)), outCapacity});
            auto it = answers_.find(code);
            if (it != answers_.end()) scripted = it->second;
        }
        *returned = 0;
        if (scripted) {
            if (scripted->error) return scripted->error;
            const size_t n = scripted->output.size() < outCapacity ? scripted->output.size() : outCapacity;
            if (n) std::memcpy(out, scripted->output.data(), n);
            *returned = n;
            return platform::kSysOk;
        }
        switch (code) {
            case GenTL::kIoctlDumpLogToFile: {
                if (!in || inLength < 2) return platform::kSysInvalidParameter;
                std::ofstream file(Utf16Text(std::vector<uint8_t>(static_cast<const uint8_t*>(in),
                                                                  static_cast<const uint8_t*>(in) + inLength)),
                                   std::ios::trunc);
                if (!file) return platform::kSysAccessDenied;
                file << "Internal logger cleared.\n";
                return platform::kSysOk;
            }
            case GenTL::kIoctlClearLog:
                return platform::kSysOk;
            default:
                return platform::kSysInvalidFunction;
        }
    }

    std::mutex mutex_;
    std::shared_ptr<platform::ControlDeviceBackend> previous_;
    std::map<uint32_t, Answer> answers_;
    uint32_t openError_ = 0;
    std::vector<Request> requests_;
    int opens_ = 0;
    int closes_ = 0;
};

}  // namespace tavric::testing
