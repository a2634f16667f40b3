// Load and unload of the driver: the version switch, the registrations and what a
// failed start leaves (nothing), the registry value, the log ring's absence, and an
// unload that leaves the pool empty and writes no line after the ring is gone.

#include <gtest/gtest.h>

#include "driver/filter/internal_log.h"
#include "driver_harness.h"

namespace lwf::testing {
namespace {

// Does not load the driver in SetUp(), so each test can set the version, a failure or a trace
// session before it calls Load().
class DriverEntryTest : public DriverHarness {};

TEST_F(DriverEntryTest, TheSystemVersionChoosesThePoolAndTheMappingFlag) {
    struct Case {
        uint32_t major, minor;
        rt::PoolType pool;
        uint32_t flag;
    };
    // The switch lies between 6.1 and 6.2: 6.1 gets the plain pool and no flag, 6.2 and 10.0 get
    // the no-execute pool and the flag.
    const Case cases[] = {
        {6, 1, rt::PoolType::kNonPaged, 0},  // Windows 7
        {6, 2, rt::PoolType::kNonPagedNx, 0x40000000},
        {10, 0, rt::PoolType::kNonPagedNx, 0x40000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        // Must come before Load(), which makes the choice; it replaces the 10.0 set by the
        // harness.
        rt::SetReportedVersion(c.major, c.minor);
        ASSERT_EQ(Load(), STATUS_SUCCESS);
        EXPECT_EQ(Globals().largeBufferPoolType, c.pool);
        EXPECT_EQ(Globals().mappingFlag, c.flag);
        EXPECT_EQ(rt::PoolLedger::LastType(kTagLog), c.pool) << "the log ring comes from the chosen pool";
        // Each case starts the same driver object again, so the previous run has to be unloaded
        // first.
        Unload();
    }
}

TEST_F(DriverEntryTest, ARunningDriverHasItsRegistrationsDeviceAndRegistryValue) {
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    const auto filter = rt::RegisteredFilterDriver();
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->driver, &driver_);
    EXPECT_EQ(filter->context, &driver_) << "the filter driver context is the driver object";
    EXPECT_EQ(filter->characteristics.friendlyName, u"Tavric Optics LWF Driver");
    EXPECT_EQ(filter->characteristics.uniqueName, u"{5E3B9C21-7A4D-4F18-9C62-0B8D1E6F4A73}");
    EXPECT_EQ(filter->characteristics.serviceName, u"TavricLwf");
    EXPECT_EQ(filter->characteristics.majorNdisVersion, 6);
    EXPECT_EQ(filter->characteristics.minorNdisVersion, 20);
    EXPECT_EQ(filter->characteristics.majorDriverVersion, 1);
    // The harness unloads through this pointer, so every other test's teardown depends on it.
    EXPECT_EQ(driver_.DriverUnload, &FilterUnload);

    ASSERT_NE(Device(), nullptr);
    EXPECT_EQ(Device()->name, u"\\Device\\TavricLWF");
    EXPECT_EQ(Device()->link, u"\\DosDevices\\TavricLWF");
    const auto* extension = static_cast<const ControlDeviceExtension*>(rt::DeviceExtension(Device()));
    EXPECT_EQ(extension->signature, 0x46544452u);
    EXPECT_EQ(extension->filterDriverHandle, Globals().filterDriverHandle);

    // SetUp() cleared the registry, so the value can only come from this load.
    EXPECT_EQ(rt::ReadRegistryDword(kSystemProfileKey, kNetworkThrottlingIndex), 0xFFFFFFFFu);
    EXPECT_EQ(rt::RegisteredProviders(), 1u);
    EXPECT_NE(Globals().etwRegistrationHandle, 0u);

    const auto [status, lines] = Dump();
    EXPECT_EQ(status, STATUS_SUCCESS);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(TextOf(lines[0]), "Internal logger initialized. TavricLwf v0.0.26.0");
}

TEST_F(DriverEntryTest, ARefusedRegistryWriteIsLoggedAndTheDriverStarts) {
    rt::FailRegistryWrites(STATUS_ACCESS_DENIED);
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    EXPECT_FALSE(rt::ReadRegistryDword(kSystemProfileKey, kNetworkThrottlingIndex));
    const auto [status, lines] = Dump();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(TextOf(lines[1]), "Failed to set registry entry.");
}

// A failed start returns the registration's status and leaves nothing registered
// and nothing allocated.
TEST_F(DriverEntryTest, AFailedRegistrationLeavesNothingBehind) {
    constexpr NTSTATUS kRefused = 0xC0000035;
    // Each pass refuses one of the two registrations, so whatever the start had already set up by
    // then must be undone before it returns.
    for (const bool deviceFails : {false, true}) {
        SCOPED_TRACE(deviceFails ? "control device" : "filter driver");
        if (deviceFails)
            rt::FailNextDeviceRegistration(kRefused);
        else
            rt::FailNextFilterRegistration(kRefused);
        // The failed status leaves the harness's loaded_ false, so TearDown() does not unload a
        // driver that never started.
        EXPECT_EQ(Load(), kRefused);
        EXPECT_FALSE(rt::RegisteredFilterDriver());
        EXPECT_TRUE(rt::RegisteredDevices().empty());
        EXPECT_EQ(rt::RegisteredProviders(), 0u);
        EXPECT_EQ(rt::ActiveSoftwareTracing(), 0);
        // Counts blocks of every tag, the log ring's included.
        EXPECT_EQ(rt::PoolLedger::OutstandingBlocks(), 0u);
    }
    ASSERT_EQ(Load(), STATUS_SUCCESS) << "and the next start works";
}

TEST_F(DriverEntryTest, WithoutTheLogRingTheDriverRunsAndRefusesDumpAndClear) {
    // Fails the first allocation under the log's tag, which is the ring.
    rt::PoolLedger::FailAllocation(kTagLog, 1);
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    EXPECT_EQ(Globals().logRing, nullptr);
    EXPECT_EQ(Ioctl(0x00172000).status, STATUS_DEVICE_OFF_LINE);
    EXPECT_EQ(Dump().first, STATUS_DEVICE_OFF_LINE);
    // The refusal must come before the output file is created.
    EXPECT_FALSE(std::filesystem::exists(Path("dump.log")));
    const IoResult modes = Ioctl(0x001701A4, {}, 4);
    EXPECT_EQ(modes.status, STATUS_SUCCESS) << "requests are still served";
}

TEST_F(DriverEntryTest, UnloadFreesEverythingAndLogsNothingAfterTheRing) {
    // The session is opened before the driver registers its provider, so the check after Load()
    // shows that a waiting session enables the event at registration.
    rt::EnableTraceSession(kEventProviderGuid, 0, ~0ULL, 0);
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    EXPECT_TRUE(DroppedPacketsEventEnabled());
    Unload();
    EXPECT_EQ(rt::PoolLedger::OutstandingBlocks(), 0u);
    EXPECT_FALSE(rt::RegisteredFilterDriver());
    EXPECT_TRUE(rt::RegisteredDevices().empty());
    EXPECT_EQ(rt::RegisteredProviders(), 0u);
    EXPECT_EQ(Globals().etwRegistrationHandle, 0u);
    EXPECT_EQ(rt::ActiveSoftwareTracing(), 0);
    // The pointer must be cleared as well as the block freed, since the logging call below runs
    // after the unload.
    EXPECT_EQ(Globals().logRing, nullptr);
    LogMessage(0, nullptr, "after unload");  // dropped; the freed ring is never touched (ASan)
    // The trace session is still open here, so an empty event list shows that the unloaded
    // provider writes nothing, not that nobody listens.
    EtwWriteDroppedPackets(1, 2, 3, 4);
    EXPECT_TRUE(rt::WrittenEvents().empty());
    // The session is not undone by the harness, so it is closed here before another test runs in
    // the process.
    rt::DisableTraceSession(kEventProviderGuid);
}

}  // namespace
}  // namespace lwf::testing
