// A stream start over the scripted producer: the producer calls in their order,
// the checks before any buffer, the buffer size and count, what a failed start
// gives back, and the cleanup on its own.
#include <gtest/gtest.h>

#include <limits>

#include "sdk/device/StreamStart.h"
#include "tests/sdk/device/stream_fixture.h"

namespace {

using namespace tavric::testing;
using GenTL::GC_ERR_IO;

constexpr const char* kStart = " (Device, Pellix::Device::StartStream)";
// Passed as the buffer count, this asks StartStream to work the number out from throughput and
// payload size.
constexpr size_t kAutomatic = std::numeric_limits<size_t>::max();
// The flush, revoke and unregister calls are listed too, so an exact match on a successful start
// also shows that no cleanup ran.
const std::vector<std::string> kStartCalls = {
    "DSGetInfo",       "DSAllocAndAnnounceBuffer", "DSQueueBuffer", "DSSetupResendRetryParams",
    "GCRegisterEvent", "DSStartAcquisition",       "DSFlushQueue",  "DSGetBufferID",
    "DSRevokeBuffer",  "GCUnregisterEvent"};

// Gives each test a camera that can start as it stands: 1000-byte payload, height 256, read-write
// access. A test changes registers or replaces cameraNodes_ before Start.
class StreamStart : public StreamDevice {
protected:
    void SetUp() override {
        StreamDevice::SetUp();
        cameraNodes_ = StartNodes() + ResendNodes();
        moduleNodes_ = Enum("DeviceAccessStatus", 0x2104, kAccess);
        Camera(0x100, 1000, 8);  // payload
        Camera(0x108, 256);      // height
        Camera(0x120, 1000000000, 8);
        Module(0x2104, 1);  // ReadWrite
    }
    // Only describes the modules and creates the device; the stream itself starts in StartOutcome.
    void Start(const std::string& extraCamera = "", const std::string& extraModule = "") {
        Describe(cameraNodes_ + extraCamera, moduleNodes_ + extraModule);
        Create();
    }
    std::string StartOutcome(size_t buffers) {
        return Outcome([&] { idevice_->StartStream(buffers); });
    }
    // The next failure of function comes at its nth call from now.
    void FailAt(const std::string& function, int nth, GenTL::GC_ERROR code = GC_ERR_IO) {
        // The count is shared and heap-held because the hook outlives this call. The hook arms the
        // failure as the nth call arrives, so with nth 3 two calls succeed and the third fails.
        auto count = std::make_shared<int>(0);
        fake_.SetHook(function, [this, function, nth, code, count] {
            if (++*count == nth) fake_.Fail(function, code, "scripted refusal of " + function);
        });
    }
    // The stream is open, idle, without buffers and without its event.
    void ExpectClean(const std::string& id = "0") {
        const auto s = fake_.Stream(id);
        // The stream stays open: a failed start gives back its buffers and event, not the stream
        // itself, so the same device can try again.
        EXPECT_TRUE(s.open);
        EXPECT_EQ(s.announced, 0);
        EXPECT_FALSE(s.grabbing);
        EXPECT_FALSE(s.newBufferRegistered);
    }
    std::string cameraNodes_, moduleNodes_;
};

// The registers written here come back as the resend parameters, which shows that StartStream
// reads them from the camera's nodes before DSSetupResendRetryParams.
TEST_F(StreamStart, FiveBuffersAnnouncedQueuedAndStarted) {
    Camera(0x1000, 640);
    // As a double, exponent 0x404 means 2 to the 5 and the fraction is 9/16, so 32 x 1.5625 = 50.
    Camera(0x128, 0x4049000000000000ull, 8);  // 50.0
    Camera(0x130, 7);
    CameraText(0x140, "SN-42");
    CameraText(0x150, "1.2.3");
    Start();
    ASSERT_EQ(StartOutcome(5), "ok");
    std::vector<std::string> expected = {"DSGetInfo"};
    // Each buffer is queued right after it is announced, not after all five are announced.
    for (int i = 0; i < 5; ++i) expected.insert(expected.end(), {"DSAllocAndAnnounceBuffer", "DSQueueBuffer"});
    // The event is registered before acquisition starts, so the first filled buffer already has an
    // event to signal.
    expected.insert(expected.end(), {"DSSetupResendRetryParams", "GCRegisterEvent", "DSStartAcquisition"});
    EXPECT_EQ(ProducerCalls(kStartCalls), expected);
    const auto s = fake_.Stream("0");
    EXPECT_TRUE(s.grabbing);
    EXPECT_TRUE(s.newBufferRegistered);
    EXPECT_EQ(s.sizes, std::vector<size_t>(5, 1000));
    EXPECT_EQ(s.lastStartImages, 5u);
    EXPECT_EQ(s.states, std::vector<FakeStreamEngine::BufferState>(5, FakeStreamEngine::BufferState::Queued));
    EXPECT_EQ(s.resend.window, 7u);
    EXPECT_DOUBLE_EQ(s.resend.frameRate, 50.0);
    EXPECT_EQ(s.resend.serial, "SN-42");
    EXPECT_EQ(s.resend.firmware, "1.2.3");
    EXPECT_EQ(s.resend.width, 640);
    EXPECT_EQ(s.resend.height, 256);
    EXPECT_EQ(CameraValue(0x110), 1u);  // TLParamsLocked
    EXPECT_EQ(CameraValue(0x114), 1u);  // AcquisitionStart executed
    EXPECT_TRUE(Pellix::GetNodeValue<bool>(device_->GetStreamNodeMap(0), "StreamIsGrabbing"));
    EXPECT_EQ(device_->CurrentStreamNumber(), 0u);
}

// The start goes through without the resend nodes, handing the producer 0 or empty text for each;
// Height, still described, gives its 256.
TEST_F(StreamStart, MissingResendFeaturesPassTheirDefaultsAndReadOnlyLeavesTheCamera) {
    cameraNodes_ = StartNodes();  // no rate, window, serial, firmware, width
    // With read-only access the producer's stream still runs, but AcquisitionStart is left
    // unexecuted on the camera.
    Module(0x2104, 2);            // ReadOnly
    Start();
    ASSERT_EQ(StartOutcome(2), "ok");
    const auto s = fake_.Stream("0");
    EXPECT_TRUE(s.grabbing);
    EXPECT_EQ(s.resend.window, 0u);
    EXPECT_EQ(s.resend.frameRate, 0.0);
    EXPECT_EQ(s.resend.serial, "");
    EXPECT_EQ(s.resend.firmware, "");
    EXPECT_EQ(s.resend.width, 0);
    EXPECT_EQ(s.resend.height, 256);
    EXPECT_EQ(CameraValue(0x114), 0u);  // AcquisitionStart not executed
}

// One row of the check test. camera and module are extra node XML, the value pairs are address
// then value, expected is the whole outcome and errors the exact level-200 log.
struct CheckCase {
    const char* what;
    std::string camera, module;
    std::vector<std::pair<unsigned, uint32_t>> cameraValues, moduleValues;
    uint32_t streamMode;  // "StreamBufferHandlingMode" of stream 0
    size_t buffers;
    std::string expected;
    std::vector<std::string> errors;
};

const std::string kLegacy =
    "Device Stream Protocol node is not set to 'Legacy' while Transport Stream Protocol is being used! "
    "\t\t\t\t\t\tConsider updating device to firmware that supports GigE Vision 3.0 or set Device Stream Protocol "
    "to 'Legacy'";

TEST_F(StreamStart, ChecksBeforeAnyBuffer) {
    const std::string dsp = Enum("DeviceStreamProtocol", 0x2100, kDeviceProtocols);
    const std::string tsp = Enum("TransportStreamProtocol", 0x164, kTransports);
    const std::vector<CheckCase> cases = {
        {"no buffers",
         "",
         "",
         {},
         {},
         0,
         0,
         "InvalidArgumentException|InvalidArgumentException: Number of acquisition buffers must be 1 or greater" +
             std::string(kStart),
         {}},
        {"one buffer, OldestFirstOverwrite",
         "",
         "",
         {},
         {},
         1,
         1,
         "InvalidArgumentException|InvalidArgumentException: Number of acquisition buffers must be 2 or greater for "
         "OldestFirstOverwrite mode" +
             std::string(kStart),
         {}},
        {"automatic count, OldestFirstOverwrite", "", "", {}, {}, 1, kAutomatic, "ok", {}},
        {"one buffer, OldestFirst", "", "", {}, {}, 0, 1, "ok", {}},
        {"GVRSP on a link without it",
         "",
         dsp,
         {},
         {{0x2100, 2}},
         0,
         4,
         "InvalidArgumentException|InvalidArgumentException: Cannot force GVRSP because it is not supported on "
         "current connection" +
             std::string(kStart),
         {"Cannot force GVRSP because it is not supported on current connection!"}},
        {"Automatic with a TCP transport",
         tsp,
         dsp,
         {{0x164, 1}},
         {{0x2100, 0}},
         0,
         4,
         "InvalidArgumentException|InvalidArgumentException: " + kLegacy + kStart,
         {kLegacy}},
        {"Automatic with an RDMA transport",
         tsp,
         dsp,
         {{0x164, 2}},
         {{0x2100, 0}},
         0,
         4,
         "InvalidArgumentException|InvalidArgumentException: " + kLegacy + kStart,
         {kLegacy}},
        {"Legacy with a TCP transport", tsp, dsp, {{0x164, 1}}, {{0x2100, 3}}, 0, 4, "ok", {}},
        {"Automatic with a UDP transport", tsp, dsp, {{0x164, 0}}, {{0x2100, 0}}, 0, 4, "ok", {}},
    };
    // Register values carry over from case to case, since only the device is recreated. That works
    // because a case that describes a protocol node also writes its value.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [a, v] : c.cameraValues) Camera(a, v);
        for (const auto& [a, v] : c.moduleValues) Module(a, v);
        // 0 is OldestFirst and 1 is OldestFirstOverwrite, which needs a second buffer. It is
        // written in every case, so no mode carries over.
        fake_.StreamModule("0").memory[0x3010] = static_cast<uint8_t>(c.streamMode);
        Start(c.camera, c.module);
        EXPECT_EQ(StartOutcome(c.buffers), c.expected);
        EXPECT_EQ(Logged(200), c.errors);
        if (c.expected != "ok") {
            // A refused start must not make even the first of the listed calls, the DSGetInfo that
            // comes before the buffers.
            EXPECT_EQ(ProducerCalls(kStartCalls), std::vector<std::string>{});
        }
        EXPECT_EQ(device_->CurrentStreamNumber(), 0u);
        Destroy();
    }
}

