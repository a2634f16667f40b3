// The data stream's register map over small transports of the test's own (a plain
// one, the two event-sensor classes and the multipart class) with a settable
// grabbing state: the dispatch table with its widths and refusals, the refusals
// while grabbing with their logged texts, the frame generator's rules, the class
// flags, and the document as GenApi loads it over the stream's port.

#include <gtest/gtest.h>

#include <GenApi/GenApi.h>
#include <pugixml.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gentl/hal/lwf/data_stream_gev_multipart_lwf.h"
#include "gentl/modules/device.h"
#include "gentl/modules/module_documents.h"
#include "gentl/stream/buffer_state_machine.h"
#include "gentl/stream/stream_classes.h"
#include "gentl/stream/stream_reg.h"
#include "tests/gentl/modules/glog_capture.h"
#include "tests/gentl/modules/module_port.h"
#include "tests/gentl/modules/null_hal.h"
#include "tests/gentl/modules/stored_error.h"

using namespace GenTL;
using namespace GenTL::StreamRegAddress;
using namespace tavric::testing;

namespace {

// An open stream of class Base whose grabbing flag the test sets.
template <class Base>
class Transport : public Base {
public:
    // Base must offer this six-argument constructor. The 2 is what the tests read back as the
    // stream's ID. Setting the open flag here lets the port answer without a call to Open, and
    // this-> is needed because the members belong to a dependent base.
    Transport(IHALGev* hal, IDevice* device)
        : Base(hal, nullptr, device, reinterpret_cast<DEV_HANDLE>(0x1), 2, DEVICE_ACCESS_CONTROL) {
        this->SetBufferStateMachine(std::make_unique<BufferStateMachineGev>());
        this->m_isOpen = true;
    }
    // Open and Close only move the flag and leave the streaming layer alone, so a test can close
    // the stream just to see how its port answers then.
    GC_ERROR Open(IHALGvsp*) override {
        this->m_isOpen = true;
        return GC_ERR_SUCCESS;
    }
    GC_ERROR Close() override {
        this->m_isOpen = false;
        return GC_ERR_SUCCESS;
    }
    // Sets the flag without starting any acquisition; the grabbing register and the write refusals
    // both follow it.
    void SetGrabbing(bool grabbing) { this->m_isGrabbing = grabbing; }
    // Hands out the live settings, so a test can seed a value or check a stored one without going
    // through the register map.
    StreamInfo& Info() { return this->m_streamInfo; }
};

using PlainStream = Transport<DataStreamGev>;

// A stream the register map takes for an event-sensor one: it offers trigger events.
class EvsStandIn : public DataStreamGev, public ITriggerSource {
public:
    using DataStreamGev::DataStreamGev;
    // No test here calls these two. Deriving from ITriggerSource is the whole difference from the
    // plain stream.
    GC_ERROR PopTriggerEvent(void*, uint64_t) override { return GC_ERR_ABORT; }
    GC_ERROR SignalTriggerEvent() override { return GC_ERR_SUCCESS; }
};

// Message of the first stored error, or an empty string when there is none. After StoreMarker,
// reading "marker" here means that no later error took its place.
std::string Top() {
    const auto stored = StoredEntries();
    return stored.empty() ? "" : stored[0].message;
}

// GoogleTest builds a new fixture for each test, so every test starts with a stream at its default
// settings. The tests rely on this where they expect defaults such as 5 resend requests or 30 Hz.
class StreamRegTest : public ::testing::Test {
protected:
    // Tests count the stored entries, so an error left by an earlier test would spoil the count.
    void SetUp() override { ClearStoredError(); }

    // The port gets the address of the local size and may change it. The final size goes to after
    // on failure too, so refusals can be checked for it.
    GC_ERROR Read(uint64_t address, void* buffer, size_t size, size_t* after = nullptr) {
        const GC_ERROR rc = stream_.ReadPort(address, buffer, &size);
        if (after) *after = size;
        return rc;
    }
    // Same shape as Read; it lets a test show that a write does not alter the size.
    GC_ERROR Write(uint64_t address, const void* buffer, size_t size, size_t* after = nullptr) {
        const GC_ERROR rc = stream_.WritePort(address, buffer, &size);
        if (after) *after = size;
        return rc;
    }
    // T decides how many bytes are sent, so callers name it: int64_t sends 8 bytes and uint32_t
    // sends 4. A wrong T tests the width check instead of the value.
    template <typename T>
    GC_ERROR WriteValue(uint64_t address, T value) {
        return Write(address, &value, sizeof value);
    }
    // A failed read is reported with its address but does not end the test; the result is then
    // whatever the port left in the zeroed value.
    template <typename T>
    T ReadValue(uint64_t address) {
        T value{};
        EXPECT_EQ(Read(address, &value, sizeof value), 0) << std::hex << address;
        return value;
    }

