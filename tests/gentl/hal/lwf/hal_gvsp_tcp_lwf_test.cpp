// The driver-assisted TCP receiver against a register map and a scripted driver:
// the camera's stream channel, the connection record, the refusals and what each
// leaves open, a completion into buffer information, the stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "gentl/api/gentl.h"
#include "gentl/gvcp/comm_socket.h"
#include "gentl/gvcp/hal_handles.h"
#include "gentl/gvcp/hal_log.h"
#include "gentl/hal/lwf/hal_gvsp_tcp_lwf.h"
#include "gentl/hal/stream_channel_negotiation.h"
#include "platform/system_time.h"
#include "tests/gentl/hal/lwf/lwf_test_buffer.h"
#include "tests/gentl/hal/lwf/scripted_lwf_driver.h"
#include "tests/gentl/modules/register_hal.h"
#include "tests/gentl/modules/stored_error.h"

namespace GenTL {
namespace {

using namespace gvsp_reg;
using tavric::testing::ClearStoredError;
using tavric::testing::HalOp;
using tavric::testing::LwfTestBuffer;
using tavric::testing::RegisterHal;
using tavric::testing::ScriptedLwfDriver;
using tavric::testing::StoredEntries;
using tavric::testing::Wrote;
namespace plat = tavric::platform;

// Numbers in host order, so they can be compared directly with the SCDA register and with the
// addresses in the connection record.
constexpr uint32_t kTcpHost = 0xC0A8010A, kTcpCamera = 0xC0A80114;  // 192.168.1.10, .20

// The device's control channel between the two addresses above.
class TcpTestCommSocket : public CommSocket {
public:
    TcpTestCommSocket() {
        local_ = Ipv4Endpoint::FromHostOrder(kTcpHost, 50999);
        remote_ = Ipv4Endpoint::FromHostOrder(kTcpCamera, 3956);
    }
};

// Puts a little-endian field together from the record's bytes: 0A 01 A8 C0 gives 0xC0A8010A. Bytes
// past the end of the record count as 0, so the size is checked separately. The width may be 8 at
// most, or the shift would go beyond 64 bits.
uint64_t RecordValue(const std::vector<uint8_t>& r, size_t at, size_t width) {
    uint64_t v = 0;
    for (size_t i = 0; i < width && at + i < r.size(); ++i) v |= uint64_t(r[at + i]) << (8 * i);
    return v;
}

class TcpLwfReceiver : public ::testing::Test {
protected:
    void SetUp() override {
        ClearStoredError();
        // The tap keeps a pointer to this fixture, which is why TearDown takes it off again. The
        // mutex allows for lines logged from another thread.
        hal_log::SetTapForTesting([this](hal_log::Level level, const std::string& m) {
            std::lock_guard<std::mutex> g(logMutex_);
            log_.push_back({level, m});
        });
        device_.socket = std::make_unique<TcpTestCommSocket>();
        hal_.SetReg(kGvspCapability, 0x80000000);
        config_.deviceAccessMode = DEVICE_ACCESS_CONTROL;
        // The enable is refused by default, so a test that needs an open driver stream first has
        // to set this to 0, as StartWithDriver does.
        driver_->tcpEnableError = plat::kSysInvalidFunction;  // as TavricLwf answers
    }
    void TearDown() override { hal_log::SetTapForTesting(nullptr); }
    // Compares the level and the whole line, not a part of it, so a change in the wording or the
    // level of a message fails the test.
    bool Logged(hal_log::Level level, const std::string& line) {
        std::lock_guard<std::mutex> g(logMutex_);
        return std::find(log_.begin(), log_.end(), std::make_pair(level, line)) != log_.end();
    }
    // Looks at the driver handle, the completion port and the leader event together: a failed
    // start or a stop has to release all three.
    static bool AllClosed(HALGvspTCPLwf& r) {
        return !r.State().m_hDriver && !r.State().m_hCompletionPort && !r.State().m_hLeaderEvent.load();
    }
    // Counts over the driver's whole life, so a test with several rounds compares with the round
    // number or with a count taken before.
    int Count(uint32_t code) {
        const auto codes = driver_->Codes();
        return int(std::count(codes.begin(), codes.end(), code));
    }
    // A receiver started with the driver stream open and one slot.
    void StartWithDriver(HALGvspTCPLwf& r) {
        // Stays at 0 for the rest of the test, so later starts succeed as well. The slots come
        // after the start.
        driver_->tcpEnableError = 0;
        ASSERT_EQ(r.Start(&hal_, &device_, config_), 0);
        ASSERT_EQ(r.AllocateDriverIoSlots(1), 0);
    }

