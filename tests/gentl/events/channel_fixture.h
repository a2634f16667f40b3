#pragma once
// A GigE Vision message channel opened on a fake receiver (owned by the channel),
// with typed readers of its info answers and of the calling thread's stored error.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gentl/api/gentl.h"
#include "gentl/events/message_channel_gev.h"
#include "gentl/events/remote_device_event.h"
#include "gentl/modules/handle.h"
#include "tests/gentl/events/fake_receiver.h"
#include "tests/gentl/modules/stored_error.h"

namespace tavric::testing {

class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearStoredError();
        channel_ = std::make_unique<GenTL::MessageChannelGev>(nullptr, device_.get(), 0, GenTL::DEVICE_ACCESS_CONTROL);
    }
    void TearDown() override { channel_.reset(); }

    void Open(bool multicast = false) {
        receiver_ = new FakeReceiver;
        ASSERT_EQ(channel_->Open(receiver_, multicast), 0);
    }
    // Announces n buffers of size bytes and queues the first `queued` of them.
    std::vector<GenTL::BUFFER_HANDLE> Announce(size_t n, size_t queued, uint64_t size = 576) {
        std::vector<GenTL::BUFFER_HANDLE> h(n);
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(channel_->AllocAndAnnounceBuffer(size, reinterpret_cast<void*>(0x1000 + i), &h[i]), 0);
            if (i < queued) {
                EXPECT_EQ(channel_->QueueBuffer(h[i]), 0);
            }
        }
        return h;
    }
    // What the device does when the consumer registers EVENT_REMOTE_DEVICE.
    void Listen(size_t buffers = 8) {
        Open();
        buffers_ = Announce(buffers, buffers);
        ASSERT_EQ(channel_->RegisterEvent(GenTL::EVENT_REMOTE_DEVICE, &event_), 0);
        ASSERT_EQ(channel_->StartListening(), 0);
    }
    GenTL::RemoteDeviceEvent* Event() {
        return static_cast<GenTL::RemoteDeviceEvent*>(static_cast<GenTL::IEvent*>(GenTL::HandleModule(event_)));
    }
    uint64_t Info(int32_t cmd) {
        GenTL::INFO_DATATYPE type = GenTL::INFO_DATATYPE_UNKNOWN;
        uint64_t v = 0;
        size_t size = sizeof v;
        EXPECT_EQ(channel_->GetInfo(cmd, &type, &v, &size), 0);
        return v;
    }
    uint64_t EventInfo(GenTL::EVENT_INFO_CMD cmd) {
        GenTL::INFO_DATATYPE type = GenTL::INFO_DATATYPE_UNKNOWN;
        uint64_t v = 0;
        size_t size = sizeof v;
        EXPECT_EQ(Event()->GetInfo(cmd, &type, &v, &size), 0);
        return v;
    }
    static std::string Newest() {
        auto e = StoredEntries();
        return e.empty() ? "" : e[0].message;
    }

    std::unique_ptr<GenTL::DeviceHandle> device_ = MakeFakeDevice();
    std::unique_ptr<GenTL::MessageChannelGev> channel_;
    FakeReceiver* receiver_ = nullptr;  // owned by the channel once open
    std::vector<GenTL::BUFFER_HANDLE> buffers_;
    GenTL::EVENT_HANDLE event_ = nullptr;
};

}  // namespace tavric::testing