    // The stream is given pointers to the other two, so it is declared last: built after them and
    // destroyed before them.
    NullHal hal_;
    Device device_;
    PlainStream stream_{&hal_, &device_};
};

// ---- the table ----

// Each register answers the stream's value with its own width and size; the bytes
// beyond it stay as they were.
TEST_F(StreamRegTest, ReadsAnswerWithTheirWidths) {
    // The numbers have different bytes in each position, so a swapped register, a cut-off width or
    // a wrong byte order would show up as a wrong value.
    StreamInfo& s = stream_.Info();
    s.m_maxResendRequestsPerImage = 0x01020304;
    s.m_frameGeneratorAccumTimeUs = 0x11121314;
    s.m_frameGeneratorAccumTimePreset = 0x21222324;
    s.m_missedPacketCount = 0x0102030405060708;
    s.m_packetResendEnable = true;
    s.m_evsEventBufferPoolSizeMB = 77;
    s.m_multipartNumParts = 9;
    // The width is the number of bytes the register answers with, not the size of the request,
    // which is 8 for every row. Rows with value 0 were not seeded above and show the stream's own
    // answer.
    const struct {
        uint64_t address;
        size_t width;
        uint64_t value;
    } cases[] = {
        {kStreamType, 8, 0},
        {kStreamBufferHandlingMode, 8, kOldestFirstOverwrite},
        {kStreamAnnounceBufferMinimum, 8, 1},
        {kStreamIsGrabbing, 1, 0},
        {kStreamMissedPacketCount, 8, 0x0102030405060708},
        {kStreamPacketResendEnable, 1, 1},
        {kStreamMaxNumResendRequestsPerImage, 4, 0x01020304},
        {kStreamMulticastEnable, 1, 0},
        {kEvsFeaturesImplemented, 4, 0},
        {kStreamFrameGeneratorAccumTime, 4, 0x11121314},
        {kStreamEvsEventBufferPoolSize, 8, 77},
        {kStreamFrameGeneratorAccumTimePreset, 4, 0x21222324},
        {kMultipartFeaturesImplemented, 4, 0},
        {kStreamMultipartNumParts, 8, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.address);
        // The pattern marks untouched bytes. For a 4-byte register the read offers 8 bytes, the
        // size comes back as 4, and bytes 4 to 15 must still be 0xA5.
        uint8_t buffer[16];
        std::memset(buffer, 0xA5, sizeof buffer);
        size_t size = 0;
        ASSERT_EQ(Read(c.address, buffer, 8, &size), 0);
        EXPECT_EQ(size, c.width);
        // Starts at zero because only width bytes are copied in. On a little-endian host these are
        // the low bytes, so a 1-byte register compares directly with 0 or 1.
        uint64_t value = 0;
        std::memcpy(&value, buffer, c.width);
        EXPECT_EQ(value, c.value);
        for (size_t i = c.width; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0xA5) << "byte " << i;
    }
    // The same register answered 0 in the table, so this shows that it follows the flag at the
    // time of the read.
    stream_.SetGrabbing(true);
    EXPECT_EQ(ReadValue<uint8_t>(kStreamIsGrabbing), 1);

    // Filled with a letter so that the terminating zero can only come from the stream. The answer
    // is "2" and its terminator, hence the size of 2.
    char id[512];
    std::memset(id, 'x', sizeof id);
    size_t size = 0;
    ASSERT_EQ(Read(kStreamID, id, sizeof id, &size), 0);
    EXPECT_STREQ(id, "2");
    EXPECT_EQ(size, 2u);
    // 12.5 has an exact binary form, so plain equality is enough after the round trip.
    s.m_frameGeneratorFps = 12.5;
    EXPECT_EQ(ReadValue<double>(kStreamFrameGeneratorFPS), 12.5);
}

TEST_F(StreamRegTest, SizesAddressesAndDirectionsAreRefused) {
    // An 8-byte counter: one byte short fails with the answer's error, a larger
    // buffer takes 8 bytes and the size says so.
    uint8_t buffer[16] = {};
    EXPECT_EQ(Read(kStreamDeliveredFrameCount, buffer, 7), GC_ERR_BUFFER_TOO_SMALL);
    // SetUp emptied the store and this is the first refusal of the test, so exactly one entry is
    // due. A refusal added above this point would have to clear the store first.
    EXPECT_EQ(StoredEntries().size(), 1u);
    EXPECT_EQ(StoredEntries()[0].code, GC_ERR_BUFFER_TOO_SMALL);
    size_t size = 0;
    ASSERT_EQ(Read(kStreamDeliveredFrameCount, buffer, 16, &size), 0);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(Read(kEvsFeaturesImplemented, buffer, 3), GC_ERR_BUFFER_TOO_SMALL) << "a computed register";

    // A setting of the wrong width, or a value the stream refuses, changes nothing.
    const uint8_t three[3] = {9, 9, 9};
    // Three bytes for a 4-byte setting. The 5 read back below is the default, as nothing has
    // written this register before.
    EXPECT_EQ(Write(kStreamMaxNumResendRequestsPerImage, three, 3, &size), GC_ERR_INVALID_BUFFER);
    EXPECT_EQ(size, 3u) << "a write leaves the size alone";
    EXPECT_EQ(ReadValue<uint32_t>(kStreamMaxNumResendRequestsPerImage), 5u);
    // The width is right here and only the value is refused, which gives a different error from
    // the wrong width above.
    EXPECT_EQ(WriteValue<int64_t>(kStreamBufferHandlingMode, 3), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(ReadValue<int64_t>(kStreamBufferHandlingMode), int64_t(kOldestFirstOverwrite));

    // The last address lies one byte after the document's start at 0xF0F00000, so the document is
    // not served from an offset within it.
    for (uint64_t unknown :
         {uint64_t{0x0104}, uint64_t{0x2200}, uint64_t{0x2511}, uint64_t{0x250A}, uint64_t{0xF0F00001}}) {
        SCOPED_TRACE(::testing::Message() << std::hex << unknown);
        ClearStoredError();
        EXPECT_EQ(Read(unknown, buffer, 8), GC_ERR_INVALID_ADDRESS);
        EXPECT_EQ(Top(), "Address is invalid");
        EXPECT_EQ(Write(unknown, buffer, 8), GC_ERR_INVALID_ADDRESS);
        EXPECT_EQ(Top(), "Address is invalid");
        // Two refusals were made since the store was cleared, yet one entry remains: the later
        // error replaces the earlier one instead of joining it.
        EXPECT_EQ(StoredEntries().size(), 1u);
    }
    // The document counts as a read-only register too. All of these addresses are known to the
    // map, so the answer is denied access and not an invalid address.
    for (uint64_t readOnly : {kStreamID, kStreamType, kStreamIsGrabbing, kEvsFeaturesImplemented, kStreamEvsEventRate,
                              kModuleDocumentAddress}) {
        ClearStoredError();
        EXPECT_EQ(Write(readOnly, buffer, 8), GC_ERR_ACCESS_DENIED) << std::hex << readOnly;
        EXPECT_EQ(Top(), "Access denied");
    }
    // The unknown address 0x0104 is in the list to show the order of the checks: a null pointer is
    // reported before the address is looked up, so the error is the same as for known registers.
    for (uint64_t address : {kStreamID, kStreamMulticastEnable, uint64_t{0x0104}}) {
        ClearStoredError();
        EXPECT_EQ(stream_.ReadPort(address, buffer, nullptr), GC_ERR_INVALID_PARAMETER);
        EXPECT_EQ(Top(), "Invalid Parameter");
        EXPECT_EQ(stream_.WritePort(address, buffer, nullptr), GC_ERR_INVALID_PARAMETER);
        // A valid size again, so that the null buffer is the only thing wrong with the next read.
        size = 8;
        EXPECT_EQ(stream_.ReadPort(address, nullptr, &size), GC_ERR_INVALID_PARAMETER);
        EXPECT_EQ(StoredEntries().size(), 1u);
    }
    // Closed, the stream answers before the map.
    ASSERT_EQ(stream_.Close(), 0);
    // Even a known register is refused now. This stays at the end because the fixture's stream
    // remains closed from here on.
    EXPECT_EQ(Read(kStreamID, buffer, 8), GC_ERR_INVALID_HANDLE);
}

// Every setting reaches the stream's information with the register's type.
TEST_F(StreamRegTest, WritesReachTheStreamsSettings) {
    ASSERT_EQ(WriteValue<int64_t>(kStreamBufferHandlingMode, kNewestOnly), 0);
    EXPECT_EQ(stream_.GetBufferHandlingMode(), kNewestOnly);
    // The switches are one byte wide, unlike the 4- and 8-byte settings that follow.
    const uint8_t on = 1;
    ASSERT_EQ(Write(kStreamPacketResendEnable, &on, 1), 0);
    ASSERT_EQ(Write(kStreamAutoNegotiatePacketSize, &on, 1), 0);
    ASSERT_EQ(Write(kStreamMulticastEnable, &on, 1), 0);
    ASSERT_EQ(WriteValue<uint32_t>(kStreamMaxNumResendRequestsPerImage, 17), 0);
    ASSERT_EQ(WriteValue<int64_t>(kStreamEvsOutputFormat, 3), 0);
    ASSERT_EQ(WriteValue<uint64_t>(kStreamEvsEventBufferPoolSize, 1024), 0);
    ASSERT_EQ(WriteValue<int64_t>(kStreamEvsBitDepth, 1), 0);
    ASSERT_EQ(WriteValue<int64_t>(kStreamEvsColorTheme, 2), 0);
    ASSERT_EQ(WriteValue<uint64_t>(kStreamMultipartNumParts, 16384), 0);
    // Checks the settings themselves and not the registers, so a map that merely echoed back what
    // was written would not pass.
    const StreamInfo& s = stream_.Info();
    EXPECT_TRUE(s.m_packetResendEnable);
    EXPECT_TRUE(s.m_autoNegotiatePacketSize);
    EXPECT_TRUE(s.m_multicastEnable);
    EXPECT_EQ(s.m_maxResendRequestsPerImage, 17u);
    EXPECT_EQ(s.m_evsOutputFormat, 3);
    EXPECT_EQ(s.m_evsEventBufferPoolSizeMB, 1024u);
    EXPECT_EQ(s.m_evsBitDepth, 1);
    EXPECT_EQ(s.m_evsColorTheme, 2);
    EXPECT_EQ(s.m_multipartNumParts, 16384u);
}

// ---- while grabbing ----

TEST_F(StreamRegTest, WhileGrabbingEveryWriteButMulticastIsRefusedAndLogged) {
    GLogCapture log;
    std::string why;
    if (!log.Start(&why)) GTEST_SKIP() << why;
    // Throws away whatever was logged before, because each refusal below is compared with the
    // complete list of messages since the last drain.
    log.Drain(std::chrono::milliseconds(20));
    stream_.SetGrabbing(true);
    // Each text is the message without its ending; the comparison below adds the error code. The
    // multicast register is missing on purpose, as it is checked separately after the loop.
    const struct {
        uint64_t address;
        const char* text;
    } refusals[] = {
        {kStreamBufferHandlingMode,
         "StreamRegImpl::SetStreamBufferHandlingMode_Reg failed, unable to set buffer handling mode while streaming"},
        {kStreamPacketResendEnable,
         "StreamRegImpl::SetStreamPacketResendEnable_Reg failed, unable to modify packet resend control while "
         "streaming"},
        {kStreamAutoNegotiatePacketSize,
         "StreamRegImpl::SetAutoNegotiatePacketSize_Reg failed, unable to modify auto packet size control while "
         "streaming"},
        {kStreamMaxNumResendRequestsPerImage,
         "StreamRegImpl::SetStreamMaxNumResendRequestsPerImage_Reg failed, unable to modify maximum number of resend "
         "requests per image while streaming"},
        {kStreamEvsOutputFormat,
         "StreamRegImpl::SetStreamEvsOutputFormat_Reg failed, unable to modify Event Frame output format while "
         "streaming"},
        {kStreamFrameGeneratorAccumTime,
         "StreamRegImpl::SetStreamFrameGeneratorAccumTime_Reg failed, unable to modify CD Frame accumulation time "
         "while streaming"},
        {kStreamFrameGeneratorFPS,
         "StreamRegImpl::SetStreamFrameGeneratorFPS_Reg failed, unable to modify CD Frame frame rate while "
         "streaming"},
        {kStreamEvsEventBufferPoolSize,
         "StreamRegImpl::SetStreamEvsEventBufferPoolSize_Reg failed, unable to modify event buffer pool size while "
         "streaming"},
        {kStreamEvsBitDepth,
         "StreamRegImpl::SetStreamEvsBitDepth_Reg failed, unable to modify CDFrame output bit depth while streaming"},
        {kStreamEvsColorTheme,
         "StreamRegImpl::SetStreamEvsColorTheme_Reg failed, unable to modify CD Frame color theme while streaming"},
        {kStreamFrameGeneratorAccumTimePreset,
         "StreamRegImpl::SetStreamFrameGeneratorAccumTimePreset_Reg failed, unable to modify accumulation time while "
         "streaming"},
        {kStreamMultipartNumParts,
         "StreamRegImpl::SetStreamMultipartNumParts_Reg failed, unable to modify number of parts while streaming"},
    };
    // Values that differ from every default, so a stored one would show.
    const uint8_t value[8] = {1, 0, 0, 0, 0, 0, 0x40, 0};
    // Taken while already grabbing, which also shows that reading stays allowed. Each copy is 8
    // zeroed bytes, so for a 1-byte register the other 7 are zero both before and after and the
    // comparison holds.
    std::vector<uint8_t> before[std::size(refusals)];
    for (size_t i = 0; i < std::size(refusals); ++i) {
        before[i].resize(8);
        ASSERT_EQ(Read(refusals[i].address, before[i].data(), 8), 0);
    }
    for (size_t i = 0; i < std::size(refusals); ++i) {
        SCOPED_TRACE(::testing::Message() << std::hex << refusals[i].address);
        // Puts a known entry in the store. If the refusal stored an error of its own, the marker
        // would no longer be the first and only entry.
        StoreMarker();
        // Eight bytes go to every register, including the 1- and 4-byte ones, and the answer is
        // the same each time.
        EXPECT_EQ(Write(refusals[i].address, value, 8), GC_ERR_RESOURCE_IN_USE);
        ASSERT_EQ(StoredEntries().size(), 1u);
        EXPECT_EQ(Top(), "marker") << "a refusal while grabbing stores no error";
        // Must be exactly one message, ending in -1004, the number of GC_ERR_RESOURCE_IN_USE.
        // Draining here also empties the log for the next round.
        const auto messages = log.Drain();
        EXPECT_EQ(messages, std::vector<std::string>{std::string(refusals[i].text) + ": -1004"});
        std::vector<uint8_t> after(8);
        ASSERT_EQ(Read(refusals[i].address, after.data(), 8), 0);
        EXPECT_EQ(after, before[i]);
    }
    const uint8_t on = 1;
    // The same call with the same grabbing flag, but accepted: the setting changes and nothing is
    // logged.
    ASSERT_EQ(Write(kStreamMulticastEnable, &on, 1), 0) << "the multicast flag is taken while grabbing";
    EXPECT_TRUE(stream_.Info().m_multicastEnable);
    EXPECT_TRUE(log.Drain().empty());
}

// ---- the frame generator ----

struct Generator {
    // 0 is Auto, where the time follows the rate. kAccumTimePresetCustom marks a time that was
    // written directly. Any other value is itself the time in microseconds, even one that is not a
    // listed preset, such as 12345.
    uint32_t preset;
    // In microseconds. Under Auto it is 1000000 divided by the rate, cut to a whole number: 30 Hz
    // gives 33333.
    uint32_t accumTime;
    double fps;
};

TEST_F(StreamRegTest, TheFrameGeneratorKeepsPresetAccumulationTimeAndRateTogether) {
    // Kept out of the table because NaN never compares equal to itself, so the loop's equality
    // check on the rate would fail.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each row seeds a state, makes one write and expects a state. Choosing Custom takes the
    // previous preset's number as the time, not the previous time: 20000 stays 20000, Auto at
    // 33333 becomes 0, and Custom at 777 becomes kAccumTimePresetCustom. Under a fixed preset a
    // new rate leaves the time alone.
    const struct {
        const char* what;
        Generator before;
        // Also selects the type of the write: the rate register takes a double, the other two a
        // 32-bit integer.
        uint64_t address;
        double value;  // the rate, or the 32-bit value written
        // A rate is stored as given even when no time can be derived from it. The time then stays,
        // because 1000000 / 0 is infinite, 1000000 / -5 is negative, and 1000000 / 1e-5 is 1e11,
        // above the 32-bit maximum of 4294967295.
        Generator after;
    } cases[] = {
        {"Auto at 30 Hz", {20000, 20000, 30.0}, kStreamFrameGeneratorAccumTimePreset, 0, {0, 33333, 30.0}},
        {"25 Hz under Auto", {0, 33333, 30.0}, kStreamFrameGeneratorFPS, 25.0, {0, 40000, 25.0}},
        {"25 Hz under a fixed preset", {20000, 20000, 30.0}, kStreamFrameGeneratorFPS, 25.0, {20000, 20000, 25.0}},
        {"Custom after 20 ms",
         {20000, 20000, 30.0},
         kStreamFrameGeneratorAccumTimePreset,
         kAccumTimePresetCustom,
         {kAccumTimePresetCustom, 20000, 30.0}},
        {"Custom after Auto",
         {0, 33333, 30.0},
         kStreamFrameGeneratorAccumTimePreset,
         kAccumTimePresetCustom,
         {kAccumTimePresetCustom, 0, 30.0}},
        {"Custom after Custom",
         {kAccumTimePresetCustom, 777, 30.0},
         kStreamFrameGeneratorAccumTimePreset,
         kAccumTimePresetCustom,
         {kAccumTimePresetCustom, kAccumTimePresetCustom, 30.0}},
        {"a written time is Custom",
         {10000, 10000, 30.0},
         kStreamFrameGeneratorAccumTime,
         5000,
         {kAccumTimePresetCustom, 5000, 30.0}},
        {"a value of no preset",
         {20000, 20000, 30.0},
         kStreamFrameGeneratorAccumTimePreset,
         12345,
         {12345, 12345, 30.0}},
        {"a fixed preset", {0, 33333, 30.0}, kStreamFrameGeneratorAccumTimePreset, 100, {100, 100, 30.0}},
        {"Auto at 7 Hz truncates", {20000, 20000, 7.0}, kStreamFrameGeneratorAccumTimePreset, 0, {0, 142857, 7.0}},
        // No count of microseconds: the accumulation time stays.
        {"0 Hz under Auto", {0, 33333, 30.0}, kStreamFrameGeneratorFPS, 0.0, {0, 33333, 0.0}},
        {"-5 Hz under Auto", {0, 33333, 30.0}, kStreamFrameGeneratorFPS, -5.0, {0, 33333, -5.0}},
        {"1e-300 Hz under Auto", {0, 33333, 30.0}, kStreamFrameGeneratorFPS, 1e-300, {0, 33333, 1e-300}},
        {"Auto at 0 Hz", {20000, 20000, 0.0}, kStreamFrameGeneratorAccumTimePreset, 0, {0, 20000, 0.0}},
        {"Auto at 1e-5 Hz", {20000, 20000, 1e-5}, kStreamFrameGeneratorAccumTimePreset, 0, {0, 20000, 1e-5}},
    };
    // The rows share one stream, but each sets all three fields first, so their order does not
    // matter.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Seeded directly and not through the registers, since writing one of them can change
        // another: a written time, for example, turns the preset into Custom.
        StreamInfo& s = stream_.Info();
        s.m_frameGeneratorAccumTimePreset = c.before.preset;
        s.m_frameGeneratorAccumTimeUs = c.before.accumTime;
        s.m_frameGeneratorFps = c.before.fps;
        // A double holds every 32-bit integer exactly, so the cast below loses nothing for the
        // preset and time rows.
        if (c.address == kStreamFrameGeneratorFPS)
            ASSERT_EQ(WriteValue<double>(c.address, c.value), 0);
        else
            ASSERT_EQ(WriteValue<uint32_t>(c.address, static_cast<uint32_t>(c.value)), 0);
        // Read back through the map, so the registers must agree with one another after the write,
        // including those that were not written.
        EXPECT_EQ(ReadValue<uint32_t>(kStreamFrameGeneratorAccumTimePreset), c.after.preset);
        EXPECT_EQ(ReadValue<uint32_t>(kStreamFrameGeneratorAccumTime), c.after.accumTime);
        EXPECT_EQ(ReadValue<double>(kStreamFrameGeneratorFPS), c.after.fps);
    }
    // NaN under Auto: the rate is kept as given, the time stays.
    stream_.Info().m_frameGeneratorAccumTimePreset = 0;
    // The time that 30 Hz gives under Auto. NaN has no integer value, so a conversion that was not
    // guarded could leave anything here.
    stream_.Info().m_frameGeneratorAccumTimeUs = 33333;
    ASSERT_EQ(WriteValue<double>(kStreamFrameGeneratorFPS, nan), 0);
    EXPECT_EQ(stream_.Info().m_frameGeneratorAccumTimeUs, 33333u);
    // The field is atomic; load() hands isnan a plain double.
    EXPECT_TRUE(std::isnan(stream_.Info().m_frameGeneratorFps.load()));
}

TEST_F(StreamRegTest, AShortFrameGeneratorWriteIsRefusedByTheStream) {
    StreamInfo& s = stream_.Info();
    // Auto is chosen so that an accepted rate would also recompute the time, which makes any
    // partial effect of the second write visible.
    s.m_frameGeneratorAccumTimePreset = 0;
    s.m_frameGeneratorAccumTimeUs = 33333;
    // Read as little-endian these bytes are 0x2710, or 10000, which differs from the seeded preset
    // and time. Had the short write been taken, the checks below would see it.
    const uint8_t bytes[2] = {0x10, 0x27};
    EXPECT_EQ(Write(kStreamFrameGeneratorAccumTimePreset, bytes, 2), GC_ERR_INVALID_BUFFER);
    EXPECT_EQ(Write(kStreamFrameGeneratorFPS, bytes, 2), GC_ERR_INVALID_BUFFER);
    EXPECT_EQ(s.m_frameGeneratorAccumTimePreset, 0u);
    EXPECT_EQ(s.m_frameGeneratorAccumTimeUs, 33333u);
    // Not seeded in this test, so this is the default rate.
    EXPECT_EQ(s.m_frameGeneratorFps, 30.0);
}

// ---- the class flags ----

TEST(StreamRegClasses, TheFlagsFollowTheStreamsClass) {
    NullHal hal;
    Device device;
    PlainStream plain(&hal, &device);
    Transport<EvsStandIn> udpEvs(&hal, &device);
    Transport<DataStreamGevMultipartLwf> multipart(&hal, &device);
    // The table refers to the streams through their common base, so one loop covers all three
    // classes and the map has to find the class out by itself.
    const struct {
        const char* what;
        DataStreamGev& stream;
        int32_t evs, multipart;
    } cases[] = {{"plain", plain, 0, 0}, {"event sensor", udpEvs, 1, 0}, {"Multipart", multipart, 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each stream is asked for both flags, so a class that raised the other one's flag would
        // fail as well.
        for (const auto& [address, expected] :
             {std::pair{kEvsFeaturesImplemented, c.evs}, std::pair{kMultipartFeaturesImplemented, c.multipart}}) {
            uint8_t buffer[8];
            // Eight bytes are offered and four are due. The fifth byte must keep this pattern, and
            // value starts at -1 so that neither 0 nor 1 can appear by accident.
            std::memset(buffer, 0xEE, sizeof buffer);
            size_t size = sizeof buffer;
            ASSERT_EQ(c.stream.ReadPort(address, buffer, &size), 0);
            EXPECT_EQ(size, 4u);
            int32_t value = -1;
            std::memcpy(&value, buffer, 4);
            EXPECT_EQ(value, expected);
            EXPECT_EQ(buffer[4], 0xEE);
        }
    }
}

// ---- the document ----

TEST_F(StreamRegTest, TheDocumentIsServedWholeAtItsAnnouncedLength) {
    // The map's constant and the embedded text must agree; changing the document without the
    // constant fails here first.
    EXPECT_EQ(kStreamDocument.size(), kStreamXmlSize);
    size_t size = 0;
    // A null buffer asks for the needed size only. The second call then fills a string of that
    // size, which is compared as a C string up to its terminator.
    ASSERT_EQ(stream_.GetPortURL(nullptr, &size), 0);
    std::string url(size, '\0');
    ASSERT_EQ(stream_.GetPortURL(url.data(), &size), 0);
    // Address and length are hexadecimal in the URL: C011 is 49169 bytes. A document of another
    // length needs a new URL.
    EXPECT_STREQ(url.c_str(),
                 "local:SFNC_GenTLDataStream_Reference_Version_1_0_0_Schema_1_1.xml;F0F00000;C011?SchemaVersion=1.0.0");
    EXPECT_EQ(ReadServedDocument(static_cast<IDataStream&>(stream_)), std::string(kStreamDocument));
    // One byte too few is refused as a whole: no part of the document is copied and the size is
    // not corrected to the one needed.
    std::string shortBuffer(kStreamXmlSize - 1, 'z');
    size = shortBuffer.size();
    EXPECT_EQ(stream_.ReadPort(kModuleDocumentAddress, shortBuffer.data(), &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(shortBuffer, std::string(kStreamXmlSize - 1, 'z')) << "a short read copied something";
    EXPECT_EQ(size, kStreamXmlSize - 1);
}

// What the document declares: each register 8 bytes little-endian at the map's
// address, the locks, the implemented and available links, the categories.
TEST(StreamDocument, DeclaresTheMapsRegistersAndTheirLinks) {
    // Has to outlive the node map below, because pugixml nodes are only handles into the document.
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_buffer(kStreamDocument.data(), kStreamDocument.size()));
    const pugi::xml_node root = doc.child("RegisterDescription");
    ASSERT_TRUE(root);
    EXPECT_STREQ(root.attribute("ModelName").value(), "SFNC_Camera");
    EXPECT_STREQ(root.attribute("ProductGuid").value(), "11111111-2222-3333-4444-555555555555");
    // Gathers the nodes of all groups by name, so the checks do not depend on which group a node
    // is in.
    std::map<std::string, pugi::xml_node> nodes;
    for (const auto& group : root.children("Group"))
        for (const auto& node : group.children()) nodes[node.attribute("Name").value()] = node;
    // noCache means a read must go to the port each time; poll means the node is refreshed every
    // 1000 ms. The accumulation time has both, since writing the rate or the preset can change it.
    // The preset is cached but polled, so a change made by the stream shows up late.
    const struct {
        const char* name;
        const char* kind;
        uint64_t address;
        const char* access;
        bool noCache;
        bool poll;
    } registers[] = {
        {"StreamType_Reg", "IntReg", kStreamType, "RO", false, false},
        {"StreamAnnouncedBufferCount_Reg", "IntReg", kStreamAnnouncedBufferCount, "RO", true, true},
        {"StreamBufferHandlingMode_Reg", "IntReg", kStreamBufferHandlingMode, "RW", false, true},
        {"StreamAnnounceBufferMinimum_Reg", "IntReg", kStreamAnnounceBufferMinimum, "RO", false, false},
        {"StreamDeliveredFrameCount_Reg", "IntReg", kStreamDeliveredFrameCount, "RO", true, true},
        {"StreamLostFrameCount_Reg", "IntReg", kStreamLostFrameCount, "RO", true, true},
        {"StreamInputBufferCount_Reg", "IntReg", kStreamInputBufferCount, "RO", true, true},
        {"StreamOutputBufferCount_Reg", "IntReg", kStreamOutputBufferCount, "RO", true, true},
        {"StreamStartedFrameCount_Reg", "IntReg", kStreamStartedFrameCount, "RO", true, true},
        {"PayloadSize_Reg", "IntReg", kPayloadSize, "RO", false, false},
        {"StreamIsGrabbing_Reg", "IntReg", kStreamIsGrabbing, "RO", true, true},
        {"StreamChunkCountMaximum_Reg", "IntReg", kStreamChunkCountMaximum, "RO", false, false},
        {"StreamBufferAlignment_Reg", "IntReg", kStreamBufferAlignment, "RO", false, false},
        {"StreamMissedImageCount_Reg", "IntReg", kStreamMissedImageCount, "RO", true, true},
        {"StreamMissedPacketCount_Reg", "IntReg", kStreamMissedPacketCount, "RO", true, true},
        {"StreamCumulativeMissedImageCount_Reg", "IntReg", kStreamCumulativeMissedImageCount, "RO", true, true},
        {"StreamCumulativeIncompleteImageCount_Reg", "IntReg", kStreamCumulativeIncompleteImageCount, "RO", true, true},
        {"StreamPacketResendEnable_Reg", "IntReg", kStreamPacketResendEnable, "RW", true, false},
        {"StreamAutoNegotiatePacketSize_Reg", "IntReg", kStreamAutoNegotiatePacketSize, "RW", true, false},
        {"StreamMaxNumResendRequestsPerImage_Reg", "IntReg", kStreamMaxNumResendRequestsPerImage, "RW", true, false},
        {"StreamMulticastEnable_Reg", "IntReg", kStreamMulticastEnable, "RW", true, false},
        {"EvsFeatures_Implemented_Reg", "IntReg", kEvsFeaturesImplemented, "RO", false, false},
        {"StreamEvsOutputFormat_Reg", "IntReg", kStreamEvsOutputFormat, "RW", false, false},
        {"StreamFrameGeneratorAccumTime_Reg", "IntReg", kStreamFrameGeneratorAccumTime, "RW", true, true},
        {"StreamFrameGeneratorFPS_Reg", "FloatReg", kStreamFrameGeneratorFPS, "RW", true, false},
        {"StreamEvsEventBufferPoolSize_Reg", "IntReg", kStreamEvsEventBufferPoolSize, "RW", true, false},
        {"StreamEvsBitDepth_Reg", "IntReg", kStreamEvsBitDepth, "RW", false, false},
        {"StreamEvsColorTheme_Reg", "IntReg", kStreamEvsColorTheme, "RW", false, false},
        {"StreamEvsEventRate_Reg", "FloatReg", kStreamEvsEventRate, "RO", true, false},
        {"StreamEvsGvspFrameRate_Reg", "FloatReg", kStreamEvsGvspFrameRate, "RO", true, false},
        {"StreamEvsLinkThroughput_Reg", "FloatReg", kStreamEvsLinkThroughput, "RO", true, false},
        {"StreamFrameGeneratorAccumTimePreset_Reg", "IntReg", kStreamFrameGeneratorAccumTimePreset, "RW", false, true},
        {"MultipartFeatures_Implemented_Reg", "IntReg", kMultipartFeaturesImplemented, "RO", false, false},
        {"StreamMultipartNumParts_Reg", "IntReg", kStreamMultipartNumParts, "RW", true, false},
    };
    // Counted so that a register added to the document without a row in the table fails. The
    // string register for the stream's ID is not counted and is checked separately below.
    size_t registerCount = 0;
    for (const auto& [name, node] : nodes)
        if (std::string(node.name()) == "IntReg" || std::string(node.name()) == "FloatReg") ++registerCount;
    EXPECT_EQ(registerCount, std::size(registers));
    for (const auto& r : registers) {
        SCOPED_TRACE(r.name);
        // For a missing name the map's operator[] inserts an empty node, which the next assertion
        // catches.
        const pugi::xml_node node = nodes[r.name];
        ASSERT_TRUE(node);
        EXPECT_STREQ(node.name(), r.kind);
        // The address is parsed as hexadecimal, with or without a 0x prefix, and compared as a
        // number, so its spelling does not matter.
        EXPECT_EQ(std::stoull(node.child_value("Address"), nullptr, 16), r.address);
        // Declared as 8 even where the port answers with fewer bytes, as StreamIsGrabbing_Reg does
        // with 1. A consumer therefore offers 8 bytes for every one of these registers.
        EXPECT_STREQ(node.child_value("Length"), "8");
        EXPECT_STREQ(node.child_value("Endianess"), "LittleEndian");
        EXPECT_STREQ(node.child_value("AccessMode"), r.access);
        EXPECT_STREQ(node.child_value("pPort"), "StreamPort");
        EXPECT_EQ(std::string(node.child_value("Cachable")) == "NoCache", r.noCache);
        // pugixml returns an empty string for a missing child, so registers that are not polled
        // must carry no polling time at all.
        EXPECT_EQ(std::string(node.child_value("PollingTime")), r.poll ? "1000" : "");
    }
    // This register is used directly as the feature, which is why its name has no _Reg ending like
    // the others.
    const pugi::xml_node id = nodes["StreamID"];
    EXPECT_STREQ(id.name(), "StringReg");
    EXPECT_STREQ(id.child_value("Length"), "512");

    // Features the document locks while grabbing. The list is not the same as what the map
    // refuses: multicast is locked here though the map accepts it, and the number of parts is
    // missing here though the map refuses it.
    const std::set<std::string> writable = {"StreamBufferHandlingMode",
                                            "StreamPacketResendEnable",
                                            "StreamMulticastEnable",
                                            "StreamAutoNegotiatePacketSize",
                                            "StreamMaxNumResendRequestsPerImage",
                                            "StreamEvsOutputFormat",
                                            "StreamFrameGeneratorAccumTimePreset",
                                            "StreamFrameGeneratorAccumTime",
                                            "StreamFrameGeneratorFPS",
                                            "StreamEvsColorTheme",
                                            "StreamEvsBitDepth",
                                            "StreamEvsEventBufferPoolSize"};
    // Features that exist only when the event-sensor flag reads 1. Three of them, the event rate,
    // the frame rate and the throughput, are read-only and so are not in the list above.
    const std::set<std::string> evs = {"StreamEvsOutputFormat",
                                       "StreamFrameGeneratorAccumTimePreset",
                                       "StreamFrameGeneratorAccumTime",
                                       "StreamFrameGeneratorFPS",
                                       "StreamEvsColorTheme",
                                       "StreamEvsBitDepth",
                                       "StreamEvsEventRate",
                                       "StreamEvsGvspFrameRate",
                                       "StreamEvsLinkThroughput",
                                       "StreamEvsEventBufferPoolSize"};
    // Names marked as standard in the document; every other feature has to be marked as custom.
    const std::set<std::string> standard = {"StreamType",
                                            "StreamAnnouncedBufferCount",
                                            "StreamBufferHandlingMode",
                                            "StreamAnnounceBufferMinimum",
                                            "StreamDeliveredFrameCount",
                                            "StreamLostFrameCount",
                                            "StreamInputBufferCount",
                                            "StreamOutputBufferCount",
                                            "StreamStartedFrameCount",
                                            "PayloadSize",
                                            "StreamIsGrabbing",
                                            "StreamChunkCountMaximum",
                                            "StreamBufferAlignment"};
    // Goes over all nodes found and not over a list of names, so a new feature is checked too and
    // must match the default expectations unless it is added to the sets above.
    for (const auto& [name, node] : nodes) {
        const std::string kind = node.name();
        if (kind == "IntReg" || kind == "FloatReg" || kind == "StringReg" || kind == "Category" || kind == "Port")
            continue;
        SCOPED_TRACE(name);
        // The empty string stands for a missing link, so a feature outside the set must not be
        // locked by anything.
        EXPECT_EQ(std::string(node.child_value("pIsLocked")), writable.count(name) ? "StreamIsGrabbing_Reg" : "");
        EXPECT_EQ(std::string(node.child_value("pIsImplemented")),
                  evs.count(name) ? "EvsFeatures_Implemented_Reg" : "");
        EXPECT_EQ(std::string(node.child_value("pIsAvailable")),
                  name == "StreamMultipartNumParts" ? "MultipartFeatures_Implemented_Reg" : "");
        EXPECT_EQ(std::string(node.child_value("Visibility")),
                  name == "StreamBufferHandlingMode" ? "Beginner" : "Expert");
        EXPECT_EQ(std::string(node.attribute("NameSpace").value()), standard.count(name) ? "Standard" : "Custom");
    }
    // The lower limit comes from a register and not from a fixed number in the document.
    EXPECT_STREQ(nodes["StreamAnnouncedBufferCount"].child_value("pMin"), "StreamAnnounceBufferMinimum_Reg");
    EXPECT_STREQ(nodes["StreamMultipartNumParts"].attribute("NameSpace").value(), "Custom");
    // Categories are skipped by the loop above, so this one's name space is checked here.
    EXPECT_STREQ(nodes["MultipartFeatures"].attribute("NameSpace").value(), "Custom");
    std::vector<std::string> rootFeatures;
    // Compared as a list, so the order in which a consumer shows the categories is fixed as well.
    for (const auto& f : nodes["Root"].children("pFeature")) rootFeatures.push_back(f.child_value());
    EXPECT_EQ(rootFeatures, (std::vector<std::string>{"StreamInformation", "BufferHandlingControl", "EvsFeatures",
                                                      "MultipartFeatures"}));
}

// A consumer's node map over the stream's port.
class StreamNodeMap {
public:
    // Does what a consumer does: reads the document through the port, builds the node map from it
    // and connects the port under the name the registers refer to. If building or connecting
    // fails, map_ ends up null, which the tests check before they use any feature.
    explicit StreamNodeMap(IBaseModule& stream) : port_(stream) {
        const std::string xml = ReadServedDocument(stream);
        GenApi::CNodeMapFactory factory(GenApi::ContentType_Xml, xml.data(), xml.size());
        map_ = factory.CreateNodeMap("Stream", true);
        if (map_ && !map_->Connect(&port_, "StreamPort")) map_ = nullptr;
    }
    // GenApi node maps are released through IDestroy and not with delete. This runs before port_
    // is destroyed, so the map never refers to a port that is gone.
    ~StreamNodeMap() {
        if (map_) dynamic_cast<GenApi::IDestroy*>(map_)->Destroy();
    }
    // Needs a node map that was built, so test the object first.
    GenApi::INode* operator[](const char* name) const { return map_->GetNode(name); }
    // What the one-second polling of a cached register does on the consumer's side.
    void Refresh(const char* name) { map_->GetNode(name)->InvalidateNode(); }
    explicit operator bool() const { return map_ != nullptr; }

private:
    // The node map keeps a pointer to this port, so the two must live together in one object.
    ModulePort port_;
    GenApi::INodeMap* map_ = nullptr;
};

TEST(StreamNodeMapTest, FeaturesWorkOverThePortAndLockWhileGrabbing) {
    NullHal hal;
    Device device;
    // The streams are declared outside the blocks below, so each node map is gone before the
    // stream it reads from.
    PlainStream plain(&hal, &device);
    Transport<EvsStandIn> evsStream(&hal, &device);
    Transport<DataStreamGevMultipartLwf> multipart(&hal, &device);
    {
        StreamNodeMap map(static_cast<IDataStream&>(plain));
        ASSERT_TRUE(map);
        EXPECT_EQ(std::string(GenApi::CStringPtr(map["StreamID"])->GetValue().c_str()), "2");
        EXPECT_EQ(std::string(GenApi::CEnumerationPtr(map["StreamType"])->ToString().c_str()), "GigEVision");
        // Held across the changes of the grabbing flag below, which shows that its access mode is
        // worked out anew and not fixed when it is fetched.
        GenApi::CEnumerationPtr mode = map["StreamBufferHandlingMode"];
        mode->FromString("NewestOnly");
        EXPECT_EQ(plain.GetBufferHandlingMode(), kNewestOnly);
        GenApi::CIntegerPtr resends = map["StreamMaxNumResendRequestsPerImage"];
        resends->SetValue(12);
        EXPECT_EQ(plain.Info().m_maxResendRequestsPerImage, 12u);
        EXPECT_FALSE(GenApi::CBooleanPtr(map["StreamIsGrabbing"])->GetValue());
        // The event-sensor flag reads 0 on this stream, which makes the feature not implemented. A
        // multipart flag of 0 makes its feature merely unavailable, as the next line shows.
        EXPECT_FALSE(GenApi::IsImplemented(map["StreamFrameGeneratorFPS"])) << "no event sensor";
        EXPECT_FALSE(GenApi::IsAvailable(map["StreamMultipartNumParts"])) << "no multipart stream";

        plain.SetGrabbing(true);
        // No refresh is needed: the grabbing register is not cached, so both this read and the
        // lock see the new flag at once.
        EXPECT_TRUE(GenApi::CBooleanPtr(map["StreamIsGrabbing"])->GetValue());
        EXPECT_FALSE(GenApi::IsWritable(mode)) << "locked while grabbing";
        EXPECT_THROW(mode->FromString("OldestFirst"), GenICam::GenericException);
        // The refused change must not have reached the stream, which still has the mode set before
        // grabbing.
        EXPECT_EQ(plain.GetBufferHandlingMode(), kNewestOnly);
        EXPECT_FALSE(GenApi::IsWritable(map["StreamPacketResendEnable"]));
        plain.SetGrabbing(false);
        EXPECT_TRUE(GenApi::IsWritable(mode));
        mode->FromString("OldestFirst");
        EXPECT_EQ(plain.GetBufferHandlingMode(), kOldestFirst);
    }
    {
        StreamNodeMap map(static_cast<IDataStream&>(evsStream));
        ASSERT_TRUE(map);
        ASSERT_TRUE(GenApi::IsImplemented(map["StreamFrameGeneratorFPS"]));
        // Auto has to be chosen before the rate is written, or the time would not follow it. At 50
        // Hz it is 1000000 / 50 = 20000.
        GenApi::CEnumerationPtr(map["StreamFrameGeneratorAccumTimePreset"])->FromString("Accum_Auto");
        GenApi::CFloatPtr(map["StreamFrameGeneratorFPS"])->SetValue(50.0);
        EXPECT_EQ(GenApi::CIntegerPtr(map["StreamFrameGeneratorAccumTime"])->GetValue(), 20000);
        // Moves the preset to Custom in the stream, while the node map may still hold the cached
        // Auto.
        GenApi::CIntegerPtr(map["StreamFrameGeneratorAccumTime"])->SetValue(1234);
        // The preset is cached and polled every second: the next poll shows Custom.
        map.Refresh("StreamFrameGeneratorAccumTimePreset_Reg");
        EXPECT_EQ(std::string(GenApi::CEnumerationPtr(map["StreamFrameGeneratorAccumTimePreset"])->ToString().c_str()),
                  "Accum_Custom");
        // Locks the rate through the same grabbing register as on the plain stream. The multipart
        // feature stays unavailable because this stream's multipart flag is 0.
        evsStream.SetGrabbing(true);
        EXPECT_FALSE(GenApi::IsWritable(map["StreamFrameGeneratorFPS"]));
        EXPECT_FALSE(GenApi::IsAvailable(map["StreamMultipartNumParts"]));
    }
    {
        StreamNodeMap map(static_cast<IDataStream&>(multipart));
        ASSERT_TRUE(map);
        EXPECT_FALSE(GenApi::IsImplemented(map["StreamEvsBitDepth"]));
        GenApi::CIntegerPtr parts = map["StreamMultipartNumParts"];
        ASSERT_TRUE(GenApi::IsAvailable(parts));
        parts->SetValue(3);
        EXPECT_EQ(multipart.Info().m_multipartNumParts, 3u);
        // From here on the write gets past the node map and is refused by the port, whose error
        // reaches the consumer as an exception. The number of parts therefore stays at 3.
        multipart.SetGrabbing(true);
        EXPECT_TRUE(GenApi::IsWritable(parts)) << "the document does not lock the number of parts";
        EXPECT_THROW(parts->SetValue(4), GenICam::GenericException) << "but the map refuses it while grabbing";
        EXPECT_EQ(multipart.Info().m_multipartNumParts, 3u);
    }
}

}  // namespace