TEST_F(StreamStart, AutomaticCounts) {
    Start();
    struct Row {
        // Worked rows: 125000000 x 40 / 1000 / 5000000 is 1, raised to 10, while the evs count is
        // 25. 275 x 40 / 1000 is 11 and stays; 250 gives exactly 10. 1000000000 with size 1 gives
        // 40000000, cut to 1000.
        uint64_t throughput, size, images, evs;
    };
    // images: throughput x 40 / 1000 / size within 10 to 1000; evs: x 1000.
    for (const Row& r : {Row{125000000, 5000000, 10, 25}, Row{1000000000, 1000000, 40, 1000}, Row{275, 1, 11, 275},
                         Row{250, 1, 10, 250}, Row{100000000, 1000000, 10, 100}, Row{1000000000, 1, 1000, 1000}}) {
        SCOPED_TRACE(std::to_string(r.throughput) + " / " + std::to_string(r.size));
        Camera(0x120, r.throughput, 8);
        // The register changed behind the node map, so without this a cached throughput from the
        // previous row could be used.
        device_->GetNodeMap()->InvalidateNodes();
        EXPECT_EQ(Pellix::CalculateAutoNumberOfBuffers(device_->GetNodeMap(), r.size), r.images);
        EXPECT_EQ(Pellix::CalculateAutoNumberOfBuffersEVS(device_->GetNodeMap(), r.size), r.evs);
    }
    Camera(0x120, 1000000000, 8);
    // Repeats the second row through StartStream: a payload of 1000000 gives 40 buffers, where the
    // 1000 from SetUp would reach the cap of 1000.
    Camera(0x100, 1000000, 8);
    device_->GetNodeMap()->InvalidateNodes();
    ASSERT_EQ(StartOutcome(kAutomatic), "ok");
    EXPECT_EQ(fake_.Stream("0").announced, 40);
    EXPECT_EQ(fake_.Stream("0").lastStartImages, 40u);
}

