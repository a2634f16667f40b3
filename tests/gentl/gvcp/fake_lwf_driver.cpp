/*
 * Plays the filter driver inside the test process. Install puts a backend in place of the
 * platform's control device backend; opening the driver's device name through it yields a device
 * whose requests all end in FakeLwfDriver::Handle. Handle keeps the channel, the event, the sent
 * commands and the waiting replies under one mutex, which the test's accessors take too. A channel
 * must be set up before an event is registered or packets move, and the event tells the receiving
 * side that replies wait.
 */
#include "fake_lwf_driver.h"

#include <cstring>

namespace tavric::testing {
using namespace GenTL;

namespace plat = tavric::platform;

// Owns a share of the driver, so the fake stays alive while a device is open, even after the test
// has dropped its own pointer.
class FakeLwfDevice : public plat::ControlDevice {
public:
    explicit FakeLwfDevice(std::shared_ptr<FakeLwfDriver> d) : driver_(std::move(d)) {}
    uint32_t IoControl(uint32_t code, const void* in, size_t inLength, void* out, size_t outCapacity,
                       size_t* returned) override {
        return driver_->Handle(code, in, inLength, out, outCapacity, returned);
    }

private:
    std::shared_ptr<FakeLwfDriver> driver_;
};

// Holds the driver weakly: a strong reference from the installed backend would keep the fake
// alive, and its destructor, which restores the previous backend, would not run.
class FakeLwfBackend : public plat::ControlDeviceBackend {
public:
    explicit FakeLwfBackend(std::weak_ptr<FakeLwfDriver> d) : driver_(std::move(d)) {}
    std::unique_ptr<plat::ControlDevice> Open(const std::string& name, uint32_t* error) override {
        auto d = driver_.lock();
        if (!d || name != kLwfControlDeviceName) {
            *error = plat::kSysFileNotFound;
            return nullptr;
        }
        std::lock_guard<std::mutex> g(d->mutex_);
        // Counts successful opens only; a wrong name or an expired driver has returned above.
        ++d->opens_;
        return std::make_unique<FakeLwfDevice>(d);
    }

private:
    std::weak_ptr<FakeLwfDriver> driver_;
};

std::shared_ptr<FakeLwfDriver> FakeLwfDriver::Install() {
    auto d = std::shared_ptr<FakeLwfDriver>(new FakeLwfDriver);
    d->previous_ = plat::SetControlDeviceBackend(std::make_shared<FakeLwfBackend>(d));
    return d;
}

FakeLwfDriver::~FakeLwfDriver() { plat::SetControlDeviceBackend(previous_); }

void FakeLwfDriver::SetResponder(Responder r) {
    std::lock_guard<std::mutex> g(mutex_);
    responder_ = std::move(r);
}

void FakeLwfDriver::RefuseChannelSetUp(bool refuse) {
    std::lock_guard<std::mutex> g(mutex_);
    refuseSetUp_ = refuse;
}

void FakeLwfDriver::QueueReply(Bytes reply) {
    std::shared_ptr<plat::Event> e;
    {
        std::lock_guard<std::mutex> g(mutex_);
        replies_.push_back(std::move(reply));
        // The reply is queued before the signal, so a woken receiver finds it. The event is copied
        // under the lock and set after its release, so that receiver does not run into a held
        // mutex. Without an event yet, the signal is made up for at registration.
        e = event_;
    }
    if (e) e->Set();
}

int FakeLwfDriver::Opens() {
    std::lock_guard<std::mutex> g(mutex_);
    return opens_;
}
std::vector<uint32_t> FakeLwfDriver::Controls() {
    std::lock_guard<std::mutex> g(mutex_);
    return controls_;
}
std::vector<FakeLwfDriver::Bytes> FakeLwfDriver::SentCommands() {
    std::lock_guard<std::mutex> g(mutex_);
    return sent_;
}
std::optional<GvcpCommChannelParams> FakeLwfDriver::Channel() {
    std::lock_guard<std::mutex> g(mutex_);
    return channel_;
}
size_t FakeLwfDriver::SetUpRecordSize() {
    std::lock_guard<std::mutex> g(mutex_);
    return setUpSize_;
}
size_t FakeLwfDriver::EventRecordSize() {
    std::lock_guard<std::mutex> g(mutex_);
    return eventSize_;
}

uint32_t FakeLwfDriver::Handle(uint32_t code, const void* in, size_t inLength, void* out, size_t outCapacity,
                               size_t* returned) {
    *returned = 0;
    std::optional<Bytes> reply;
    std::shared_ptr<plat::Event> event;
    {
        std::lock_guard<std::mutex> g(mutex_);
        // Recorded before the request is checked, so refused ones appear in Controls() too.
        controls_.push_back(code);
        switch (code) {
            case kIoctlInitGvcpCommChannel: {
                setUpSize_ = inLength;
                GvcpCommChannelParams p;
                if (!DecodeGvcpCommChannelParams(static_cast<const uint8_t*>(in), inLength, &p))
                    return plat::kSysBadLength;
                // A refused set-up leaves channel_ as it was; if none was set, event, send and
                // receive requests fail as well.
                if (refuseSetUp_) return plat::kSysDeviceNotConnected;
                channel_ = p;
                return plat::kSysOk;
            }
            case kIoctlSetGvcpRxEvent: {
                eventSize_ = inLength;
                if (inLength != 8 || !channel_) return plat::kSysInvalidParameter;
                uint64_t h = 0;
                const auto* b = static_cast<const uint8_t*>(in);
                // Builds the handle from eight little-endian bytes, starting at the highest: 34 12
                // followed by six zeros gives 0x1234.
                for (int i = 7; i >= 0; --i) h = (h << 8) | b[i];
                event_ = plat::Event::FromHandleValue(h);
                if (!event_) return plat::kSysInvalidHandle;
                if (!replies_.empty()) event_->Set();
                return plat::kSysOk;
            }
            case kIoctlSendGvcpPacket: {
                // Refused commands are neither recorded in sent_ nor passed to the responder.
                if (!channel_ || inLength < 8) return plat::kSysInvalidParameter;
                const auto* b = static_cast<const uint8_t*>(in);
                sent_.emplace_back(b, b + inLength);
                // The responder runs with mutex_ held, so it must not call this object's locking
                // methods, such as QueueReply; the mutex is not recursive.
                if (responder_) reply = responder_(sent_.back());
                if (reply) {
                    replies_.push_back(*reply);
                    event = event_;
                }
                break;
            }
            case kIoctlRecvGvcpPacket: {
                if (!channel_ || replies_.empty()) return plat::kSysNoMoreItems;
                Bytes r = std::move(replies_.front());
                replies_.pop_front();
                // A reply longer than the caller's buffer is cut, and the rest is gone because the
                // reply has already left the queue: 12 bytes into a buffer of 8 give 8.
                const size_t n = r.size() < outCapacity ? r.size() : outCapacity;
                if (n) std::memcpy(out, r.data(), n);
                *returned = n;
                // Further replies waiting: signal again, as the driver does.
                if (!replies_.empty() && event_) event = event_;
                break;
            }
            default:
                return plat::kSysInvalidParameter;
        }
    }
    if (event) event->Set();
    return plat::kSysOk;
}

}  // namespace tavric::testing