    std::shared_ptr<ScriptedLwfDriver> driver_ = ScriptedLwfDriver::Install();
    RegisterHal hal_;
    DeviceHandle device_;
    StreamStartConfig config_;
    std::mutex logMutex_;
    std::vector<std::pair<hal_log::Level, std::string>> log_;
};

TEST_F(TcpLwfReceiver, TheDriversRefusalLeavesTheCameraSetUpAndNothingOpen) {
    HALGvspTCPLwf r;
    // The second attempt shows that the first left nothing behind: the driver is opened again and
    // the count of enables follows the attempts.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(r.Start(&hal_, &device_, config_), GC_ERR_ERROR);
        // The camera's registers are written before the driver is tried, and they keep their
        // values when it refuses.
        EXPECT_EQ(hal_.Reg(kScda), kTcpHost);
        EXPECT_EQ(hal_.Reg(kScp), 58243u);
        EXPECT_TRUE(Logged(hal_log::Level::kError, "GenTL::HALGvsp::Start LwfDriverSetup: -1001"));
        EXPECT_TRUE(AllClosed(r));
        EXPECT_EQ(driver_->Opens(), attempt);
        EXPECT_EQ(Count(kIoctlTcpStreamEnable), attempt);
    }
    // The failure is returned and logged but not put on the error stack.
    EXPECT_TRUE(StoredEntries().empty()) << "only logged";
}

TEST_F(TcpLwfReceiver, WithoutTheDriverItSaysSoAndFails) {
    // Here the open itself fails, one step earlier than a refused enable. The system error shows
    // as 2 in the information line, and the start ends with the same -1001.
    driver_->openError = plat::kSysFileNotFound;
    HALGvspTCPLwf r;
    EXPECT_EQ(r.Start(&hal_, &device_, config_), GC_ERR_ERROR);
    EXPECT_TRUE(Logged(hal_log::Level::kInfo,
                       "GenTL::HALGvsp::Start Not using filter driver. Filter driver not detected. err: 2"));
    EXPECT_TRUE(Logged(hal_log::Level::kError, "GenTL::HALGvsp::Start LwfDriverSetup: -1001"));
    EXPECT_TRUE(AllClosed(r));
}

TEST_F(TcpLwfReceiver, RefusalsBeforeTheDriverWriteOnlyWhatCameBefore) {
    // Each case stops the start one step later than the one before, except that the read-only
    // case, listed first, stops after the capability read. SCDA is written before SCP, so a
    // failure at SCDA leaves SCP untried.
    const struct {
        const char* name;
        std::function<void(RegisterHal&, StreamStartConfig&)> script;
        GC_ERROR rc;
        std::string line;               // logged at error level; empty: none
        std::vector<uint32_t> written;  // attempted, refused ones too
    } cases[] = {
        {"read-only",
         [](RegisterHal&, StreamStartConfig& c) { c.deviceAccessMode = DEVICE_ACCESS_READONLY; },
         GC_ERR_RESOURCE_IN_USE,
         "",
         {}},
        {"capability read fails",
         [](RegisterHal& h, StreamStartConfig&) { h.Fail(HalOp::ReadReg, kGvspCapability, -1011); },
         GC_ERR_TIMEOUT,
         "GenTL::HALGvsp::Start ReadReg 2348 with err: -1011",
         {}},
        {"SCDA write fails",
         [](RegisterHal& h, StreamStartConfig&) { h.Fail(HalOp::WriteReg, kScda, -1010); },
         GC_ERR_IO,
         "GenTL::HALGvsp::Start WriteReg SCDA: -1010",
         {kScda}},
        {"SCP write fails",
         [](RegisterHal& h, StreamStartConfig&) { h.Fail(HalOp::WriteReg, kScp, -1005); },
         GC_ERR_ACCESS_DENIED,
         "GenTL::HALGvsp::Start WriteReg SCP: -1005",
         {kScda, kScp}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A register map of its own for each case, so that neither the recorded writes nor a
        // scripted failure reach the next one.
        RegisterHal hal;
        hal.SetReg(kGvspCapability, 0x80000000);
        StreamStartConfig config = config_;
        c.script(hal, config);
        HALGvspTCPLwf r;
        EXPECT_EQ(r.Start(&hal, &device_, config), c.rc);
        std::vector<uint32_t> written;
        for (const auto& w : hal.Writes()) written.push_back(w.address);
        EXPECT_EQ(written, c.written);
        if (!c.line.empty()) {
            EXPECT_TRUE(Logged(hal_log::Level::kError, c.line)) << c.line;
        }
        // The camera's channel is set up first, so none of these failures gets as far as opening
        // the driver.
        EXPECT_EQ(driver_->Opens(), 0);
    }
    // The read-only refusal comes after the capability read and is stored.
    RegisterHal hal;
    hal.SetReg(kGvspCapability, 0x80000000);
    StreamStartConfig readOnly = config_;
    readOnly.deviceAccessMode = DEVICE_ACCESS_READONLY;
    HALGvspTCPLwf r;
    ClearStoredError();
    EXPECT_EQ(r.Start(&hal, &device_, readOnly), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(hal.Reads().size(), 1u);
    ASSERT_EQ(StoredEntries().size(), 1u);
    EXPECT_EQ(StoredEntries()[0].code, GC_ERR_RESOURCE_IN_USE);
}

TEST_F(TcpLwfReceiver, TheConnectionRecord) {
    // Longer than the record's field, to show how it is cut: the 32 bytes from 40 to 71 take 31
    // characters and a closing zero.
    config_.serialNumber = std::string(40, 'S');
    config_.firmwareVersion = "FW 1.0";
    HALGvspTCPLwf r;
    driver_->tcpEnableError = 0;
    // A device port other than the camera's in the addresses: the record has 58243.
    ASSERT_EQ(r.StartLwfDriver({0, kTcpHost, 1234, kTcpCamera}, 0x0200000000AA, 0x025441560001, 0, 0, config_), 0);
    const std::vector<uint8_t> rec = driver_->EnableRecord(kIoctlTcpStreamEnable);
    ASSERT_EQ(rec.size(), 360u);
    EXPECT_EQ(RecordValue(rec, 0, 4), kTcpHost);
    // The address is stored little-endian, so its top octet is the last of the four bytes.
    EXPECT_EQ(rec[3], 192) << "the first octet in the top byte";
    EXPECT_EQ(RecordValue(rec, 4, 2), 0u);
    EXPECT_EQ(RecordValue(rec, 8, 8), 0x0200000000AAu);
    EXPECT_EQ(RecordValue(rec, 16, 4), kTcpCamera);
    // The port passed in was 1234, yet the record has 58243, the port that the start also writes
    // to SCP.
    EXPECT_EQ(RecordValue(rec, 20, 2), 58243u);
    EXPECT_EQ(RecordValue(rec, 24, 8), 0x025441560001u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&rec[40])), std::string(31, 'S'));
    EXPECT_EQ(rec[71], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&rec[72])), "FW 1.0");
    // Collects the bytes not checked above: 104 to 359, and the 8 from 32 to 39. All 264 must be
    // zero, so nothing uninitialized reaches the driver.
    std::vector<uint8_t> rest(rec.begin() + 104, rec.end());
    rest.insert(rest.end(), rec.begin() + 32, rec.begin() + 40);
    EXPECT_TRUE(std::all_of(rest.begin(), rest.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(Count(kIoctlTcpSetEvent), 1);
}

TEST_F(TcpLwfReceiver, AStartWhileTheLastDriverStreamIsOpenEndsThatOneFirst) {
    HALGvspTCPLwf r;
    StartWithDriver(r);
    // No stop in between: the second start has to end the open driver stream itself, so the
    // disable comes ahead of the new enable.
    ASSERT_EQ(r.Start(&hal_, &device_, config_), 0);
    const auto codes = driver_->Codes();
    const std::vector<uint32_t> expected = {kIoctlTcpStreamEnable, kIoctlTcpSetEvent, kIoctlTcpStreamDisable,
                                            kIoctlTcpStreamEnable, kIoctlTcpSetEvent};
    EXPECT_EQ(codes, expected);
}

TEST_F(TcpLwfReceiver, ACompletionIsWhatTheConnectionCarried) {
    const struct {
        uint32_t width;
        uint64_t timestamp;
        uint64_t height;
    } cases[] = {{1000, 77, 1000}, {0, 77, 0}, {1000, 0, 1000}};
    // A width of 0 must give a height of 0, although sizeY says 1000. A timestamp of 0 must be
    // replaced by the host's time.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        HALGvspTCPLwf r;
        StartWithDriver(r);
        LwfTestBuffer b(0, 1000000 + 60, true);
        b.buffer.base = b.Data() + 60;  // the stream's own buffer, past its header room
        ASSERT_EQ(r.QueueImageBufferInLwfDriver(b.handle), 0);
        ImageBufferDescriptor* d = driver_->Pending(0);
        ASSERT_NE(d, nullptr);
        // 1,000,060 bytes less the 60 of header room, with the address moved on by the same 60, so
        // the offer ends where the memory ends.
        EXPECT_EQ(d->memorySize, 1000000u) << "the header room is not offered";
        EXPECT_EQ(d->memoryAddress, reinterpret_cast<uintptr_t>(b.buffer.base));
        // Taken before the completion, as a lower bound for the time the host fills in.
        const uint64_t before = plat::SystemTimeNsSince1970();
        driver_->Complete(0, 0, 368, [&](ImageBufferDescriptor& x) {
            x.blockId = 9;
            x.payloadType = 1;
            x.timestamp = c.timestamp;
            x.pixelFormat = 0x01080001;
            x.sizeX = c.width;
            x.sizeY = 1000;
            x.sizeFilled = 1000000;
            x.finalLineCount = 3;  // not read over TCP
            x.leaderReceived = x.trailerReceived = 1;
            x.info1001 = 0x1234;
        });
        void* handle = nullptr;
        uint32_t bytes = 0;
        // Takes the completion and copies the descriptor into the buffer's information. It also
        // returns the buffer's handle and the 368 bytes the driver reported.
        ASSERT_EQ(r.GetNextImageFromLwf(&handle, &bytes, 1000), 0);
        EXPECT_EQ(handle, b.handle);
        EXPECT_EQ(bytes, 368u);
        EXPECT_EQ(b.buffer.sizeFilled, 1000000u);
        EXPECT_EQ(b.buffer.dataSize, 1000000u);
        EXPECT_EQ(b.buffer.deliveredImageHeight, c.height);
        EXPECT_EQ(b.buffer.frameId, 9u);
        EXPECT_EQ(b.buffer.hostReceiveTime, 0x1234u);
        EXPECT_TRUE(b.buffer.newData);
        // Queueing and completion change the buffer's state in pairs: newData is set and queued is
        // cleared, so it can be queued again.
        EXPECT_FALSE(b.buffer.queued);
        if (c.timestamp)
            EXPECT_EQ(b.buffer.timestamp, c.timestamp);
        else
            EXPECT_GE(b.buffer.timestamp, before) << "the host's time";
        // Ends this round's driver stream, so that the next round starts a new one with its
        // request in slot 0 again.
        ASSERT_EQ(r.Stop(&hal_, &device_, 0, DEVICE_ACCESS_CONTROL), 0);
    }
    // The consumer's memory has no header room: all of it is offered.
    HALGvspTCPLwf r;
    StartWithDriver(r);
    LwfTestBuffer user(0, 5000, false, true);
    ASSERT_EQ(r.QueueImageBufferInLwfDriver(user.handle), 0);
    ASSERT_NE(driver_->Pending(0), nullptr);
    EXPECT_EQ(driver_->Pending(0)->memorySize, 5000u);
    // The request goes out under the TCP queue code and is the last call the driver saw.
    EXPECT_EQ(driver_->Calls().back().code, kIoctlTcpQueueImageBuffer);
}

