// The stream stop over the scripted producer: its steps in order on each kind of
// link, what a stopped stream holds, every refusal with its message and the steps
// it leaves undone, the TCP packet size given back, and a start after the stop.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "tests/sdk/device/streaming_fixture.h"

namespace {

using namespace tavric::testing;
using GenTL::GC_ERR_IO;

constexpr const char* kStopCall = " (Device, Pellix::Device::StopStream; GenTL::";
constexpr uint64_t kCountRegister = 0x3000;  // the fake stream's "StreamAnnouncedBufferCount"

class StreamStop : public Streaming {
protected:
    // The stop's producer calls and camera writes, in order: port writes named by
    // their register, the count reads left out.
    std::vector<std::string> Steps() {
        static const std::set<std::string> kCalls = {"DevGetInfo",   "DSStopAcquisition", "GCUnregisterEvent",
                                                     "DSFlushQueue", "DSGetBufferID",     "DSRevokeBuffer",
                                                     "EventGetData"};
        const auto calls = fake_.Calls();
        const auto writes = fake_.PortWrites();
        std::vector<std::string> out;
        for (size_t i = 0; i < calls.size(); ++i) {
            if (kCalls.count(calls[i])) out.push_back(calls[i]);
            for (const auto& w : writes)
                if (w.call == i && w.kind == FakeProducer::Kind::RemoteDevice)
                    out.push_back(w.address == 0x110   ? "TLParamsLocked"
                                  : w.address == 0x11C ? "AcquisitionStop"
                                  : w.address == 0x118 ? "PacketSize"
                                                       : "write " + std::to_string(w.address));
        }
        return out;
    }
    size_t CountReads() {
        size_t n = 0;
        for (const auto& r : fake_.PortReads())
            n += r.kind == FakeProducer::Kind::DataStream && r.address == kCountRegister;
        return n;
    }
    std::string StopOutcome() {
        return Outcome([&] { idevice_->StopStream(); });
    }
    void ExpectStopped(const std::string& id = "0") {
        const auto s = fake_.Stream(id);
        EXPECT_TRUE(s.open);
        EXPECT_EQ(s.announced, 0);
        EXPECT_FALSE(s.grabbing);
        EXPECT_FALSE(s.newBufferRegistered);
        EXPECT_EQ(device_->NewBufferEvent(std::stoul(id)), nullptr);
        EXPECT_EQ(CameraValue(0x110), 0u) << "TLParamsLocked";
    }
};

TEST_F(StreamStop, TheStepsInOrderAndAStartAfterwards) {
    Build();
    Start(3);
    const auto announced = fake_.Stream("0").announcedLog;
    ASSERT_TRUE(Deliver());
    Pellix::IImage* held = idevice_->GetImage(100);  // not given back: revoked with the rest
    fake_.ClearCalls();
    ASSERT_EQ(StopOutcome(), "ok");
    EXPECT_EQ(Steps(),
              (std::vector<std::string>{"DevGetInfo", "DSStopAcquisition", "GCUnregisterEvent", "TLParamsLocked",
                                        "DSFlushQueue", "AcquisitionStop", "DSGetBufferID", "DSRevokeBuffer",
                                        "DSGetBufferID", "DSRevokeBuffer", "DSGetBufferID", "DSRevokeBuffer"}));
    EXPECT_EQ(CountReads(), 4u) << "three buffers: 3, 2, 1, 0";
    EXPECT_EQ(fake_.Stream("0").revokedLog, announced) << "oldest first";
    EXPECT_EQ(CameraValue(0x11C), 1u);
    ExpectStopped();
    delete held;  // its buffer is gone; the object is only freed

    ASSERT_EQ(Outcome([&] { idevice_->StartStream(size_t{2}); }), "ok");
    ASSERT_TRUE(Deliver());
    Pellix::IImage* image = idevice_->GetImage(100);
    EXPECT_EQ(image->GetSizeFilled(), Pixels().size());
    idevice_->RequeueBuffer(image);
    EXPECT_EQ(StopOutcome(), "ok");
    ExpectStopped();
}

// On a link that carries GVRSP the camera is stopped before the host's engine.
TEST_F(StreamStop, AGvrspLinkStopsTheCameraFirst) {
    cam_->gvrspStreamable = true;
    Build();
    Start(1);
    ASSERT_EQ(StopOutcome(), "ok");
    EXPECT_EQ(Steps(),
              (std::vector<std::string>{"DevGetInfo", "AcquisitionStop", "DSStopAcquisition", "GCUnregisterEvent",
                                        "TLParamsLocked", "DSFlushQueue", "DSGetBufferID", "DSRevokeBuffer"}));
    ExpectStopped();
}

// Each refusal with its message; the steps after it are not done.
TEST_F(StreamStop, EachFailingCallEndsTheStopThere) {
    struct Case {
        const char* function;
        const char* what;
        const char* label;
        std::vector<std::string> steps;  // up to the failing call
    };
    const std::vector<std::string> head = {"DevGetInfo", "DSStopAcquisition"};
    const auto upTo = [&](std::vector<std::string> more) {
        std::vector<std::string> v = head;
        v.insert(v.end(), more.begin(), more.end());
        return v;
    };
    const Case cases[] = {
        {"DSStopAcquisition", "Unable to stop acquisition", "DSStopAcquisition", head},
        {"GCUnregisterEvent", "Unable to unregister new buffer events", "GCUnregisterEvent, EVENT_NEW_BUFFER",
         upTo({"GCUnregisterEvent"})},
        {"DSFlushQueue", "Unable to flush queue", "DSFlushQueue",
         upTo({"GCUnregisterEvent", "TLParamsLocked", "DSFlushQueue"})},
        {"DSGetBufferID", "Unable to get internal buffer ID", "DSGetBufferID",
         upTo({"GCUnregisterEvent", "TLParamsLocked", "DSFlushQueue", "AcquisitionStop", "DSGetBufferID"})},
        {"DSRevokeBuffer", "Unable to revoke internal buffer", "DSRevokeBuffer",
         upTo({"GCUnregisterEvent", "TLParamsLocked", "DSFlushQueue", "AcquisitionStop", "DSGetBufferID",
               "DSRevokeBuffer"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        Build();
        Start(2);
        fake_.Fail(c.function, GC_ERR_IO, std::string("scripted refusal of ") + c.function);
        const std::string outcome = StopOutcome();
        EXPECT_TRUE(StartsWith(outcome, std::string("RuntimeException|RuntimeException (GC_ERR_IO): ") + c.what +
                                            kStopCall + c.label + "); Error Stack:\n"))
            << outcome;
        EXPECT_NE(outcome.find(std::string("scripted refusal of ") + c.function), std::string::npos) << outcome;
        EXPECT_EQ(Steps(), c.steps);
        Destroy();
    }
}

// The stop's edge cases, each on a device of its own.
TEST_F(StreamStop, EdgeCases) {
    const std::string none =
        "LogicalErrorException|LogicalErrorException: Failure stopping stream due to device "
        "not having been streaming (Device, Pellix::Device::StopStream)";
    // No streams: refused before any call.
    cam_->streams = 0;
    Build();
    EXPECT_EQ(StopOutcome(), none);
    EXPECT_TRUE(fake_.Calls().empty());
    Destroy();
    cam_->streams = 4;

    // Never started: the engine refuses, nothing after; the system's destruction
    // tolerates it.
    Build();
    std::string outcome = StopOutcome();
    EXPECT_TRUE(StartsWith(outcome,
                           "LogicalErrorException|LogicalErrorException (GC_ERR_RESOURCE_IN_USE): Unable to "
                           "stop acquisition (Device, Pellix::Device::StopStream; GenTL::DSStopAcquisition); "
                           "Error Stack:\n"))
        << outcome;
    EXPECT_EQ(Steps(), (std::vector<std::string>{"DevGetInfo", "DSStopAcquisition"}));
    // A second stop after a successful one ends the same way.
    Start(1);
    ASSERT_EQ(StopOutcome(), "ok");
    EXPECT_NE(StopOutcome().find("GC_ERR_RESOURCE_IN_USE"), std::string::npos);
    EXPECT_EQ(Outcome([&] { isystem_->DestroyDevice(idevice_); }), "ok");
    idevice_ = nullptr;

    // A camera without "AcquisitionStop": the stop completes without it.
    Build(ChunkNodes());
    Start(2);
    EXPECT_EQ(StopOutcome(), "ok");
    ExpectStopped();
    Destroy();

    // A stream without a readable count: nothing revoked, no error.
    auto& xml = fake_.StreamModule("0").xml;
    xml.replace(xml.find("Name=\"StreamAnnouncedBufferCount\""), 33, "Name=\"StreamAnnouncedBufferTotal\"");
    Build();
    Start(2);
    EXPECT_EQ(StopOutcome(), "ok");
    EXPECT_EQ(fake_.Stream("0").announced, 2);
    EXPECT_FALSE(fake_.Stream("0").grabbing);
    Destroy();
}

// Without "TLParamsLocked" the unlock fails with GenApi's null pointer, as it
// does with a camera that no longer answers: the stop still discards and revokes
// the buffers, then throws the unlock's failure. The stream is started by hand
// (the device's start needs the node).
TEST_F(StreamStop, WithoutTLParamsLockedTheBuffersStillGoAndTheStopFails) {
    Describe(Reg("PayloadSize", 0x100, 8, "RO") + AcquisitionStop(), Enum("DeviceAccessStatus", 0x2104, kAccess));
    Create();
    Pellix::TLDataStream* s = device_->StreamRecord(0)->GetTLDataStream();
    GenTL::BUFFER_HANDLE b = nullptr;
    ASSERT_EQ(s->DSAllocAndAnnounceBuffer(kStreamPayload, nullptr, &b), 0);
    ASSERT_EQ(s->DSQueueBuffer(b), 0);
    GenTL::EVENT_HANDLE e = nullptr;
    ASSERT_EQ(s->GCRegisterEvent(GenTL::EVENT_NEW_BUFFER, &e), 0);
    ASSERT_EQ(s->DSStartAcquisition(GenTL::ACQ_START_FLAGS_DEFAULT, 1), 0);
    fake_.ClearCalls();
    const std::string outcome = StopOutcome();
    EXPECT_TRUE(StartsWith(outcome, "LogicalErrorException|")) << outcome;
    EXPECT_NE(outcome.find("NULL pointer dereferenced"), std::string::npos) << outcome;
    EXPECT_EQ(Steps(), (std::vector<std::string>{"DevGetInfo", "DSStopAcquisition", "GCUnregisterEvent", "DSFlushQueue",
                                                 "AcquisitionStop", "DSGetBufferID", "DSRevokeBuffer"}));
    EXPECT_EQ(fake_.Stream("0").announced, 0);
    EXPECT_FALSE(fake_.Stream("0").grabbing);
}

// The TCP stream: the camera's packet size, saved by the start, is written back by
// every successful stop of that stream; never with one stream or nothing saved.
TEST_F(StreamStop, TheTcpStreamGetsItsPacketSizeBack) {
    const std::string tcp =
        AcquisitionStop() + Bool("TCPEnable", 0x160) + Reg("DeviceStreamChannelPacketSize", 0x118, 4, "RW");
    Camera(0x160, 1);
    Camera(0x118, 1500);
    cam_->streams = 2;
    Build(tcp);
    Start(2);
    EXPECT_EQ(CameraValue(0x118), 9000u);
    EXPECT_EQ(device_->SavedPacketSize(), 1500);
    ASSERT_EQ(StopOutcome(), "ok");
    EXPECT_EQ(CameraValue(0x118), 1500u);
    EXPECT_EQ(Steps().back(), "PacketSize");
    ExpectStopped("1");
    // Started by its stream number nothing is saved, so the stop writes nothing.
    Destroy();
    Build(tcp);
    device_->StartStream(1, size_t{2});
    fake_.ClearCalls();
    ASSERT_EQ(StopOutcome(), "ok");
    EXPECT_NE(Steps().back(), "PacketSize");
    Destroy();
    // One stream: the UDP stream is chosen; nothing is written.
    cam_->streams = 1;
    Build(tcp);
    Start(2);
    ASSERT_EQ(StopOutcome(), "ok");
    EXPECT_EQ(CameraValue(0x118), 1500u);
    EXPECT_NE(Steps().back(), "PacketSize");
}

// The event-sensor stream goes to its own stop, nothing else (here refused: never
// started).
TEST_F(StreamStop, TheEventSensorStreamHasItsOwnStop) {
    Build(AcquisitionStop() + Enum("EventFormat", 0x168, {"EVT3_0", "EVT2_1"}));
    ::testing::internal::CaptureStdout();
    const std::string outcome = StopOutcome();
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(StartsWith(outcome,
                           "LogicalErrorException|LogicalErrorException (GC_ERR_RESOURCE_IN_USE): Unable to "
                           "stop acquisition (Device, Pellix::Device::StopStreamEVS; "))
        << outcome;
    EXPECT_EQ(device_->CurrentStreamNumber(), 3u);
    EXPECT_EQ(Steps(), std::vector<std::string>{"DSStopAcquisition"});
}

TEST_F(StreamStop, AStreamNumberOutsideTheListIsRefusedFirst) {
    Build();
    for (int stream : {4, -1})
        EXPECT_EQ(Outcome([&] { device_->StopStream(stream); }),
                  "RuntimeException|RuntimeException: error indexing a stream! (Device, Pellix::Device::StopStream)");
    EXPECT_TRUE(fake_.Calls().empty());
}

}  // namespace
