// The registry of open modules and the typed readers, each as a table of the edge
// cases that the opening and closing paths and the SetInfo commands rely on.

#include "gentl/modules/device_registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "tests/gentl/modules/stored_error.h"
#include "gentl/modules/info_readers.h"

using namespace GenTL;
using tavric::testing::IsErrorLine;
using tavric::testing::StoredEntries;

namespace {

// Made-up handles. The tests only compare them by value, so distinct numbers are enough to show
// which registration a record holds.
void* H(uintptr_t v) { return reinterpret_cast<void*>(v); }

using Ids = std::vector<std::string>;

// One row runs act on an empty registry and then compares both ID listings element by element, so
// the expected IDs have to be written in listing order and not in the order of adding.
struct RegistryCase {
    const char* what;
    std::function<void(ProtectedDeviceRegistry&)> act;  // steps, with their own checks
    Ids interfaces;                                     // afterwards
    Ids devices;
};

// An ASSERT that fails inside act returns from that lambda only; the loop below still compares the
// final listings of the row and goes on to the next one.
TEST(ProtectedDeviceRegistry, EdgeCases) {
    const std::vector<RegistryCase> cases = {
        {"interface added twice keeps the first",
         [](ProtectedDeviceRegistry& r) {
             ASSERT_EQ(r.AddInterfaceEntry("aa", H(1)), 0);
             ASSERT_EQ(r.AddDeviceEntry("aa", "D1", H(11)), 0);
             // The second add brings another handle, H(2), so the lookup below can tell a refusal
             // from an overwrite. D1 was added in between to show that the refusal does not empty
             // the interface's device list either.
             EXPECT_EQ(r.AddInterfaceEntry("aa", H(2)), GC_ERR_RESOURCE_IN_USE);
             auto stored = StoredEntries();
             ASSERT_EQ(stored.size(), 1u);
             EXPECT_TRUE(IsErrorLine(stored[0].message, "ProtectedDeviceRegistry::AddInterfaceEntry",
                                     "interface ID=aa is already open"));
             auto e = r.FindInterfaceEntry("aa");
             EXPECT_EQ(e.handle, H(1));
             ASSERT_EQ(e.devices.size(), 1u);
             EXPECT_EQ(e.devices[0].id, "D1");
         },
         {"aa"},
         {"D1"}},
        {"device under an unregistered interface registers nothing",
         [](ProtectedDeviceRegistry& r) {
             EXPECT_EQ(r.AddDeviceEntry("zz", "D1", H(11)), GC_ERR_INVALID_ID);
             auto stored = StoredEntries();
             // One entry and not two: the line stored by the case before must have been replaced,
             // not added to.
             ASSERT_EQ(stored.size(), 1u);
             EXPECT_TRUE(IsErrorLine(stored[0].message, "ProtectedDeviceRegistry::AddDeviceEntry",
                                     "interface ID=zz not found in the registry of opened interfaces"));
             // The interface has to be checked before the device map is written, or D1 would be
             // found here although no interface lists it.
             EXPECT_EQ(r.FindDeviceEntry("D1").handle, nullptr);
         },
         {},
         {}},
        {"device listed under another interface is refused",
         [](ProtectedDeviceRegistry& r) {
             ASSERT_EQ(r.AddInterfaceEntry("aa", H(1)), 0);
             ASSERT_EQ(r.AddInterfaceEntry("bb", H(2)), 0);
             ASSERT_EQ(r.AddDeviceEntry("aa", "D1", H(11)), 0);
             // The duplicate check covers the other interfaces too: bb itself lists no D1, but aa
             // does. Both the handle in the device map and bb's empty list must come through the
             // refusal unchanged.
             EXPECT_EQ(r.AddDeviceEntry("bb", "D1", H(12)), GC_ERR_RESOURCE_IN_USE);
             auto stored = StoredEntries();
             ASSERT_EQ(stored.size(), 1u);
             EXPECT_TRUE(IsErrorLine(stored[0].message, "ProtectedDeviceRegistry::AddDeviceEntry",
                                     "device ID=D1 is already open"));
             EXPECT_EQ(r.FindDeviceEntry("D1").handle, H(11));
             EXPECT_TRUE(r.FindInterfaceEntry("bb").devices.empty());
         },
         {"aa", "bb"},
         {"D1"}},
        {"removing an interface leaves its devices, which may be added again elsewhere",
         [](ProtectedDeviceRegistry& r) {
             ASSERT_EQ(r.AddInterfaceEntry("aa", H(1)), 0);
             ASSERT_EQ(r.AddInterfaceEntry("bb", H(2)), 0);
             ASSERT_EQ(r.AddDeviceEntry("aa", "D1", H(11)), 0);
             // The removed record is returned with its device list, so a caller can still work on
             // the handle and the devices once the entry is gone.
             auto removed = r.RemoveInterfaceEntry("aa");
             EXPECT_EQ(removed.handle, H(1));
             EXPECT_EQ(removed.devices.size(), 1u);
             EXPECT_EQ(r.FindDeviceEntry("D1").handle, H(11));
             // Whether a device is in use is decided by the interfaces' lists, not by the device
             // map. D1 is still found with H(11), but aa was the only interface listing it, so
             // this add succeeds where the case above is refused.
             EXPECT_EQ(r.AddDeviceEntry("bb", "D1", H(12)), 0);
             EXPECT_EQ(r.FindDeviceEntry("D1").handle, H(12)) << "the device map's entry is overwritten";
         },
         {"bb"},
         {"D1"}},
        {"unregistered IDs give empty records and change nothing",
         [](ProtectedDeviceRegistry& r) {
             ASSERT_EQ(r.AddInterfaceEntry("aa", H(1)), 0);
             ASSERT_EQ(r.AddDeviceEntry("aa", "D1", H(11)), 0);
             // The marker is the only stored entry from here on; a lookup or removal that reported
             // an error would displace it.
             tavric::testing::StoreMarker();
             auto d = r.FindDeviceEntry("D2");
             EXPECT_EQ(d.handle, nullptr);
             EXPECT_TRUE(d.id.empty());
             d = r.RemoveDeviceEntry("D2");
             EXPECT_EQ(d.handle, nullptr);
             auto i = r.FindInterfaceEntry("AA");  // IDs compare exactly
             EXPECT_EQ(i.handle, nullptr);
             EXPECT_TRUE(i.devices.empty());
             EXPECT_EQ(r.RemoveInterfaceEntry("zz").handle, nullptr);
             EXPECT_EQ(StoredEntries()[0].message, "marker") << "Find and Remove never fail";
         },
         {"aa"},
         {"D1"}},
        {"removing a device takes it off its interface, later ones keep their order",
         [](ProtectedDeviceRegistry& r) {
             ASSERT_EQ(r.AddInterfaceEntry("aa", H(1)), 0);
             // Added as D3, D1, D2 so that the two orders differ after D1 is removed: the
             // interface's own list keeps the order of adding, D3 then D2, while the listing of
             // open devices is sorted, D2 then D3.
             for (auto [id, h] : {std::pair{"D3", 13}, std::pair{"D1", 11}, std::pair{"D2", 12}})
                 ASSERT_EQ(r.AddDeviceEntry("aa", id, H(h)), 0);
             auto removed = r.RemoveDeviceEntry("D1");
             EXPECT_EQ(removed.id, "D1");
             EXPECT_EQ(removed.handle, H(11));
             auto e = r.FindInterfaceEntry("aa");
             ASSERT_EQ(e.devices.size(), 2u);
             EXPECT_EQ(e.devices[0].id, "D3");
             EXPECT_EQ(e.devices[1].id, "D2");
         },
         {"aa"},
         {"D2", "D3"}},
        {"IDs are listed in byte-wise order, a prefix first",
         [](ProtectedDeviceRegistry& r) {
             // Upper case sorts first because B is 0x42 and a is 0x61; "a" precedes "a:1" as its
             // prefix. The four entries share one handle, which the registry accepts, since only
             // IDs must be unique.
             for (const char* id : {"b", "a:1", "a", "B"}) ASSERT_EQ(r.AddInterfaceEntry(id, H(1)), 0);
         },
         {"B", "a", "a:1", "b"},
         {}},
        {"empty registry", [](ProtectedDeviceRegistry&) {}, {}, {}},
    };
    for (const RegistryCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A local registry for each row, so no entry carries over into the next one.
        ProtectedDeviceRegistry r;
        c.act(r);
        EXPECT_EQ(r.GetOpenInterfaceIDs(), c.interfaces);
        EXPECT_EQ(r.GetOpenDeviceIDs(), c.devices);
    }
}

// The lookup and the insertion have to be one step under the registry's lock; otherwise two
// threads could both find the ID missing and both be told that they added it.
TEST(ProtectedDeviceRegistry, EightThreadsAddingOneInterfaceRegisterItOnce) {
    ProtectedDeviceRegistry r;
    std::vector<std::thread> threads;
    // The initial 1 is neither success nor the expected refusal, so a slot that was never written
    // fails the check below. Each thread writes its own element, which needs no lock.
    std::vector<GC_ERROR> results(8, 1);
    // The index is captured by value because the loop changes it while the threads run. The handle
    // differs per thread, 100 to 107, to identify the winner.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { results[i] = r.AddInterfaceEntry("0a1b2c3d4e5f", H(100 + i)); });
    for (auto& t : threads) t.join();
    int added = 0;
    void* winner = nullptr;
    for (int i = 0; i < 8; ++i) {
        if (results[i] == 0) {
            ++added;
            winner = H(100 + i);
        } else {
            EXPECT_EQ(results[i], GC_ERR_RESOURCE_IN_USE);
        }
    }
    EXPECT_EQ(added, 1);
    EXPECT_EQ(r.GetOpenInterfaceIDs(), Ids{"0a1b2c3d4e5f"});
    // The stored handle must be the one of the thread that was told 0: if thread 3 won, this is
    // H(103).
    EXPECT_EQ(r.FindInterfaceEntry("0a1b2c3d4e5f").handle, winner);
}

// The rows share the five variables below and run in order, so a row may expect what an earlier
// one left: the last row expects 2 in b8, the byte read by the second.
TEST(InfoReaders, EdgeCases) {
    uint32_t u32 = 0xAAAAAAAA;
    int64_t i64 = 0x5555;
    uint64_t u64 = 0x7777;
    double f64 = 0.5;
    uint8_t b8 = 0x33;
    // Compares values bit by bit through their bytes, which for a double avoids any rounding. The
    // argument may be at most 8 bytes long, the size of out.
    auto asU64 = [](const auto& v) {
        uint64_t out = 0;
        std::memcpy(&out, &v, sizeof v);
        return out;
    };
    const std::vector<uint8_t> value64 = {5, 0, 0, 0, 1, 0, 0, 0};  // 2^32 + 5
    const double one = 1.0;
    std::vector<uint8_t> oneBytes(8);
    std::memcpy(oneBytes.data(), &one, 8);
    // The read function fixes the type code and the destination, and value fetches that
    // destination afterwards. The size is kept apart from the bytes so that a row can claim less
    // than the buffer holds, or 8 bytes with no buffer at all.
    struct Row {
        const char* what;
        std::function<GC_ERROR(const void*, uint64_t)> read;
        std::function<uint64_t()> value;
        std::vector<uint8_t> bytes;
        uint64_t size;
        GC_ERROR rc;
        uint64_t expected;
    };
    // Refused rows stand before the successful row for the same variable, so they can expect its
    // starting value. A null buffer with the wrong type gives the parameter error, which shows
    // that the type is judged before the buffer.
    const std::vector<Row> rows = {
        {"uint32 takes the low 32 bits of a longer buffer",
         [&](const void* b, uint64_t s) { return GetInfoValueUInt32(INFO_DATATYPE_UINT32, b, s, &u32); },
         [&] { return uint64_t{u32}; }, value64, 8, 0, 5},
        {"bool8 copies the first byte as given",
         [&](const void* b, uint64_t s) { return GetInfoValueBool8(INFO_DATATYPE_BOOL8, b, s, &b8); },
         [&] { return uint64_t{b8}; },
         {2, 9, 9, 9, 9, 9, 9, 9},
         8,
         0,
         2},
        {"int64 with the UINT64 type",
         [&](const void* b, uint64_t s) { return GetInfoValueInt64(INFO_DATATYPE_UINT64, b, s, &i64); },
         [&] { return asU64(i64); }, value64, 8, GC_ERR_INVALID_PARAMETER, 0x5555},
        {"int64", [&](const void* b, uint64_t s) { return GetInfoValueInt64(INFO_DATATYPE_INT64, b, s, &i64); },
         [&] { return asU64(i64); }, value64, 8, 0, 0x100000005},
        {"uint64 with 7 bytes",
         [&](const void* b, uint64_t s) { return GetInfoValueUInt64(INFO_DATATYPE_UINT64, b, s, &u64); },
         [&] { return u64; }, value64, 7, GC_ERR_INVALID_BUFFER, 0x7777},
        {"float64 with size 4",
         [&](const void* b, uint64_t s) { return GetInfoValueFloat64(INFO_DATATYPE_FLOAT64, b, s, &f64); },
         [&] { return asU64(f64); }, oneBytes, 4, GC_ERR_INVALID_BUFFER, asU64(0.5)},
        {"float64 with a null buffer",
         [&](const void* b, uint64_t s) { return GetInfoValueFloat64(INFO_DATATYPE_FLOAT64, b, s, &f64); },
         [&] { return asU64(f64); },
         {},
         8,
         GC_ERR_INVALID_BUFFER,
         asU64(0.5)},
        {"float64 with a null buffer and the UINT32 type",
         [&](const void* b, uint64_t s) { return GetInfoValueFloat64(INFO_DATATYPE_UINT32, b, s, &f64); },
         [&] { return asU64(f64); },
         {},
         8,
         GC_ERR_INVALID_PARAMETER,
         asU64(0.5)},
        {"float64", [&](const void* b, uint64_t s) { return GetInfoValueFloat64(INFO_DATATYPE_FLOAT64, b, s, &f64); },
         [&] { return asU64(f64); }, oneBytes, 8, 0, asU64(1.0)},
        {"bool8 with size 0",
         [&](const void* b, uint64_t s) { return GetInfoValueBool8(INFO_DATATYPE_BOOL8, b, s, &b8); },
         [&] { return uint64_t{b8}; },
         {1},
         0,
         GC_ERR_INVALID_BUFFER,
         2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        tavric::testing::StoreMarker();
        EXPECT_EQ(r.read(r.bytes.empty() ? nullptr : r.bytes.data(), r.size), r.rc);
        // Checked for refused reads as well: they must leave the destination as it was.
        EXPECT_EQ(r.value(), r.expected);
        auto stored = StoredEntries();
        ASSERT_EQ(stored.size(), 1u);
        if (r.rc == 0) {
            EXPECT_EQ(stored[0].message, "marker");
        } else {
            EXPECT_EQ(stored[0].code, r.rc);
            EXPECT_EQ(stored[0].message, ErrorCodeToText(r.rc)) << "the bare error, no text of its own";
        }
    }
}

}  // namespace
