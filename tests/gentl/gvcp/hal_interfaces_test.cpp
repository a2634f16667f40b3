// Host interfaces: IDs from an injected adapter list, the adapter lookups and their
// error names, opening and closing interfaces, and the real list of this host.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <set>

#include "gentl/api/error_cache.h"
#include "gentl/gvcp/adapter_lookup.h"
#include "gentl/gvcp/hal_gev.h"
#include "log_capture.h"

namespace GenTL {
namespace {

using tavric::platform::HostAdapter;

HostAdapter Adapter(const char* name, std::vector<uint8_t> mac, std::vector<std::pair<uint32_t, uint32_t>> v4,
                    bool up = true) {
    HostAdapter a;
    a.name = name;
    a.hardwareAddress = std::move(mac);
    a.up = up;
    for (auto [ip, mask] : v4) a.ipv4.push_back({htonl(ip), htonl(mask)});
    return a;
}

const std::vector<uint8_t> kMacA = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
// The leading zero byte checks that IDs keep all twelve digits: the text is 001c2a010203, not
// 1c2a010203.
const std::vector<uint8_t> kMacB = {0x00, 0x1C, 0x2A, 0x01, 0x02, 0x03};

// Peeks, so the error stays stored for further checks. An error of size 0 becomes an empty string,
// which callers can search without a special case.
std::string StoredMessage() {
    Error e{Error::EmptyTag{}};
    ErrorCache::GetInstance()->PeekError(e);
    return e.GetSize() ? e.GetMessage() : "";
}

class HostInterfaces : public ::testing::Test {
protected:
    // Cleared before and after each test, so that a message found by StoredMessage was left by the
    // test itself.
    void SetUp() override { ErrorCache::Destroy(); }
    void TearDown() override { ErrorCache::Destroy(); }
};

TEST_F(HostInterfaces, IdsFollowTheAdaptersAndTheirAddresses) {
    // The first address of a hardware address gets the bare ID and later ones get :1, :2 and so
    // on. A missing hardware address counts as twelve zeros, and the numbering goes by that text,
    // not by adapter: tun0 and tun1 share it and become 000000000000 and 000000000000:1.
    const struct {
        const char* what;
        std::vector<HostAdapter> adapters;
        std::vector<std::string> ids;
    } cases[] = {
        {"one adapter, three addresses",
         {Adapter("eth0", kMacA, {{0x0A000005, 0xFF000000}, {0x0A000006, 0xFF000000}, {0x0A000007, 0xFF000000}})},
         {"0a1b2c3d4e5f", "0a1b2c3d4e5f:1", "0a1b2c3d4e5f:2"}},
        {"two adapters, one address each",
         {Adapter("eth0", kMacA, {{0x0A000005, 0xFF000000}}), Adapter("eth1", kMacB, {{0xC0A80114, 0xFFFFFF00}})},
         {"0a1b2c3d4e5f", "001c2a010203"}},
        {"loopback is listed",
         {Adapter("lo", {0, 0, 0, 0, 0, 0}, {{0x7F000001, 0xFF000000}}),
          Adapter("eth0", kMacA, {{0x0A000005, 0xFF000000}})},
         {"000000000000", "0a1b2c3d4e5f"}},
        {"an adapter without hardware address gets no empty ID",
         {Adapter("tun0", {}, {{0x0A080001, 0xFFFFFF00}}), Adapter("tun1", {}, {{0x0A090001, 0xFFFFFF00}})},
         {"000000000000", "000000000000:1"}},
        {"adapters that are down are left out",
         {Adapter("eth0", kMacA, {{0x0A000005, 0xFF000000}}, false),
          Adapter("eth1", kMacB, {{0xC0A80114, 0xFFFFFF00}})},
         {"001c2a010203"}},
        {"no adapters", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Copied so that the lambda owns the list it hands out each time hal asks for the
        // adapters.
        auto list = c.adapters;
        HALGev hal([list](std::vector<HostAdapter>* out) -> uint32_t {
            *out = list;
            return 0;
        });
        // The entry already present shows that GetInterfaces adds to the caller's vector without
        // clearing it.
        std::vector<std::string> ids = {"kept"};
        ASSERT_EQ(hal.GetInterfaces(ids), 0);
        std::vector<std::string> expected = {"kept"};
        expected.insert(expected.end(), c.ids.begin(), c.ids.end());
        EXPECT_EQ(ids, expected);  // appended to
        for (const auto& id : ids) EXPECT_FALSE(id.empty());
    }
}

TEST(InterfaceIds, MakeAndFindFollowTheNumbering) {
    // An empty last ID means that the hardware address has not been used yet, so the bare form
    // comes out. The step from :9 to :10 shows that the suffix is counted as a number, not as a
    // single digit.
    const struct {
        const char* last;
        const char* expected;
    } cases[] = {
        {"", "0a1b2c3d4e5f"},
        {"0a1b2c3d4e5f", "0a1b2c3d4e5f:1"},
        {"0a1b2c3d4e5f:1", "0a1b2c3d4e5f:2"},
        {"0a1b2c3d4e5f:9", "0a1b2c3d4e5f:10"},
    };
    for (const auto& c : cases) EXPECT_EQ(MakeInterfaceId(c.last, "0a1b2c3d4e5f"), c.expected) << c.last;

    // An entry of another adapter lies between the two of the same hardware address, so the search
    // has to go past it and return the later match, :1. From that MakeInterfaceId would go on to
    // :2.
    std::vector<InterfaceEntry> list = {{{}, "0a1b2c3d4e5f", 0}, {{}, "001c2a010203", 0}, {{}, "0a1b2c3d4e5f:1", 0}};
    EXPECT_EQ(FindLastInterfaceId(list, "0a1b2c3d4e5f"), "0a1b2c3d4e5f:1");
    EXPECT_EQ(FindLastInterfaceId(list, "ffffffffffff"), "");
    const uint8_t bytes[] = {0x0A, 0xFF, 0x00};
    EXPECT_EQ(BytesToHexString(bytes, 3), "0aff00");
}

TEST(AdapterErrors, NamesAndCodes) {
    // A number without a known name is given as its decimal text, as with 1234. Error 111 maps to
    // GC_ERR_ERROR here, while AdapterLookup reports it as GC_ERR_BUFFER_TOO_SMALL, as a later
    // test checks.
    const struct {
        uint32_t error;
        const char* name;
        GC_ERROR code;
    } cases[] = {
        {111, "ERROR_BUFFER_OVERFLOW", GC_ERR_ERROR},
        {13, "ERROR_INVALID_DATA", GC_ERR_ERROR},
        {87, "ERROR_INVALID_PARAMETER", GC_ERR_INVALID_PARAMETER},
        {232, "ERROR_NO_DATA", GC_ERR_NO_DATA},
        {50, "ERROR_NOT_SUPPORTED", GC_ERR_ERROR},
        {1234, "1234", GC_ERR_ERROR},
    };
    for (const auto& c : cases) {
        std::string name;
        GC_ERROR code = GC_ERR_ERROR;
        GetAdapterErrorName(c.error, name, code);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(code, c.code) << c.error;
    }
}

TEST_F(HostInterfaces, LookupsAnswerFromTheCarryingAdapter) {
    // The two addresses of eth0 have different masks, so a lookup that took the adapter's first
    // mask would fail for 172.16.0.1.
    const auto list =
        std::vector<HostAdapter>{Adapter("eth0", kMacA, {{0x0A000005, 0xFF000000}, {0xAC100001, 0xFFFF0000}}),
                                 Adapter("eth1", kMacB, {{0xC0A80114, 0xFFFFFF00}})};
    AdapterLookup lookup([list](std::vector<HostAdapter>* out) -> uint32_t {
        *out = list;
        return 0;
    });
    uint64_t mask = 0, key = 0;
    std::string mac;
    EXPECT_EQ(lookup.GetSubnetMaskAddr("192.168.1.20", mask), 0);
    // The mask comes back in host order although the list holds it in network order: 0xFFFFFF00 is
    // 255.255.255.0.
    EXPECT_EQ(mask, 0xFFFFFF00u);
    EXPECT_EQ(lookup.GetMacAddress("192.168.1.20", mac), 0);
    EXPECT_EQ(mac, "001c2a010203");
    // The type of the output picks the overload. The integer form packs the six bytes with the
    // first one highest, so 00 1C 2A 01 02 03 becomes 0x001C2A010203.
    EXPECT_EQ(lookup.GetMacAddress("192.168.1.20", key), 0);
    EXPECT_EQ(key, 0x001C2A010203u);
    // The second address of an adapter finds it too, with its own mask.
    EXPECT_EQ(lookup.GetSubnetMaskAddr("172.16.0.1", mask), 0);
    EXPECT_EQ(mask, 0xFFFF0000u);
    EXPECT_EQ(lookup.GetMacAddress("172.16.0.1", mac), 0);
    EXPECT_EQ(mac, "0a1b2c3d4e5f");

    // Unknown address: -1015 with each lookup's text; outputs untouched.
    const struct {
        // The calls write to the same mask, mac and key as the hits above, so the values left
        // there serve to detect a write on a miss.
        std::function<GC_ERROR()> call;
        const char* text;
    } misses[] = {
        {[&] { return lookup.GetSubnetMaskAddr("10.9.9.9", mask); }, "failed to find subnet mask for 10.9.9.9"},
        {[&] { return lookup.GetMacAddress("10.9.9.9", mac); }, "failed to find MAC address for 10.9.9.9"},
        {[&] { return lookup.GetMacAddress("10.9.9.9", key); }, "failed to get MAC address for 10.9.9.9"},
    };
    for (const auto& m : misses) {
        EXPECT_EQ(m.call(), GC_ERR_INVALID_ADDRESS);
        const std::string stored = StoredMessage();
        EXPECT_NE(stored.find(m.text), std::string::npos) << stored;
    }
    EXPECT_EQ(mask, 0xFFFF0000u);
    EXPECT_EQ(mac, "0a1b2c3d4e5f");
    EXPECT_EQ(key, 0x001C2A010203u);
}

TEST_F(HostInterfaces, AdapterListErrorsAreNamed) {
    // Only the first row spells out the tuple type. The element type of the list is deduced from
    // it, and the rows in bare braces convert to it.
    for (auto [error, code, name] :
         {std::tuple<uint32_t, GC_ERROR, const char*>{87, GC_ERR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER"},
          {1234, GC_ERR_ERROR, "1234"},
          {111, GC_ERR_BUFFER_TOO_SMALL, "ERROR_BUFFER_OVERFLOW"}}) {
        AdapterLookup lookup([error](std::vector<HostAdapter>*) -> uint32_t { return error; });
        // An arbitrary value that must survive the failed lookup.
        uint64_t mask = 7;
        EXPECT_EQ(lookup.GetSubnetMaskAddr("10.0.0.5", mask), code);
        EXPECT_NE(StoredMessage().find(std::string("GetAdaptersInfo() function returned with ") + name),
                  std::string::npos)
            << StoredMessage();
        EXPECT_EQ(mask, 7u);
    }
}

TEST_F(HostInterfaces, FailedListKeepsThePreviousInterfaces) {
    // Captured by reference, so the same hal first gets a good list and then, once the flag is
    // set, error 31.
    bool fail = false;
    HALGev hal([&fail](std::vector<HostAdapter>* out) -> uint32_t {
        if (fail) return 31;
        *out = {Adapter("eth0", kMacA, {{0x0A000005, 0xFF000000}})};
        return 0;
    });
    std::vector<std::string> ids;
    ASSERT_EQ(hal.GetInterfaces(ids), 0);
    fail = true;
    ids.clear();
    EXPECT_EQ(hal.GetInterfaces(ids), GC_ERR_NO_DATA);
    EXPECT_TRUE(ids.empty());
    // The failed call added nothing to ids, yet the layer still holds the entry from the first
    // call. The stored list is replaced only when the adapters could be read.
    ASSERT_EQ(hal.Interfaces().size(), 1u);
    EXPECT_EQ(hal.Interfaces()[0].id, "0a1b2c3d4e5f");
}

TEST_F(HostInterfaces, OpenUnknownAndCloseNull) {
    HALGev hal([](std::vector<HostAdapter>* out) -> uint32_t {
        *out = {Adapter("eth0", kMacA, {{0x0A000005, 0xFF000000}})};
        return 0;
    });
    std::vector<std::string> ids;
    // Fills the stored list that OpenInterface searches, so the ID ending in :7 is missed in a
    // list that does hold its bare form.
    hal.GetInterfaces(ids);
    tavric::testing::LogCapture log;
    // A marker that is compared but not dereferenced. Starting from null would not show whether
    // the failed open had cleared the output.
    AdapterHandle* h = reinterpret_cast<AdapterHandle*>(0x1);
    EXPECT_EQ(hal.OpenInterface("0a1b2c3d4e5f:7", &h), GC_ERR_INVALID_ID);
    EXPECT_EQ(h, reinterpret_cast<AdapterHandle*>(0x1));
    const std::string m = StoredMessage();
    // rfind with position 0 matches only at the start, so this tests for a prefix.
    EXPECT_EQ(m.rfind("GenTL::HALGev::OpenInterface():", 0), 0u) << m;
    EXPECT_NE(m.find(": interface ID=0a1b2c3d4e5f:7 not found in the list of interfaces"), std::string::npos) << m;
    EXPECT_TRUE(log.Contains(hal_log::Level::kError,
                             "GenTL::HALGev::OpenInterface interface ID=0a1b2c3d4e5f:7 not found in the list of "
                             "interfaces: -1007"));
    EXPECT_EQ(hal.CloseInterface(nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_NE(StoredMessage().find("failed to cast hInterface to AdapterHandle*"), std::string::npos);
    EXPECT_EQ(hal.OpenInterface("0a1b2c3d4e5f", nullptr), GC_ERR_INVALID_PARAMETER);
}

// On this host the default list names every IPv4 address of every adapter that is
// up. Only reads the system's list; nothing is sent.
TEST_F(HostInterfaces, ThisHostListsEveryUpIpv4Address) {
    // A multiset, because the same address may be configured on two interfaces and must then be
    // listed twice.
    std::multiset<uint32_t> expected;
    ifaddrs* list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    // getifaddrs gives one node per address, and ifa_addr may be null for an interface without
    // one. The values stay in network order, as in addressNbo, so both sets compare directly.
    for (ifaddrs* a = list; a; a = a->ifa_next)
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET && (a->ifa_flags & IFF_UP))
            expected.insert(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
    freeifaddrs(list);

    // Without an injected function the layer reads the adapters of the system.
    HALGev hal;
    std::vector<std::string> ids;
    ASSERT_EQ(hal.GetInterfaces(ids), 0);
    std::multiset<uint32_t> got;
    for (const auto& e : hal.Interfaces()) got.insert(e.address.addressNbo);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(ids.size(), expected.size());
    // A set drops repeats, so equal sizes mean that no ID occurs twice.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size()) << "IDs are unique";
    for (const auto& e : hal.Interfaces()) {
        if (e.address.addressNbo == htonl(INADDR_LOOPBACK)) {
            EXPECT_EQ(e.id, "000000000000");
        }
    }
}

}  // namespace
}  // namespace GenTL
