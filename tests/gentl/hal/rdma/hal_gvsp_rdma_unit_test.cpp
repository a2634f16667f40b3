// The RDMA HAL's decisions over a scripted register map, without a connection: the
// stream mode and its probe, the extended-id words kept per HAL, the leader wait and
// GetNextRdmaBuffer's refusals.
#include <gtest/gtest.h>

#include <chrono>

#include "gentl/api/error_cache.h"
#include "gentl/hal/rdma/hal_gvsp_rdma.h"
#include "tests/gentl/hal/rdma/log_lines.h"
#include "tests/gentl/modules/register_hal.h"
#include "tests/gentl/modules/stored_error.h"

namespace GenTL {
namespace {

using tavric::testing::HalOp;
using CameraRegisterHal = tavric::testing::RegisterHal;

// Calls HALGvspRDMA objects directly against scripted register maps and checks each decision by
// its return code, its output argument and the register accesses it caused. The tests build their
// own HALs and cameras, and where several HALs run side by side they show that what one has learnt
// stays with it. The last two tests script no registers: they call the buffer wait, the leader
// wait and the adapter event handler by hand. Those two read results from the log tap and the
// stored error, so they reset ErrorCache to keep entries from crossing between checks.
constexpr uint32_t kScp = 0x0D00, kVersion = 0x0000, kGvspCapability = 0x092C, kGvspConfiguration = 0x0960;

// Failed reads count as well: the probe in the first test is scripted to fail and is still
// expected to give a count of 1.
size_t ReadsOf(CameraRegisterHal& hal, uint32_t address) {
    size_t n = 0;
    for (uint32_t a : hal.Reads()) n += a == address;
    return n;
}

TEST(RdmaHalDecisions, TheStreamModeIsProbedOnce) {
    CameraRegisterHal gendc;
    // An SCP register that answers with an invalid address is what makes the HAL choose GenDC; the
    // second camera below leaves it readable and gets GVSP.
    gendc.FailAlways(HalOp::ReadReg, kScp, GC_ERR_INVALID_ADDRESS);
    HALGvspRDMA a;
    uint32_t mode = 9;
    EXPECT_EQ(a.GetStreamMode(&gendc, nullptr, mode), 0);
    EXPECT_EQ(mode, uint32_t(STREAM_MODE_GENDC));
    gendc.Fail(HalOp::ReadReg, kScp, 0);  // readable now: the mode stays
    EXPECT_EQ(a.GetStreamMode(&gendc, nullptr, mode), 0);
    EXPECT_EQ(mode, uint32_t(STREAM_MODE_GENDC));
    // Two calls, one read: the second answer came from the mode the HAL kept, not from the
    // register that has since become readable.
    EXPECT_EQ(ReadsOf(gendc, kScp), 1u);

    CameraRegisterHal gvsp;
    HALGvspRDMA b;
    EXPECT_EQ(b.GetStreamMode(&gvsp, nullptr, mode), 0);
    EXPECT_EQ(mode, uint32_t(STREAM_MODE_GVSP));

    // This camera has the same unscripted map as the one that gave GVSP, so GenDC here can come
    // only from SetGenDCMode.
    CameraRegisterHal forced;
    HALGvspRDMA c;
    EXPECT_EQ(c.SetGenDCMode(), 0);
    EXPECT_EQ(c.GetStreamMode(&forced, nullptr, mode), 0);
    EXPECT_EQ(mode, uint32_t(STREAM_MODE_GENDC));
    EXPECT_TRUE(forced.Reads().empty()) << "no probe after SetGenDCMode";
}

TEST(RdmaHalDecisions, ExtendedIdsFollowEachHalsOwnCamera) {
    // The major version is the upper half of the version word, so 0x00010002 is major 1. Major 2
    // alone already gives extended ids. The capability bit decides whether 0x0960 is looked at,
    // and it is written only in the row where its bit 30 is still clear.
    const struct {
        const char* what;
        uint32_t version, capability, configuration;
        bool extended;
        bool written;  // 0x0960 written with bit 30
    } cases[] = {
        {"major 1 without the capability", 0x00010002, 0, 0, false, false},
        {"major 2 without the capability", 0x00020001, 0, 0, true, false},
        {"capability, 64-bit ids off", 0x00020001, 0x40000000, 0, true, true},
        {"capability, 64-bit ids on", 0x00020001, 0x40000000, 0x40000000, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CameraRegisterHal camera;
        camera.SetReg(kVersion, c.version);
        camera.SetReg(kGvspCapability, c.capability);
        camera.SetReg(kGvspConfiguration, c.configuration);
        HALGvspRDMA hal;
        // Starts as the opposite of the expected answer, so a call that returns 0 without setting
        // the flag fails the check.
        bool extended = !c.extended;
        EXPECT_EQ(hal.ConfigureExtendedId(&camera, nullptr, false, extended), 0);
        EXPECT_EQ(extended, c.extended);
        bool wrote = false;
        for (const auto& op : camera.Writes()) wrote |= op.address == kGvspConfiguration && (op.value & 0x40000000);
        EXPECT_EQ(wrote, c.written);
    }
    // Two HALs over two cameras: each reads its own version and capability once.
    CameraRegisterHal one, two;
    one.SetReg(kVersion, 0x00010002);
    two.SetReg(kVersion, 0x00020001);
    HALGvspRDMA first, second;
    bool x = false, y = false;
    // The calls alternate between the cameras, so words shared by the two HALs would give x and y
    // the same answer. The second round must be served from the kept words, which the counts of
    // one version read confirm.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(first.ConfigureExtendedId(&one, nullptr, false, x), 0);
        EXPECT_EQ(second.ConfigureExtendedId(&two, nullptr, false, y), 0);
    }
    EXPECT_FALSE(x);
    EXPECT_TRUE(y);
    EXPECT_EQ(ReadsOf(one, kVersion), 1u);
    EXPECT_EQ(ReadsOf(two, kVersion), 1u);
    // A failed access of 0x0960 is returned and leaves the flag as it was.
    CameraRegisterHal failing;
    // Version and capability are set so that the HAL has to go on to 0x0960, the one register
    // scripted to fail.
    failing.SetReg(kVersion, 0x00020001);
    failing.SetReg(kGvspCapability, 0x40000000);
    failing.FailAlways(HalOp::ReadReg, kGvspConfiguration, GC_ERR_TIMEOUT);
    HALGvspRDMA third;
    bool flag = false;
    EXPECT_EQ(third.ConfigureExtendedId(&failing, nullptr, false, flag), GC_ERR_TIMEOUT);
    EXPECT_FALSE(flag);
}

TEST(RdmaHalDecisions, CompletedReceivesAndTheLeaderWait) {
    ErrorCache::Destroy();
    HALGvspRDMA hal;
    // Not null at first, so the later check for null proves that the time-out itself cleared the
    // handle.
    void* handle = &hal;
    uint8_t* region = nullptr;
    uint32_t bytes = 0, type = 0;
    {
        tavric::testing::LogLines log;
        EXPECT_EQ(hal.GetNextRdmaBuffer(nullptr, &region, &bytes, &type, 0), GC_ERR_INVALID_PARAMETER);
        EXPECT_EQ(hal.GetNextRdmaBuffer(&handle, nullptr, &bytes, &type, 0), GC_ERR_INVALID_PARAMETER);
        EXPECT_TRUE(log.Contains("HALGvspRDMA::GetNextRdmaBuffer(): ppGenTLHandle == NULL"));
        EXPECT_TRUE(log.Contains("HALGvspRDMA::GetNextRdmaBuffer(): ppPacket == NULL"));
    }
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(hal.GetNextRdmaBuffer(&handle, &region, &bytes, &type, 0), GC_ERR_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(20)) << "no wait at 0";
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(tavric::testing::StoredEntries().empty()) << "nothing stored";

    // 0x100000000 is one more than 32 bits can hold. Cut down to 32 bits it would be 0 and give
    // GC_ERR_TIMEOUT as on the next line, so the different code shows that it is refused instead.
    EXPECT_EQ(hal.WaitForNextLeader(0x100000000ull), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(hal.WaitForNextLeader(0), GC_ERR_TIMEOUT);
    // The signal comes before the wait, so it must be remembered; one wait takes it and the next
    // times out again.
    hal.SignalLeader();
    EXPECT_EQ(hal.WaitForNextLeader(0), 0);
    EXPECT_EQ(hal.WaitForNextLeader(0), GC_ERR_TIMEOUT) << "the flag is used up";
    ErrorCache::Destroy();
}

// The removal notifications of the host adapter: only a removal of the watched
// adapter tears down, once; the watch needs a device to watch.
TEST(RdmaHalDecisions, RemovalNotificationsTearDownOnce) {
    // Counts the teardowns and still runs the base cleanup, so the handler meets the real
    // behaviour.
    struct CountingHal : HALGvspRDMA {
        int cleanups = 0;
        void RdmaCleanup() override {
            ++cleanups;
            HALGvspRDMA::RdmaCleanup();
        }
    } hal;
    tavric::testing::LogLines log;
    NicStateChangeContext& context = hal.NicContext();
    {
        // Arms the context by hand, under its own mutex, in place of a registration. The file
        // number only has to differ from 0, so that the reset checked below is visible.
        std::lock_guard<std::mutex> lock(context.mutex);
        context.hal = &hal;
        context.deviceFile = 3;
    }
    const NicEventData device{kNicFilterTypeDeviceHandle}, other{1};
    const std::string removal = "NIC removal detected. Aborting RDMA stream.";
    // With the context armed, none of these three actions may tear down; action 2 is the one that
    // does.
    for (uint32_t action : {3u, 6u, 1u})
        EXPECT_EQ(HALGvspRDMA::HostInterfaceStatusEventHandler(nullptr, &context, action, &device, 4), 0u);
    EXPECT_EQ(hal.cleanups, 0);
    EXPECT_EQ(HALGvspRDMA::HostInterfaceStatusEventHandler(nullptr, &context, 2, &device, 4), 0u);
    EXPECT_EQ(hal.cleanups, 1);
    EXPECT_EQ(log.Count(removal), 1u);
    EXPECT_EQ(context.hal, nullptr);
    EXPECT_EQ(context.deviceFile, 0);
    // The context now has no HAL, and the handler still returns 0 without a second cleanup or log
    // line.
    EXPECT_EQ(HALGvspRDMA::HostInterfaceStatusEventHandler(nullptr, &context, 5, &device, 4), 0u);
    EXPECT_EQ(hal.cleanups, 1) << "disarmed by the first removal";
    EXPECT_EQ(log.Count(removal), 1u);
    EXPECT_EQ(HALGvspRDMA::HostInterfaceStatusEventHandler(nullptr, &context, 4, &other, 4), 0u);
    EXPECT_TRUE(log.Contains("HALGvspRDMA::HostInterfaceStatusEventHandler(): Untracked event: 1, action: 4"));
    EXPECT_EQ(hal.cleanups, 1);

    ErrorCache::Destroy();
    EXPECT_EQ(hal.RegisterNicStateChangeHandler(nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_TRUE(log.Contains("Failed to to cast device handle to AdapterHandle*."));
    ErrorCache::Destroy();
}

}  // namespace
}  // namespace GenTL
