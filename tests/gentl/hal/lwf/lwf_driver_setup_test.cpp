// A driver receiver's own connection to the packet filter driver: opening, the mode
// check, the stream description with its per-camera overrides, the leader event,
// and closing, against a scripted control device.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "gentl/gvcp/hal_log.h"
#include "gentl/hal/lwf/hal_gvsp_udp_lwf.h"
#include "gentl/hal/lwf/lwf_driver.h"
#include "tests/gentl/hal/lwf/scripted_lwf_driver.h"
#include "tests/support/scoped_work_dir.h"

namespace GenTL {
namespace {

using tavric::testing::ScriptedLwfDriver;

// Builds a little-endian integer from raw record bytes, so the checks don't depend on struct
// layout or alignment. Byte i lands in bits 8*i: DC 05 00 00 reads as 0x05DC, which is 1500. The
// at() call throws when a record is too short, so the test fails instead of reading past the end.
template <typename T>
T At(const std::vector<uint8_t>& r, size_t offset) {
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<uint64_t>(r.at(offset + i)) << (8 * i);
    return static_cast<T>(v);
}

// Fixture for starting a receiver against a scripted driver. Install() runs while the fixture is
// constructed, so a script is in place before any test body opens the driver. Tests set the
// script's answers, call StartOn, then read back the log lines, the receiver's state and the
// requests the driver recorded.
class LwfSetUp : public ::testing::Test {
protected:
    void SetUp() override {
        // The tap captures this fixture, so TearDown must remove it before log_ and logMutex_ are
        // destroyed.
        hal_log::SetTapForTesting([this](hal_log::Level level, const std::string& m) {
            std::lock_guard<std::mutex> g(logMutex_);
            log_.push_back({level, m});
        });
        // The stream values differ from one another, so a value written to the wrong offset of the
        // record shows up as a mismatch.
        config_.packetSize = 1500;
        config_.bufferSize = 1000000;
        config_.bufferExpiryMs = 80;
        config_.interPacketTimeoutMs = 40;
        config_.resendAttempts = 2;
        config_.packetResendEnable = true;
        config_.serialNumber = "SN0042";
        config_.firmwareVersion = "1.2.3";
    }
    void TearDown() override { hal_log::SetTapForTesting(nullptr); }

    // A template because the plain, multipart and event-sensor receivers all go through it. The
    // literal arguments are distinct for the same reason as the config values; the record test
    // looks for each of them at its own offset.
    template <typename Receiver>
    GC_ERROR StartOn(Receiver& r) {
        return r.StartLwfDriver(r.State(), 0xC123, 0xA9FE0A02, 0x0200000000AA, 0x025441560001, 0xC0A8010A, 0xD001, 3956,
                                config_);
    }
    // Returns a copy taken under the lock the tap uses, so the caller can compare it while logging
    // goes on.
    std::vector<std::string> Lines(hal_log::Level level) {
        std::lock_guard<std::mutex> g(logMutex_);
        std::vector<std::string> out;
        for (const auto& [l, m] : log_)
            if (l == level) out.push_back(m);
        return out;
    }
    // True only when the driver handle, the completion port and the leader event are all gone. A
    // failed start has to leave this state, as does a stop.
    static bool AllClosed(LwfChannelState& s) {
        return !s.m_hDriver && !s.m_hCompletionPort && !s.m_hLeaderEvent.load();
    }