// A payload or height of 0 would divide by zero: refused before any buffer.
TEST_F(StreamStart, AZeroPayloadOrHeightIsRefused) {
    Camera(0x100, 0, 8);
    Start();
    EXPECT_EQ(
        StartOutcome(kAutomatic),
        "InvalidArgumentException|InvalidArgumentException: Payload size must be 1 or greater" + std::string(kStart));
    EXPECT_EQ(fake_.Stream("0").announced, 0);
    Destroy();
    // The payload is valid again, so the refusal below can only come from the height.
    Camera(0x100, 1000, 8);
    Camera(0x108, 0);
    // Multipart runs on stream 4, so the device needs five streams, numbered 0 to 4.
    cam_->streams = 5;
    fake_.StreamModule("4").xml = Insert(fake_.Module(FakeProducer::Kind::DataStream).xml,
                                         Reg("StreamMultipartNumParts", 0x3018, 4, "RW", "StreamPort"));
    // The part limit depends on Height, so a part count is described and set here to bring Height
    // into the start.
    fake_.StreamModule("4").memory[0x3018] = 2;
    Module(0x2108, 1);
    Start("", Bool("StreamMultipartEnable", 0x2108));
    EXPECT_EQ(StartOutcome(3),
              "InvalidArgumentException|InvalidArgumentException: Height must be 1 or greater" + std::string(kStart));
    EXPECT_EQ(fake_.Stream("4").announced, 0);
}

