/*
 * Readies a device for start, stop and trigger tests in two steps: SetUp only gathers the node
 * descriptions and fills the camera's registers, and Build must then set up stream 3 and create
 * the device before a test starts it. Starts, stops and trigger reads come back as text, so a test
 * compares a refusal as a string instead of catching it. FailAt scripts a refusal at a chosen
 * call, and ExpectGivenBack checks that nothing of the start remains.
 */
#pragma once
// An event camera over the scripted producer (640 x 480, "EventFormat" EVT3_0)
// whose stream 3 has "StreamEvsOutputFormat" and "StreamEvsBitDepth" at 0x3100 and
// 0x3104 of its memory, with the stop's printed lines captured and trigger records
// made and read back.

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/sdk/device/streaming_fixture.h"

namespace tavric::testing {

// As a buffer count, the largest size_t asks the start to work out the number itself.
inline constexpr size_t kEvsAuto = std::numeric_limits<size_t>::max();
inline constexpr const char* kEvsStart = " (Device, Pellix::Device::StartStreamEVS";
inline constexpr const char* kEvsStop = " (Device, Pellix::Device::StopStreamEVS; GenTL::";
inline constexpr const char* kTrigger = " (Device, Pellix::Device::GetNextEvsTriggerEvent";
inline const std::vector<std::string> kEvsFormats = {"CDFrame", "XYTPFrame", "RawFrameEncoded", "RawFrameDecoded",
                                                     "cdframe"};
inline const std::vector<std::string> kEvsDepths = {"Bits8", "Bits24"};
inline const std::vector<std::string> kEvsCalls = {
    "DSAllocAndAnnounceBuffer", "DSQueueBuffer",      "DSSetupResendRetryParams",
    "GCRegisterEvent",          "DSStartAcquisition", "DSStopAcquisition",
    "GCUnregisterEvent",        "DSFlushQueue",       "DSGetBufferID",
    "DSRevokeBuffer",           "EventGetData"};
// The second message ends without a line break, so it shares its line with the third; tests
// compare this text exactly.
inline const std::string kStopLines = "Stop Acc ***\nStop AcquisitionStop Node ***\nStop UnregisterEvent ***\n";

class EvsStream : public StreamDevice {
protected:
    void SetUp() override {
        StreamDevice::SetUp();
        camera_ = StartNodes() + AcquisitionStop() + Enum("EventFormat", 0x168, {"EVT3_0", "EVT2_1"});
        Camera(0x100, 1048576, 8);  // payload
        Camera(0x108, 480);
        Camera(0x1000, 640);
        Camera(0x120, 100 * 1048576, 8);
        Module(0x2104, 1);  // ReadWrite
        // The two nodes go into a copy of the common data stream description, which Build gives to
        // stream 3 alone.
        streamXml_ = Insert(fake_.Module(FakeProducer::Kind::DataStream).xml,
                            Enum("StreamEvsOutputFormat", 0x3100, kEvsFormats, "RW", "StreamPort") +
                                Enum("StreamEvsBitDepth", 0x3104, kEvsDepths, "RW", "StreamPort"));
    }
    // The destroy stops the stream, which prints even when it is refused.
    void TearDown() override {
        ::testing::internal::CaptureStdout();
        StreamDevice::TearDown();
        ::testing::internal::GetCapturedStdout();
    }
    // Description and memory must be in place before Create. Each setting is one byte at its
    // register's first address.
    void Build(uint8_t format = 0, uint8_t depth = 0) {
        auto& stream = fake_.StreamModule("3");
        stream.xml = streamXml_;
        stream.memory[0x3100] = format;
        stream.memory[0x3104] = depth;
        Describe(camera_, Enum("DeviceAccessStatus", 0x2104, kAccess));
        Create();
    }
    std::string StartOutcome(size_t buffers) {
        return Outcome([&] { idevice_->StartStream(buffers); });
    }
    // The stop's outcome and what it printed.
    std::pair<std::string, std::string> StopOutcome() {
        ::testing::internal::CaptureStdout();
        // A refused stop comes back as text, so the capture is still ended below.
        const std::string outcome = Outcome([&] { idevice_->StopStream(); });
        return {outcome, ::testing::internal::GetCapturedStdout()};
    }
    void FailAt(const std::string& function, int nth, GenTL::GC_ERROR code) {
        // The count is shared with the hook, which outlives this call. With nth 3, two calls pass
        // and the third scripts the failure from inside its own hook.
        auto count = std::make_shared<int>(0);
        fake_.SetHook(function, [this, function, nth, code, count] {
            if (++*count == nth) fake_.Fail(function, code, "scripted refusal of " + function);
        });
    }
    // Nothing of a start is left on stream 3.
    void ExpectGivenBack() {
        // Both sides are checked: the producer's record of the stream, then the device's own event
        // objects.
        const auto s = fake_.Stream("3");
        EXPECT_EQ(s.announced, 0);
        EXPECT_FALSE(s.grabbing);
        EXPECT_FALSE(s.newBufferRegistered);
        EXPECT_FALSE(s.triggerRegistered);
        EXPECT_EQ(device_->NewBufferEvent(3), nullptr);
        EXPECT_EQ(device_->TriggerEvent(3), nullptr);
    }
    std::string camera_, streamXml_;
};

// Packs the word at byte 0, the time at 8 and the block id at 16, low byte first. Word 0x0301
// becomes 0x01, 0x03: id 3 in bits 8 to 11 and polarity 1 in bit 0.
inline std::array<uint8_t, 24> TriggerRecord(uint16_t word, uint64_t timeUs, uint64_t blockId) {
    std::array<uint8_t, 24> r{};
    for (int i = 0; i < 2; ++i) r[size_t(i)] = uint8_t(word >> (8 * i));
    for (int i = 0; i < 8; ++i) r[size_t(8 + i)] = uint8_t(timeUs >> (8 * i));
    for (int i = 0; i < 8; ++i) r[size_t(16 + i)] = uint8_t(blockId >> (8 * i));
    r[2] = 0x5A;  // padding: never read
    return r;
}

// The outcome of one trigger read with its exception's line.
inline std::string TriggerOutcome(Pellix::IDevice* device, uint64_t timeoutMs, unsigned* line) {
    // The line is written only when an exception is caught; after "ok" the caller's value stands.
    try {
        device->GetNextEvsTriggerEvent(timeoutMs);
    } catch (const GenICam::GenericException& e) {
        *line = e.GetSourceLine();
        return std::string(e.GetExceptionType()) + "|" + e.GetDescription();
    }
    return "ok";
}

}  // namespace tavric::testing