    tavric::testing::ScopedWorkDir dir_;
    std::shared_ptr<ScriptedLwfDriver> driver_ = ScriptedLwfDriver::Install();
    StreamStartConfig config_;
    std::mutex logMutex_;
    std::vector<std::pair<hal_log::Level, std::string>> log_;
};

TEST_F(LwfSetUp, WithoutTheDriverNothingStaysOpen) {
    // The open itself fails with 2, and the same number has to end the log line.
    driver_->openError = 2;
    HALGvspUDPLwf r;
    EXPECT_EQ(StartOn(r), GC_ERR_ERROR);
    EXPECT_TRUE(AllClosed(r.State()));
    EXPECT_EQ(Lines(hal_log::Level::kInfo),
              std::vector<std::string>{
                  "GenTL::HALGvspUDPLwf::Start Not using filter driver. Filter driver not detected. err: 2"});
}

// The driver is turned down only when the mode request succeeds, returns exactly four bytes and
// bit 0x8 is clear. The mask 0x7 has the three lower bits but not that one. Every doubtful answer
// (none, a wrong length, an error) counts as supported.
TEST_F(LwfSetUp, OnlyAMaskWithoutAssemblyRefusesTheDriver) {
    const struct {
        std::optional<ScriptedLwfDriver::ModesAnswer> answer;
        bool used;
    } cases[] = {
        {std::nullopt, true},    // a driver that does not know the request
        {{{0, 4, 0x8}}, true},   // assembly
        {{{0, 2, 0x0}}, true},   // an answer of another length
        {{{31, 4, 0x0}}, true},  // the request failed
        {{{0, 4, 0x7}}, false},
    };
    for (const auto& c : cases) {
        // A fresh script for each case, so the recorded calls and the answers of the case before
        // don't carry over.
        auto driver = ScriptedLwfDriver::Install();
        driver->modes = c.answer;
        log_.clear();
        {
            HALGvspUDPLwf r;
            EXPECT_EQ(StartOn(r), c.used ? GC_ERR_SUCCESS : GC_ERR_ERROR);
            EXPECT_EQ(AllClosed(r.State()), !c.used);
            if (!c.used) {
                EXPECT_EQ(Lines(hal_log::Level::kInfo),
                          std::vector<std::string>{
                              "GenTL::HALGvspUDPLwf::Start Not using filter driver. Driver is not supported. err: 0"});
                // Stopping after a refused start succeeds but must not reach the driver, so the
                // number of recorded calls stays the same.
                const size_t before = driver->Calls().size();
                EXPECT_EQ(r.StopLwfDriver(r.State()), 0);
                EXPECT_EQ(driver->Calls().size(), before);
            }
        }
    }
}

TEST_F(LwfSetUp, TheRecordCarriesTheStreamAtEveryOffset) {
    HALGvspUDPLwf r;
    ASSERT_EQ(StartOn(r), 0);
    const std::vector<uint8_t> rec = driver_->EnableRecord();
    ASSERT_EQ(rec.size(), 392u);
    EXPECT_EQ(At<uint16_t>(rec, 0), 0xC123);
    EXPECT_EQ(At<uint32_t>(rec, 4), 0xA9FE0A02u);
    EXPECT_EQ(At<uint64_t>(rec, 8), 0x0200000000AAu);
    EXPECT_EQ(At<uint32_t>(rec, 16), 1500u);
    // A 1500-byte packet loses 36 bytes to headers and carries 1464. 1000000 / 1464 rounds up to
    // 684 data packets, and leader and trailer make 686.
    EXPECT_EQ(At<uint32_t>(rec, 20), 686u);
    EXPECT_EQ(At<uint64_t>(rec, 24), 0x025441560001u);
    EXPECT_EQ(At<uint32_t>(rec, 32), 0xC0A8010Au);
    EXPECT_EQ(rec[35], 192);  // the first octet in the top byte
    EXPECT_EQ(At<uint16_t>(rec, 36), 0xD001);
    EXPECT_EQ(At<uint16_t>(rec, 38), 3956);
    EXPECT_EQ(rec[40], 1);
    // Nothing in config_ sets this resend limit or the 25 at offset 60. They are the values used
    // when no override names MaxResendsPerImage or ResendExpiryMS.
    EXPECT_EQ(At<uint32_t>(rec, 44), 0xFFFFFFFFu);
    EXPECT_EQ(At<uint32_t>(rec, 48), 40u);
    EXPECT_EQ(At<uint32_t>(rec, 52), 80u);
    EXPECT_EQ(At<uint32_t>(rec, 56), 2u);
    EXPECT_EQ(At<uint32_t>(rec, 60), 25u);
    // Both texts are read up to their terminating zero. The serial number's field takes bytes 68
    // to 99, and the firmware version follows at 100.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&rec[68])), "SN0042");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&rec[100])), "1.2.3");
    // This test writes no lwfdriver.config, so no override may be reported.
    for (const std::string& line : Lines(hal_log::Level::kInfo)) EXPECT_EQ(line.find("Override"), std::string::npos);
    // The leader event the driver was given is the receiver's.
    const auto calls = driver_->Calls();
    ASSERT_EQ(calls.back().code, kIoctlSetStreamLeaderEvent);
    // The event travels as a 64-bit handle value in the request's input.
    EXPECT_EQ(At<uint64_t>(calls.back().in, 0), r.State().m_hLeaderEvent.load()->HandleValue());
    // The exact list also fixes the order: ask for the modes, enable the stream, then hand over
    // the leader event.
    EXPECT_EQ(driver_->Codes(), (std::vector<uint32_t>{kIoctlGetSupportedModes, kIoctlStreamEnableAssemblyV2,
                                                       kIoctlSetStreamLeaderEvent}));
}

TEST_F(LwfSetUp, PacketsPerBlockCountLeaderAndTrailer) {
    // Each packet's headers take 36 bytes, or 48 with extended ids, so 1000000 bytes at 1452 a
    // packet need 689 + 2 = 691. An empty payload still has leader and trailer, giving 2. With 37
    // bytes one payload byte fits; with 36, or 48 extended, none does, and the count is 0 instead
    // of a division by zero.
    const struct {
        uint64_t payload;
        uint32_t packetSize;
        bool extended;
        uint32_t packets;
    } cases[] = {
        {1000000, 1500, false, 686}, {1000000, 1500, true, 691}, {14640, 1500, false, 12}, {1, 1500, false, 3},
        {0, 1500, false, 2},         {1, 37, false, 3},          {1, 36, false, 0},        {1, 48, true, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LwfNumPackets(c.payload, c.packetSize, c.extended), c.packets) << c.payload << " " << c.packetSize;
}

TEST_F(LwfSetUp, APacketWithoutPayloadRoomFailsLikeARefusedEnable) {
    // Exactly the header size, so the packet count is 0. The start reports this as error 87 in the
    // line a refused enable would give.
    config_.packetSize = 36;
    HALGvspUDPLwf r;
    EXPECT_EQ(StartOn(r), GC_ERR_ERROR);
    EXPECT_TRUE(AllClosed(r.State()));
    EXPECT_EQ(Lines(hal_log::Level::kInfo),
              std::vector<std::string>{
                  "GenTL::HALGvspUDPLwf::Start Not using filter driver. Configuring stream failed. err 87"});
    // The failure is found before the enable request, which therefore never goes out.
    for (uint32_t code : driver_->Codes()) EXPECT_NE(code, kIoctlStreamEnableAssemblyV2);
}

TEST_F(LwfSetUp, TheCameraSectionOverridesItsValues) {
    const std::string serial40(40, 'S');
    // A section applies only when its name equals the whole serial number: SN0042X is not SN0042,
    // and an empty serial number matches []. CRLF line ends are accepted. A value of 0 or one that
    // is not a number leaves the setting as it was and logs nothing.
    const struct {
        std::string file;
        std::string serial;
        uint32_t bufferExpiry, interPacket, resendExpiry, maxResends, attempts;
        std::vector<std::string> lines;
    } cases[] = {
        {"[SN0042]\nBufferExpiryMS=300\n",
         "SN0042",
         300,
         40,
         25,
         0xFFFFFFFF,
         2,
         {"GenTL::HALGvspUDPLwf::Start. Override BufferExpiryMS to 300ms"}},
        {"[SN0042]\r\nBufferExpiryMS=0\r\nNumResendAttempts=junk\r\n", "SN0042", 80, 40, 25, 0xFFFFFFFF, 2, {}},
        {"[OTHER]\nBufferExpiryMS=300\n[SN0042]\nResendExpiryMS=7\n",
         "SN0042",
         80,
         40,
         7,
         0xFFFFFFFF,
         2,
         {"GenTL::HALGvspUDPLwf::Start. Override ResendExpiryMS to 7ms"}},
        {"[SN0042X]\nBufferExpiryMS=300\n", "SN0042", 80, 40, 25, 0xFFFFFFFF, 2, {}},
        {"[]\nMaxResendsPerImage=9\n",
         "",
         80,
         40,
         25,
         9,
         2,
         {"GenTL::HALGvspUDPLwf::Start. Override MaxResendsPerImage to 9"}},
        {"[" + serial40 + "]\nNextPacketExpiryMS=11\nNumResendAttempts=5\n",
         serial40,
         80,
         11,
         25,
         0xFFFFFFFF,
         5,
         {"GenTL::HALGvspUDPLwf::Start. Override NextPacketExpiryMS to 11ms",
          "GenTL::HALGvspUDPLwf::Start. Override NumResendAttempts to 5"}},
    };
    for (const auto& c : cases) {
        // Truncating drops the previous case's sections. The temporary stream closes at the end of
        // this statement, so the text is on disk before StartOn reads it.
        std::ofstream("lwfdriver.config", std::ios::trunc) << c.file;
        config_.serialNumber = c.serial;
        log_.clear();
        auto driver = ScriptedLwfDriver::Install();
        HALGvspUDPLwf r;
        ASSERT_EQ(StartOn(r), 0);
        const std::vector<uint8_t> rec = driver->EnableRecord();
        EXPECT_EQ(At<uint32_t>(rec, 52), c.bufferExpiry) << c.file;
        EXPECT_EQ(At<uint32_t>(rec, 48), c.interPacket) << c.file;
        EXPECT_EQ(At<uint32_t>(rec, 60), c.resendExpiry) << c.file;
        EXPECT_EQ(At<uint32_t>(rec, 44), c.maxResends) << c.file;
        EXPECT_EQ(At<uint32_t>(rec, 56), c.attempts) << c.file;
        EXPECT_EQ(Lines(hal_log::Level::kInfo), c.lines) << c.file;
        const std::string sn(reinterpret_cast<const char*>(&rec[68]));
        // The 40-character serial number is matched in full against the file, but the record holds
        // only its first 31 characters.
        EXPECT_EQ(sn, c.serial.substr(0, 31));
        // The last byte of the field must stay zero, or a cut serial number would run on into the
        // firmware version.
        EXPECT_EQ(rec[68 + 31], 0);
    }
}

TEST_F(LwfSetUp, RefusalsLogTheirLinesAndCloseAll) {
    // Error 2 on the enable has its own wording, a disabled interface; other codes share the
    // general line. A refused leader event logs twice, once as info and once as error, and its
    // info text has an extra space for 87 but not for 2. The lines are compared exactly, so such
    // details count.
    const struct {
        uint32_t enable, leader;
        std::vector<std::string> info;
        std::vector<std::string> error;
    } cases[] = {
        {2,
         0,
         {"GenTL::HALGvspUDPLwf::Start Not using filter driver. Filter driver is disabled on the interface. err 2"},
         {}},
        {5, 0, {"GenTL::HALGvspUDPLwf::Start Not using filter driver. Configuring stream failed. err 5"}, {}},
        {0,
         2,
         {"GenTL::HALGvspUDPLwf::Start Not using filter driver. Event failed. err 2"},
         {"GenTL::HALGvspUDPLwf::Start Not using filter driver. Unable to allocate buffer4. err: 2"}},
        {0,
         87,
         {"GenTL::HALGvspUDPLwf::Start Not using filter driver.  Event failed. err 87"},
         {"GenTL::HALGvspUDPLwf::Start Not using filter driver. Unable to allocate buffer4. err: 87"}},
    };
    for (const auto& c : cases) {
        auto driver = ScriptedLwfDriver::Install();
        driver->enableError = c.enable;
        driver->leaderError = c.leader;
        log_.clear();
        HALGvspUDPLwf r;
        EXPECT_EQ(StartOn(r), GC_ERR_ERROR);
        EXPECT_TRUE(AllClosed(r.State()));
        // The script's completion queue must be closed as well, not merely released by the
        // receiver.
        EXPECT_TRUE(driver->Queue()->Closed());
        EXPECT_EQ(Lines(hal_log::Level::kInfo), c.info);
        EXPECT_EQ(Lines(hal_log::Level::kError), c.error);
    }
}

TEST_F(LwfSetUp, TheEventSensorReceiverLogsUnderItsOwnName) {
    std::ofstream("lwfdriver.config") << "[SN0042]\nBufferExpiryMS=300\n";
    // Failing at the last step lets one start produce the override line and both refusal lines.
    driver_->leaderError = 2;
    HALGvspUDPEvsLwf r;
    EXPECT_EQ(StartOn(r), GC_ERR_ERROR);
    EXPECT_EQ(
        Lines(hal_log::Level::kInfo),
        (std::vector<std::string>{"GenTL::HALGvspUDPEvsLwf::Start. Override BufferExpiryMS to 300ms",
                                  "GenTL::HALGvspUDPEvsLwf::Start Not using filter driver. Event failed. err 2"}));
    // The info lines carry the event-sensor class name, but the error line keeps the plain
    // receiver's name.
    EXPECT_EQ(Lines(hal_log::Level::kError),
              std::vector<std::string>{
                  "GenTL::HALGvspUDPLwf::Start Not using filter driver. Unable to allocate buffer4. err: 2"});
}

TEST_F(LwfSetUp, StopDisablesOnceAndCloseSendsNothingMore) {
    // Counts over everything the script has recorded, so the second block's disable adds to the
    // first: 1, then 2.
    auto count = [&](uint32_t code) {
        int n = 0;
        for (uint32_t c : driver_->Codes()) n += c == code;
        return n;
    };
    {
        HALGvspUDPMultipartLwf r;
        ASSERT_EQ(StartOn(r), 0);
        EXPECT_EQ(r.StopLwfDriver(r.State()), 0);
        EXPECT_TRUE(AllClosed(r.State()));
        // A second stop returns success and sends no further disable. Neither does the destructor
        // that runs at the end of this block, which is why the count after it is still 1.
        EXPECT_EQ(r.StopLwfDriver(r.State()), 0);
    }
    EXPECT_EQ(count(kIoctlStreamDisableAssembly), 1);
    {
        HALGvspUDPLwf r;  // destroyed while enabled: everything closes
        ASSERT_EQ(StartOn(r), 0);
    }
    EXPECT_EQ(count(kIoctlStreamDisableAssembly), 2);
    // One open for each start; stopping and closing never open the driver again.
    EXPECT_EQ(driver_->Opens(), 2);
}

}  // namespace
}  // namespace GenTL