// With a maximum height of 1024 and a height of 256 the limit is 1024 / 256 = 4 parts. So 6 parts
// become 4 and give 4000-byte buffers, 0 becomes 1 with 1000 bytes, and 3 stays with 3000.
TEST_F(StreamStart, MultipartPartsWithinTheHeightsLimit) {
    cam_->streams = 5;
    Module(0x2108, 1);
    struct Row {
        uint8_t parts;
        size_t payloads;
        std::vector<std::string> warnings;
        uint8_t written;
    };
    const std::string tooMany =
        "Number of parts selected for multipart greater than maximum allowed. Setting number of parts to maximum: 4";
    for (const Row& r : {Row{6, 4, {tooMany}, 4},
                         Row{0, 1, {"Number of parts cannot be 0. Setting number of parts to minimum value 1"}, 1},
                         Row{3, 3, {}, 3}}) {
        // Cast to int, since a uint8_t would be streamed as a character.
        SCOPED_TRACE(int(r.parts));
        auto& stream = fake_.StreamModule("4");
        stream.xml = Insert(fake_.Module(FakeProducer::Kind::DataStream).xml,
                            Reg("StreamMultipartNumParts", 0x3018, 4, "RW", "StreamPort"));
        stream.memory[0x3018] = r.parts;
        Start("", Bool("StreamMultipartEnable", 0x2108));
        ASSERT_EQ(StartOutcome(2), "ok");
        EXPECT_EQ(device_->CurrentStreamNumber(), 4u);
        EXPECT_EQ(fake_.Stream("4").sizes, std::vector<size_t>(2, 1000 * r.payloads));
        EXPECT_EQ(Logged(300), r.warnings);
        // The corrected number is written back to the stream's register, so 6 reads as 4
        // afterwards and 0 as 1.
        EXPECT_EQ(fake_.StreamModule("4").memory[0x3018], r.written);
        Destroy();
    }
    // Without the part count the payload stays as read.
    fake_.StreamModule("4").xml = fake_.Module(FakeProducer::Kind::DataStream).xml;
    Start("", Bool("StreamMultipartEnable", 0x2108));
    ASSERT_EQ(StartOutcome(2), "ok");
    EXPECT_EQ(fake_.Stream("4").sizes, std::vector<size_t>(2, 1000));
}