TEST_F(TcpLwfReceiver, StopEndsTheDriverStreamWhateverTheCameraSays) {
    // Read-only access skips the camera. A time-out at SCP is logged but still returns 0, while
    // another failure is returned; the driver stream ends in all four cases.
    const struct {
        const char* name;
        uint32_t access;
        GC_ERROR scpFailure;
        GC_ERROR rc;
        bool writes;
    } cases[] = {
        {"read-only", DEVICE_ACCESS_READONLY, 0, 0, false},
        {"control", DEVICE_ACCESS_CONTROL, 0, 0, true},
        {"SCP time-out", DEVICE_ACCESS_CONTROL, GC_ERR_TIMEOUT, 0, true},
        {"SCP failure", DEVICE_ACCESS_EXCLUSIVE, GC_ERR_IO, GC_ERR_IO, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HALGvspTCPLwf r;
        StartWithDriver(r);
        // hal_ is shared by the cases and the start writes registers too, so the stop's writes are
        // counted from here.
        const size_t writesBefore = hal_.Writes().size();
        // Set after the start, which writes SCP as well and would otherwise fail in place of the
        // stop.
        if (c.scpFailure) hal_.Fail(HalOp::WriteReg, kScp, c.scpFailure);
        const int disables = Count(kIoctlTcpStreamDisable);
        EXPECT_EQ(r.Stop(&hal_, &device_, 0, c.access), c.rc);
        // A refused write is recorded as well, so the two failing cases also count 1.
        EXPECT_EQ(hal_.Writes().size() - writesBefore, c.writes ? 1u : 0u);
        // Exactly one disable, also when the camera's write failed before it: an early return at
        // that error would leave the driver stream and its handles open.
        EXPECT_EQ(Count(kIoctlTcpStreamDisable), disables + 1);
        EXPECT_TRUE(AllClosed(r));
        EXPECT_TRUE(r.State().m_ioSlots.empty());
    }
    // Looked up after the loop because log_ keeps the lines of every case. The time-out appears
    // here although its stop returned 0.
    EXPECT_TRUE(Logged(hal_log::Level::kError, "GenTL::HALGvsp::Stop WriteReg Timed out SCP: -1011"));
    EXPECT_TRUE(Logged(hal_log::Level::kError, "GenTL::HALGvsp::Stop WriteReg SCP: -1010"));
}

}  // namespace
}  // namespace GenTL
