// The control-protocol layer object: settings at construction, retry count,
// connection state and time-out accounting of device handles, the guarded
// interface list.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "gentl/api/error_cache.h"
#include "gentl/gvcp/hal_gev.h"
#include "netns/netns_pair.h"
#include "support/scoped_work_dir.h"

namespace GenTL {
namespace {

namespace fs = std::filesystem;
using tavric::platform::HostAdapter;

// Runs the test body in a fresh working directory holding the given settings file.
class InWorkingDirectory {
public:
    // dir_ is built before this body runs, so the relative file name lands in the fresh directory.
    // Null settings leave that directory without a file, which is how the tests get the defaults.
    explicit InWorkingDirectory(const char* settings) {
        if (settings) tavric::testing::WriteFile("TavricGentl.cfg", settings);
    }

private:
    tavric::testing::ScopedWorkDir dir_;
};

// Stands in for the host's adapter list in tests that do not list interfaces. Returning 0 reports
// success with an empty list.
uint32_t NoAdapters(std::vector<HostAdapter>* a) {
    a->clear();
    return 0;
}

TEST(HALGevSettings, ConstructorReadsTheFileInTheWorkingDirectory) {
    // Key names match in any case, and a number without a unit counts as milliseconds: 20000 is
    // cut to 10000 and still marks the time-out as fixed. A time-out of 0 is ignored, leaving 200
    // and not fixed, while -1 retries end at the bound of 100.
    const struct {
        const char* file;  // null: no file
        uint64_t retries;
        int32_t timeoutMs;
        bool fixed;
    } cases[] = {
        {nullptr, 3, 200, false},
        {"gvcp.maxRetries 5\ngvcp.timeout 300ms\n", 5, 300, true},
        {"GVCP.TIMEOUT 20000\n", 3, 10000, true},
        {"gvcp.timeout 0\ngvcp.maxRetries -1\n", 100, 200, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "(no file)");
        // Must come before hal, whose constructor reads the settings from the current directory.
        InWorkingDirectory cwd(c.file);
        HALGev hal(NoAdapters);
        // No row expects 0, so an output that was not written fails the comparison below.
        uint64_t retries = 0;
        EXPECT_EQ(hal.GetMaxRetries(retries), 0);
        EXPECT_EQ(retries, c.retries);
        EXPECT_EQ(hal.TimeoutMs(), c.timeoutMs);
        EXPECT_EQ(hal.TimeoutFixed(), c.fixed);
    }
}

TEST(HALGevRetries, SetMaxRetriesIsUnboundedAndShared) {
    InWorkingDirectory cwd(nullptr);
    // Both objects exist before the count is set, so the 3 read from b at the end shows that the
    // count belongs to one object.
    HALGev a(NoAdapters), b(NoAdapters);
    EXPECT_EQ(a.SetMaxRetries(500), 0);
    uint64_t n = 0;
    a.GetMaxRetries(n);
    EXPECT_EQ(n, 500u);  // the bound of 100 applies to the settings file only
    b.GetMaxRetries(n);
    EXPECT_EQ(n, 3u);
}

TEST(DeviceHandleState, ConsecutiveTimeOutsClearConnectedAtTheLimit) {
    DeviceHandle d;
    d.SetTimeoutLimit(4);
    d.SetConnected(true);
    // With a limit of 4, three time-outs are one short. After the reset three more make six in
    // total but only three in a row, so the handle stays connected until the next one brings the
    // count to 4.
    for (int i = 0; i < 3; ++i) d.CountTimeout();
    EXPECT_TRUE(d.GetConnected());
    d.ResetTimeoutCount();  // a received datagram restarts the count
    for (int i = 0; i < 3; ++i) d.CountTimeout();
    EXPECT_TRUE(d.GetConnected());
    d.CountTimeout();
    EXPECT_FALSE(d.GetConnected());
    EXPECT_EQ(d.TimeoutCount(), 4u);
}

TEST(DeviceHandleState, ConnectionQueriesOfTheLayer) {
    InWorkingDirectory cwd(nullptr);
    ErrorCache::Destroy();
    HALGev hal(NoAdapters);
    DeviceHandle d;
    // Counted beforehand so that a reset inside SetConnected would show up as 0 in the check
    // below.
    d.CountTimeout();
    bool connected = true;
    EXPECT_EQ(hal.SetConnected(&d, false), 0);
    EXPECT_EQ(hal.IsConnected(&d, connected), 0);
    EXPECT_FALSE(connected);
    EXPECT_EQ(d.TimeoutCount(), 1u);  // SetConnected leaves the count alone

    EXPECT_EQ(hal.IsConnected(static_cast<DeviceHandle*>(nullptr), connected), GC_ERR_INVALID_HANDLE);
    Error e;
    ErrorCache::GetInstance()->PeekError(e);
    EXPECT_NE(e.GetMessage().find("GenTL::HALGev::IsConnected():"), std::string::npos);
    EXPECT_NE(e.GetMessage().find(": failed to cast phDevice to DeviceHandle*"), std::string::npos);

    // The earlier query left false here. Setting true again makes any write of false by the
    // failing call visible.
    connected = true;
    AdapterHandle a;
    EXPECT_EQ(hal.IsConnected(&a, "CAM1", connected), GC_ERR_NOT_AVAILABLE);
    EXPECT_TRUE(connected);  // output untouched
    ErrorCache::GetInstance()->PeekError(e);
    EXPECT_NE(e.GetMessage().find("connection status for device with ID==CAM1 is not available"), std::string::npos);
    ErrorCache::Destroy();
}

// GetInterfaces rebuilds the list while other threads open interfaces from it; run
// under ThreadSanitizer this shows the list is guarded.
TEST(HALGevInterfaces, ListRebuildsWhileOthersOpen) {
    std::string why;
    // Opening interfaces needs the loopback addresses listed below. Where a private network
    // namespace cannot be set up, the test is skipped, not failed.
    if (!tavric::testing::EnterPrivateNetns(&why)) GTEST_SKIP() << why;
    InWorkingDirectory cwd(nullptr);
    auto adapters = [](std::vector<HostAdapter>* out) -> uint32_t {
        HostAdapter lo;
        lo.name = "lo";
        lo.up = true;
        lo.hardwareAddress = {0, 0, 0, 0, 0, 0};
        // Two addresses under one all-zero hardware address give two IDs, the plain one and the
        // one ending in :1, so the loop below can switch between two entries of the list.
        lo.ipv4 = {{htonl(0x7F000001), htonl(0xFF000000)}, {htonl(0x7F000002), htonl(0xFF000000)}};
        *out = {lo};
        return 0;
    };
    HALGev hal(adapters);
    std::vector<std::string> ids;
    ASSERT_EQ(hal.GetInterfaces(ids), 0);
    ASSERT_EQ(ids, (std::vector<std::string>{"000000000000", "000000000000:1"}));

    std::atomic<bool> stop{false};
    // Captures hal and stop by reference, so it has to be joined before either goes out of scope.
    // It ends after 200 rebuilds or as soon as stop is set, whichever comes first.
    std::thread rebuilder([&] {
        for (int i = 0; i < 200 && !stop; ++i) {
            std::vector<std::string> again;
            hal.GetInterfaces(again);
        }
    });
    int opened = 0;
    for (int i = 0; i < 100; ++i) {
        AdapterHandle* h = nullptr;
        // Both IDs must be found at every moment. If a rebuild exposed a cleared or half-filled
        // list, an open would miss its ID and the total would fall below 100.
        if (hal.OpenInterface(i % 2 ? "000000000000:1" : "000000000000", &h) == 0) {
            ++opened;
            hal.CloseInterface(h);
        }
    }
    stop = true;
    rebuilder.join();
    EXPECT_EQ(opened, 100);
}

}  // namespace
}  // namespace GenTL