TEST_F(StreamStart, TheProducersPayloadSizeWhenItDefinesOne) {
    cam_->streamPayloadSize = 777;
    Start();
    ASSERT_EQ(StartOutcome(2), "ok");
    EXPECT_EQ(fake_.Stream("0").sizes, std::vector<size_t>(2, 777));
    const auto calls = ProducerCalls({"DSGetInfo"});
    // The five-buffer test sees one DSGetInfo; a producer that defines a size gets a second query.
    EXPECT_EQ(calls.size(), 2u);
}

// A TCP start saves the camera's packet size and writes 9000 before anything else;
// a failed one gives the camera its own size back, so the next start saves that.
TEST_F(StreamStart, TcpPacketSizeSavedAndGivenBackOnFailure) {
    Camera(0x160, 1);
    Camera(0x118, 1500);
    Start(Bool("TCPEnable", 0x160) + Reg("DeviceStreamChannelPacketSize", 0x118, 4, "RW"));
    uint64_t seenByProducer = 0;
    // DSGetInfo comes first among the recorded start calls, so the value seen here shows that 9000
    // was already in the camera by then.
    fake_.SetHook("DSGetInfo", [&] { seenByProducer = CameraValue(0x118); });
    // The failure is used up by the first start, so the good start further down is not hit by it.
    fake_.Fail("DSStartAcquisition", GC_ERR_IO, "no stream channel");
    EXPECT_TRUE(
        StartsWith(StartOutcome(3), "RuntimeException|RuntimeException (GC_ERR_IO): Unable to start acquisition"));
    EXPECT_EQ(seenByProducer, 9000u);
    EXPECT_EQ(device_->CurrentStreamNumber(), 1u);
    EXPECT_EQ(CameraValue(0x118), 1500u);
    ExpectClean("1");
    EXPECT_EQ(StartOutcome(0).find("Number of acquisition buffers must be 1 or greater") != std::string::npos, true);
    EXPECT_EQ(CameraValue(0x118), 1500u);
    ASSERT_EQ(StartOutcome(3), "ok");
    EXPECT_EQ(CameraValue(0x118), 9000u);
    EXPECT_TRUE(fake_.Stream("1").grabbing);
    // The camera's own size is kept on the device while the camera itself holds 9000.
    EXPECT_EQ(device_->SavedPacketSize(), 1500);
    // A second start, refused while the first runs, keeps the camera's own size
    // saved for the stop and leaves the running stream its 9000.
    EXPECT_NE(StartOutcome(3).find("Unable to flush queue"), std::string::npos);
    // Saving again would have stored the 9000 now in the camera and lost the 1500.
    EXPECT_EQ(device_->SavedPacketSize(), 1500);
    EXPECT_EQ(CameraValue(0x118), 9000u);
}

// Five buffers satisfy either mode's minimum, yet the mode node is still read, so its absence ends
// the start.
TEST_F(StreamStart, AMissingBufferHandlingModeFailsEvenWithManyBuffers) {
    fake_.StreamModule("0").xml = fake_.Module(FakeProducer::Kind::DataStream).xml;
    auto& xml = fake_.StreamModule("0").xml;
    // 31 is the length of the attribute being replaced, quotes included; the renamed node leaves
    // the expected one undefined.
    xml.replace(xml.find("Name=\"StreamBufferHandlingMode\""), 31, "Name=\"StreamBufferHandling\"");
    Start();
    // gtest evaluates the streamed message only on failure, so the second StartOutcome does not
    // run when the check passes.
    EXPECT_TRUE(
        StartsWith(StartOutcome(5), "RuntimeException|RuntimeException: Node StreamBufferHandlingMode not implemented"))
        << StartOutcome(5);
    EXPECT_EQ(fake_.Stream("0").announced, 0);
}

