#pragma once
// An in-process stand-in for the packet filter driver's control device, installed as
// the control-device backend for "\\.\Global\TavricLWF". It checks the GVCP channel
// controls as the driver does (288-byte set-up record, 8-byte event handle, commands
// of at least 8 bytes), records every command sent through it, and hands out the
// replies a test queues, setting the channel's event for each.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "gentl/gvcp/lwf_controls.h"
#include "platform/control_device.h"
#include "platform/event.h"

namespace tavric::testing {
using namespace GenTL;

class FakeLwfDriver : public std::enable_shared_from_this<FakeLwfDriver> {
public:
    using Bytes = std::vector<uint8_t>;
    // Called for each command sent; may return a reply to capture.
    using Responder = std::function<std::optional<Bytes>(const Bytes& command)>;

    // Creates the driver and installs it as the control-device backend; the backend
    // installed before comes back when the driver is destroyed.
    static std::shared_ptr<FakeLwfDriver> Install();
    ~FakeLwfDriver();

    void SetResponder(Responder r);
    void RefuseChannelSetUp(bool refuse);
    void QueueReply(Bytes reply);

    int Opens();
    std::vector<uint32_t> Controls();  // every control code received, in order
    std::vector<Bytes> SentCommands();
    std::optional<GvcpCommChannelParams> Channel();
    size_t SetUpRecordSize();
    size_t EventRecordSize();

private:
    friend class FakeLwfDevice;
    friend class FakeLwfBackend;
    uint32_t Handle(uint32_t code, const void* in, size_t inLength, void* out, size_t outCapacity, size_t* returned);

    std::mutex mutex_;
    std::shared_ptr<tavric::platform::ControlDeviceBackend> previous_;
    Responder responder_;
    bool refuseSetUp_ = false;
    int opens_ = 0;
    std::vector<uint32_t> controls_;
    std::vector<Bytes> sent_;
    std::deque<Bytes> replies_;
    std::optional<GvcpCommChannelParams> channel_;
    size_t setUpSize_ = 0, eventSize_ = 0;
    std::shared_ptr<tavric::platform::Event> event_;
};

}  // namespace tavric::testing