TEST_F(StreamStart, ARefusedAllocationGivesBackTheBuffersBeforeIt) {
    Start();
    // Two buffers are announced before the third is refused, so exactly two must be revoked.
    FailAt("DSAllocAndAnnounceBuffer", 3);
    const std::string outcome = StartOutcome(5);
    EXPECT_TRUE(StartsWith(outcome,
                           "RuntimeException|RuntimeException (GC_ERR_IO): Unable to prepare internal buffer "
                           "(Device, Pellix::Device::StartStream; GenTL::DSAllocAndAnnounceBuffer); "))
        << outcome;
    EXPECT_NE(outcome.find("scripted refusal of DSAllocAndAnnounceBuffer"), std::string::npos) << outcome;
    const auto s = fake_.Stream("0");
    EXPECT_EQ(s.revokedLog.size(), 2u);
    EXPECT_EQ(s.announced, 0);
}

TEST_F(StreamStart, ARefusedQueueRevokesAllFiveOldestFirst) {
    Start();
    // The fifth buffer is announced but not queued when this fails. It must be revoked along with
    // the four queued ones.
    FailAt("DSQueueBuffer", 5);
    const std::string outcome = StartOutcome(5);
    EXPECT_TRUE(StartsWith(outcome,
                           "RuntimeException|RuntimeException (GC_ERR_IO): Unable to queue internal buffer "
                           "(Device, Pellix::Device::StartStream; GenTL::DSQueueBuffer); "))
        << outcome;
    const auto s = fake_.Stream("0");
    EXPECT_EQ(s.announcedLog.size(), 5u);
    // Equal logs prove the order as well as the set: the first announced goes first.
    EXPECT_EQ(s.revokedLog, s.announcedLog);
    EXPECT_EQ(s.announced, 0);
}

// Each later failure leaves the stream as it was, and a next start succeeds.
TEST_F(StreamStart, LaterFailuresLeaveACleanStream) {
    // script arms one failure; an empty prefix accepts any message, so such a row rests on the
    // outcome not being ok.
    struct Row {
        const char* what;
        std::function<void()> script;
        std::string prefix;
    };
    const std::vector<Row> rows = {
        {"event registration", [&] { fake_.Fail("GCRegisterEvent", GenTL::GC_ERR_RESOURCE_IN_USE, "busy"); },
         "LogicalErrorException|LogicalErrorException (GC_ERR_RESOURCE_IN_USE): Unable to register new buffer events "
         "(Device, Pellix::Device::StartStream; GenTL::GCRegisterEvent, EVENT_NEW_BUFFER); "},
        {"acquisition start", [&] { fake_.Fail("DSStartAcquisition", GC_ERR_IO, "no channel"); },
         "RuntimeException|RuntimeException (GC_ERR_IO): Unable to start acquisition (Device, "
         "Pellix::Device::StartStream; GenTL::DSStartAcquisition); "},
        {"TLParamsLocked refused",
         [&] {
             // The register spans 0x110 to 0x113, and 0x114 must stay writable because
             // AcquisitionStart begins there.
             for (uint64_t a = 0x110; a < 0x114; ++a) fake_.Module(FakeProducer::Kind::RemoteDevice).readOnly.insert(a);
         },
         ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        Start();
        // Scripted after the device exists, so that no call made while creating it can use up the
        // failure.
        r.script();
        const std::string outcome = StartOutcome(5);
        EXPECT_NE(outcome, "ok");
        EXPECT_TRUE(StartsWith(outcome, r.prefix)) << outcome;
        ExpectClean();
        // The retry runs on the same device, so the write protection has to go first; the scripted
        // failures are already spent.
        fake_.Module(FakeProducer::Kind::RemoteDevice).readOnly.clear();
        EXPECT_EQ(StartOutcome(5), "ok");
        EXPECT_TRUE(fake_.Stream("0").grabbing);
        EXPECT_EQ(fake_.Stream("0").announced, 5);
        Destroy();
    }
}

TEST_F(StreamStart, ASecondStartLeavesTheRunningAcquisitionAlone) {
    Start();
    ASSERT_EQ(StartOutcome(5), "ok");
    // A copy, so the running stream's later changes do not show up in it.
    const auto before = fake_.Stream("0");
    // The busy error comes from the cleanup's flush. Failing there stops the cleanup before it can
    // revoke buffers the running acquisition uses.
    const std::string outcome = StartOutcome(5);
    EXPECT_TRUE(StartsWith(outcome,
                           "RuntimeException|RuntimeException (GC_ERR_BUSY): Unable to flush queue (Device, "
                           "Pellix::CleanupAnnouncedBuffersOnStartFailure; GenTL::DSFlushQueue); "))
        << outcome;
    const auto after = fake_.Stream("0");
    EXPECT_TRUE(after.grabbing);
    EXPECT_TRUE(after.newBufferRegistered);
    EXPECT_EQ(after.announcedLog, before.announcedLog);
    EXPECT_EQ(after.states, before.states);
    EXPECT_EQ(after.starts, 1u);
}

TEST_F(StreamStart, WithoutStreamsNothingStarts) {
    cam_->streams = 0;
    Start();
    EXPECT_EQ(StartOutcome(5),
              "LogicalErrorException|LogicalErrorException: Device has no available streams" + std::string(kStart));
}

TEST_F(StreamStart, AStreamNumberOutsideTheListIsRefused) {
    cam_->streams = 2;
    Start();
    // With two streams only 0 and 1 are valid: this takes one below, the first past the end and
    // one further out.
    for (int number : {-1, 2, 7})
        EXPECT_EQ(Outcome([&] { device_->StartStream(number, size_t{5}); }),
                  "RuntimeException|RuntimeException: error indexing a stream!" + std::string(kStart));
    EXPECT_EQ(ProducerCalls(kStartCalls), std::vector<std::string>{});
}

// The cleanup on its own, over the device's stream 0.
class Cleanup : public StreamStart {
protected:
    // Allocates n buffers of 64 bytes straight on the producer's stream and queues the first ones,
    // as many as queued says. Announce(5, 4) gives the buffer state a start leaves when its fifth
    // DSQueueBuffer fails.
    void Announce(int n, int queued) {
        auto* stream = device_->StreamRecord(0)->GetTLDataStream();
        for (int i = 0; i < n; ++i) {
            GenTL::BUFFER_HANDLE b = nullptr;
            ASSERT_EQ(stream->DSAllocAndAnnounceBuffer(64, nullptr, &b), 0);
            if (i < queued) {
                ASSERT_EQ(stream->DSQueueBuffer(b), 0);
            }
        }
    }
    std::string Run(Pellix::StreamInfo* info) {
        return Outcome([&] { Pellix::CleanupAnnouncedBuffersOnStartFailure(info); });
    }
};

TEST_F(Cleanup, DiscardsAndRevokesEveryBufferOldestFirst) {
    Start();
    Announce(5, 4);
    EXPECT_EQ(Run(device_->StreamRecord(0)), "ok");
    const auto s = fake_.Stream("0");
    EXPECT_EQ(s.revokedLog, s.announcedLog);
    EXPECT_EQ(s.announced, 0);
    EXPECT_EQ(Run(device_->StreamRecord(0)), "ok");  // nothing left: no further lookup
    // Five lookups for five buffers over both runs, so the second run made none.
    EXPECT_EQ(ProducerCalls({"DSGetBufferID"}).size(), 5u);
}

TEST_F(Cleanup, WithoutANodeMap) {
    Start();
    Announce(2, 1);
    // Wraps the same producer stream, so buffers announced through the device would show any
    // revoke, but offers no node map.
    struct NoMap : Pellix::StreamInfo {
        using StreamInfo::StreamInfo;
        GenApi::INodeMap* GetNodeMap() override { return nullptr; }
    } noMap(device_->StreamRecord(0)->GetTLDataStream());
    EXPECT_TRUE(StartsWith(Run(&noMap),
                           "InvalidArgumentException|InvalidArgumentException (GC_ERR_INVALID_HANDLE): "
                           "Unable to get TLDatastream nodemap, NULL returned (Device, "
                           "Pellix::CleanupAnnouncedBuffersOnStartFailure; GenTL::GetNodeMap); "));
    EXPECT_EQ(fake_.Stream("0").announced, 2);
    EXPECT_EQ(fake_.Stream("0").revokedLog.size(), 0u);
}

// A count that cannot be read, or reads 0 or below, revokes nothing.
TEST_F(Cleanup, AnUnreadableOrNegativeCountRevokesNothing) {
    const std::string base = fake_.Module(FakeProducer::Kind::DataStream).xml;
    std::string unreadable = base;
    // The long search string picks the wanted register, but only its AccessMode element is
    // replaced. Write-only makes the count unreadable.
    unreadable.replace(unreadable.find("<AccessMode>RO</AccessMode><pPort>StreamPort</pPort><Cachable>"),
                       std::string("<AccessMode>RO</AccessMode>").size(), "<AccessMode>WO</AccessMode>");
    std::string negative = base;
    // Moves the count to 0x3100, where the loop below writes eight FF bytes, which read as -1 when
    // signed.
    negative.replace(negative.find("<Address>0x3000</Address>"), std::string("<Address>0x3000</Address>").size(),
                     "<Address>0x3100</Address>");
    for (const std::string& xml : {unreadable, negative}) {
        fake_.StreamModule("0").xml = xml;
        for (uint64_t a = 0x3100; a < 0x3108; ++a) fake_.StreamModule("0").memory[a] = 0xFF;  // -1
        Start();
        Announce(3, 3);
        EXPECT_EQ(Run(device_->StreamRecord(0)), "ok");
        const auto s = fake_.Stream("0");
        EXPECT_EQ(s.announced, 3);
        // The flush does not depend on the count, so the buffers end up discarded yet still
        // announced.
        EXPECT_EQ(s.states, std::vector<FakeStreamEngine::BufferState>(3, FakeStreamEngine::BufferState::Discarded));
        Destroy();
    }
}

TEST_F(Cleanup, ARevokeFailingInTheThirdPass) {
    Start();
    Announce(5, 5);
    // The first two revokes succeed and the third stops the cleanup, which leaves 5 - 2 = 3
    // buffers announced instead of going on to the rest.
    FailAt("DSRevokeBuffer", 3);
    const std::string outcome = Run(device_->StreamRecord(0));
    EXPECT_TRUE(StartsWith(outcome,
                           "RuntimeException|RuntimeException (GC_ERR_IO): Unable to revoke internal buffer "
                           "(Device, Pellix::CleanupAnnouncedBuffersOnStartFailure; GenTL::DSRevokeBuffer); "))
        << outcome;
    EXPECT_EQ(fake_.Stream("0").revokedLog.size(), 2u);
    EXPECT_EQ(fake_.Stream("0").announced, 3);
}

}  // namespace

namespace {

// An event sensor's start is the event-sensor start's, not the stream-number form's.
TEST_F(StreamStart, AnEventSensorGoesToItsOwnStart) {
    // The EventFormat node is what makes this camera count as an event sensor; the start then
    // takes stream 3.
    Start(Enum("EventFormat", 0x168, {"EVT3_0", "EVT2_1"}));
    const std::string outcome = StartOutcome(5);
    EXPECT_EQ(device_->CurrentStreamNumber(), 3u);
    EXPECT_EQ(outcome.find("Pellix::Device::StartStream)"), std::string::npos) << outcome;
    // The event-sensor start reads its stream's output format, which this one lacks.
    EXPECT_NE(outcome.find("Node StreamEvsOutputFormat not implemented"), std::string::npos) << outcome;
    EXPECT_EQ(fake_.Stream("0").announced, 0);
}

}  // namespace
