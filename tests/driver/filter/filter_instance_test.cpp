// Filter instances over a loop wire: which adapters get one, what a failed attach
// leaves, the adapter key, pause and restart with their log lines, the lookups and
// the requests over real instances, the receive handler before there are streams,
// and lookups racing attach and detach.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "driver/filter/control_codes.h"
#include "driver/filter/filter_instance.h"
#include "driver/wire/loop_wire.h"
#include "driver_harness.h"

namespace lwf::testing {
namespace {

using wire::Frame;
using wire::LoopWire;

constexpr std::array<uint8_t, 6> kMac{0x02, 0x54, 0x41, 0x56, 0x00, 0x01};
// The bytes of kMac read as one number, first byte highest: 02 54 41 56 00 01.
constexpr uint64_t kKey = 0x025441560001;

// The helpers below walk the driver's instance list without its lock and take no reference, so
// they may be used only while no other thread attaches or detaches.
class FilterInstanceTest : public DriverHarness {
protected:
    void SetUp() override {
        DriverHarness::SetUp();
        ASSERT_EQ(Load(), STATUS_SUCCESS);
    }
    // The default address is shared, so two adapters attached without one have the same key and
    // differ only by name and handle.
    rt::NdisFilterHandle Attach(const std::string& name, const std::array<uint8_t, 6>& mac = kMac) {
        rt::NdisFilterHandle module = nullptr;
        EXPECT_EQ(wire_.Attach(name, mac, rt::NdisMedium802_3, &module), STATUS_SUCCESS);
        return module;
    }
    FilterInstance* InstanceOf(rt::NdisFilterHandle module) {
        // The list is circular: the walk ends when it is back at the head, which is no instance
        // itself.
        for (rt::ListEntry* e = Globals().instanceList.next; e != &Globals().instanceList; e = e->next) {
            auto* instance = rt::ContainingRecord<FilterInstance>(e);
            // Compared by handle, because several instances can have the same adapter address.
            if (instance->filterHandle == module) return instance;
        }
        return nullptr;
    }
    size_t InstanceCount() {
        size_t n = 0;
        for (rt::ListEntry* e = Globals().instanceList.next; e != &Globals().instanceList; e = e->next) ++n;
        return n;
    }
    std::vector<std::string> LogTexts() {
        std::vector<std::string> texts;
        // The last text is the entry line of the dump that fetched the log.
        for (const auto& line : Dump().second) texts.push_back(TextOf(line));
        return texts;
    }

    LoopWire wire_;
};

TEST_F(FilterInstanceTest, OnlyAcceptedMediaGetAnInstanceAndAFailedAttachLeavesNothing) {
    struct Case {
        const char* what;
        uint32_t medium;
        NTSTATUS status;
    };
    // Media 0, 3 and 9 are accepted; the others are refused with an invalid parameter before
    // anything is kept.
    const Case media[] = {
        {"802.3", 0, STATUS_SUCCESS},
        {"WAN", 3, STATUS_SUCCESS},
        {"wireless WAN", 9, STATUS_SUCCESS},
        {"Token Ring", 1, STATUS_INVALID_PARAMETER},
        {"another medium", 6, STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : media) {
        SCOPED_TRACE(c.what);
        rt::NdisFilterHandle module = nullptr;
        EXPECT_EQ(wire_.Attach("a", kMac, c.medium, &module), c.status);
        if (c.status == STATUS_SUCCESS) {
            ASSERT_NE(InstanceOf(module), nullptr);
            EXPECT_EQ(InstanceOf(module)->state, FilterPaused) << "paused until NDIS restarts it";
            // Detached at once, so the zero counts below must hold for accepted and refused media
            // alike.
            rt::DetachModule(module);
        } else {
            EXPECT_EQ(module, nullptr);
        }
        EXPECT_EQ(InstanceCount(), 0u);
        EXPECT_EQ(rt::PoolLedger::Outstanding(kTagRecords).blocks, 0u);
        // Counted apart from the records, because an instance has a pool of its own under another
        // tag.
        EXPECT_EQ(rt::PoolLedger::Outstanding(kTagNblPool).blocks, 0u);
    }

    rt::FilterAttachParameters p;
    // Called directly to choose the context: the address of p stands for any pointer but the
    // driver object's.
    EXPECT_EQ(FilterAttach(nullptr, &p, &p), STATUS_INVALID_PARAMETER) << "a context that is not the driver object";

    struct Failure {
        const char* what;
        void (*inject)();
        NTSTATUS status;
    };
    // Each row makes one step of the attach fail. Whichever step it is, what the earlier ones made
    // must be gone afterwards, and the adapter must not be in the list.
    const Failure failures[] = {
        {"record", [] { rt::PoolLedger::FailAllocation(kTagRecords, 1); }, STATUS_INSUFFICIENT_RESOURCES},
        {"attributes", [] { rt::FailNextFilterAttributes(0xC0000001); }, 0xC0000001},
        {"net-buffer-list pool", [] { rt::PoolLedger::FailAllocation(kTagNblPool, 1); }, STATUS_UNSUCCESSFUL},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.what);
        // Set right before the attach, so the injected failure meets this attach and not an
        // earlier call.
        f.inject();
        rt::NdisFilterHandle module = nullptr;
        EXPECT_EQ(wire_.Attach("a", kMac, 0, &module), f.status);
        EXPECT_EQ(InstanceCount(), 0u);
        EXPECT_EQ(rt::PoolLedger::Outstanding(kTagRecords).blocks, 0u);
        EXPECT_EQ(rt::PoolLedger::Outstanding(kTagNblPool).blocks, 0u);
    }
}

TEST_F(FilterInstanceTest, AnInstanceKeepsItsAdapterAndItsKeyShowsInItsLines) {
    const rt::NdisFilterHandle module = Attach("veth-host");
    FilterInstance* instance = InstanceOf(module);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->adapterMacKey, kKey);
    EXPECT_EQ(AdapterMacKey(kMac.data(), 6), kKey);
    const uint8_t shortAddress[2] = {0xAB, 0xCD};
    // A shorter address is not padded to six bytes: AB CD gives 0xABCD.
    EXPECT_EQ(AdapterMacKey(shortAddress, 2), 0xABCDu);
    // The length counts bytes, so half of it is the number of characters: 18 bytes for the nine of
    // "veth-host". It is needed to cut the name, as a counted string need not end in a zero.
    EXPECT_EQ(std::u16string(instance->filterModuleName.buffer, instance->filterModuleName.length / 2), u"veth-host");
    EXPECT_EQ(instance->miniportName.length, 18u);
    EXPECT_EQ(instance->miniportIfIndex, 1u);

    // Drops the lines of load and attach, so the dump below starts at the "cleared" line.
    ClearLog();
    rt::RestartGeneralAttributes attributes{1514};
    EXPECT_EQ(rt::RestartModule(module, &attributes), STATUS_SUCCESS);
    EXPECT_EQ(instance->state, FilterRunning);
    EXPECT_EQ(attributes.lookaheadSize, 128u) << "the restart sets the lookahead it passes up";
    EXPECT_EQ(rt::PauseModule(module), STATUS_SUCCESS);
    EXPECT_EQ(instance->state, FilterPaused);
    const auto lines = Dump().second;
    ASSERT_EQ(lines.size(), 6u);
    // The key stands at offset 26 of the prefix: two characters, twelve hex digits and two more
    // make the 16 compared.
    EXPECT_EQ(lines[1].substr(26, 16), "-[025441560001]-");
    std::vector<std::string> texts;
    for (const auto& l : lines) texts.push_back(TextOf(l));
    const std::vector<std::string> expected = {
        "Internal logger cleared.", "===>FilterRestart:",         "<===FilterRestart: Status 0",
        "===>FilterPause",          "<===FilterPause:  Status 0", "===>IOCTL_DUMP_LOG_TO_FILE"};
    EXPECT_EQ(texts, expected);
}

TEST_F(FilterInstanceTest, LookupsFindTheNewestAndQueryAnswersForAPausedInstance) {
    const rt::NdisFilterHandle first = Attach("a");
    const rt::NdisFilterHandle second = Attach("b");
    FilterInstance* found = FindFilterInstanceByMac(kKey);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->filterHandle, second) << "two adapters with one MAC: the one attached last";
    // Each successful lookup takes a reference that the finder must give back, or the instance
    // would outlive its detach.
    DereferenceFilterInstance(found);
    // Neither instance was restarted after its attach, so this success is a paused one's.
    EXPECT_EQ(Ioctl(IOCTL_QUERY_ACTIVE_INTERFACE, Bytes64(kKey)).status, STATUS_SUCCESS);
    EXPECT_EQ(Ioctl(IOCTL_QUERY_ACTIVE_INTERFACE, Bytes64(kKey + 1)).status, STATUS_NO_SUCH_DEVICE);
    // With the newest gone, the same key must lead to the older instance.
    rt::DetachModule(second);
    found = FindFilterInstanceByMac(kKey);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->filterHandle, first);

    // A found instance outlives its detach until its finder lets it go.
    rt::DetachModule(first);
    EXPECT_EQ(Ioctl(IOCTL_QUERY_ACTIVE_INTERFACE, Bytes64(kKey)).status, STATUS_NO_SUCH_DEVICE);
    // The one block left is the detached instance, kept only by the reference in found; the last
    // dereference below frees it.
    EXPECT_EQ(rt::PoolLedger::Outstanding(kTagRecords).blocks, 1u);
    EXPECT_EQ(found->adapterMacKey, kKey);
    DereferenceFilterInstance(found);
    EXPECT_EQ(rt::PoolLedger::Outstanding(kTagRecords).blocks, 0u);
}

TEST_F(FilterInstanceTest, EnumListsTheModuleNamesNewestFirst) {
    Attach("va");
    Attach("vbx");
    // An entry is a two-byte length in bytes, low byte first, then the UTF-16 name without a
    // terminator: 2 + 6 for "vbx" and 2 + 4 for "va" make 14.
    const std::vector<uint8_t> both = {6, 0, 'v', 0, 'b', 0, 'x', 0, 4, 0, 'v', 0, 'a', 0};
    struct Case {
        size_t room;
        NTSTATUS status;
        std::vector<uint8_t> written;
    };
    // A room of 8 takes exactly the first entry. At 13 the second lacks one byte, so none of it is
    // written and the rest stays zero. From 14 on the call succeeds, and the size reported is 14
    // in every case.
    const Case cases[] = {
        {0, STATUS_BUFFER_TOO_SMALL, {}},
        {8, STATUS_BUFFER_TOO_SMALL, {6, 0, 'v', 0, 'b', 0, 'x', 0}},  // only the first entry fits
        {13, STATUS_BUFFER_TOO_SMALL, {6, 0, 'v', 0, 'b', 0, 'x', 0, 0, 0, 0, 0, 0}},
        {14, STATUS_SUCCESS, both},
        {20, STATUS_SUCCESS, both},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.room);
        const IoResult r = Ioctl(IOCTL_ENUM_FILTERS, {}, c.room);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.information, 14u) << "the bytes needed";
        // Compares only as many bytes as the case expects. The minimum keeps the range inside a
        // shorter output, which then fails by its size.
        EXPECT_EQ(
            std::vector<uint8_t>(r.output.begin(), r.output.begin() + std::min(r.output.size(), c.written.size())),
            c.written);
    }
}

TEST_F(FilterInstanceTest, RestartFilterRestartsOnlyTheNamedModule) {
    // Two different addresses, so the key in each log line tells which module wrote it.
    const rt::NdisFilterHandle va = Attach("va", {2, 0, 0, 0, 0, 0xA});
    const rt::NdisFilterHandle vbx = Attach("vbx", {2, 0, 0, 0, 0, 0xB});
    // Both run first, so a restart shows as a pause followed by a restart.
    rt::RestartModule(va);
    rt::RestartModule(vbx);
    ClearLog();
    // The names go without a terminator and must match whole: "vc" has the length of "va", and "v"
    // begins both names, yet neither restarts anything.
    EXPECT_EQ(Ioctl(IOCTL_RESTART_FILTER, Utf16Bytes("va", false)).status, STATUS_SUCCESS);
    EXPECT_EQ(Ioctl(IOCTL_RESTART_FILTER, Utf16Bytes("vc", false)).status, STATUS_SUCCESS) << "no such module";
    EXPECT_EQ(Ioctl(IOCTL_RESTART_FILTER, Utf16Bytes("v", false)).status, STATUS_SUCCESS) << "shorter than a name";
    EXPECT_EQ(InstanceOf(va)->state, FilterRunning);
    EXPECT_EQ(InstanceOf(vbx)->state, FilterRunning);
    std::vector<std::string> keys;
    // Joins the twelve key digits, which start at offset 28 after "-[", to the text. Lines that
    // belong to no adapter carry twelve zeros.
    for (const auto& line : Dump().second) keys.push_back(line.substr(28, 12) + TextOf(line));
    const std::vector<std::string> expected = {
        "000000000000Internal logger cleared.",    "02000000000a===>FilterPause",
        "02000000000a<===FilterPause:  Status 0",  "02000000000a===>FilterRestart:",
        "02000000000a<===FilterRestart: Status 0", "000000000000===>IOCTL_DUMP_LOG_TO_FILE"};
    EXPECT_EQ(keys, expected);
}

// Every frame gets its own size, 60 + i, and its own byte value i, so a lost, doubled or swapped
// frame makes the comparison fail.
std::vector<Frame> Frames(int n) {
    std::vector<Frame> frames;
    for (int i = 0; i < n; ++i) frames.push_back(Frame(60 + i, static_cast<uint8_t>(i)));
    return frames;
}

TEST_F(FilterInstanceTest, APausedInstanceReturnsEveryListAndIndicatesNothing) {
    // Never restarted, so it is still in the paused state the attach left it in.
    const rt::NdisFilterHandle module = Attach("a");
    ClearLog();
    wire_.Receive(module, Frames(3), false);
    EXPECT_TRUE(wire_.Indicated().empty());
    EXPECT_EQ(wire_.Returned(), Frames(3));
    // One flag value for each of the three lists.
    EXPECT_EQ(wire_.ReturnFlags(), (std::vector<uint32_t>(3, rt::NDIS_RETURN_FLAGS_DISPATCH_LEVEL)));
    wire_.Receive(module, Frames(2), true);
    // Still the three of the first call. Under the resources flag the lists stay the lender's, who
    // has them back when the call returns, so returning them too would give them back twice.
    EXPECT_EQ(wire_.Returned().size(), 3u) << "nothing lent under the resources flag is returned";
    EXPECT_EQ(wire_.Problems(), "");
    const auto texts = LogTexts();
    // Cleared, one line for each of the two receive calls, and the dump: the message comes once a
    // call, not once a frame.
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[1], "ReceiveNetBufferLists(): pFilter->State != FilterRunning.");
}

TEST_F(FilterInstanceTest, ARunningInstanceWithoutStreamsIndicatesTheChainAsItCame) {
    const rt::NdisFilterHandle module = Attach("a");
    rt::RestartModule(module);
    wire_.Receive(module, Frames(5), false, {10, 30});
    auto indicated = wire_.Indicated();
    ASSERT_EQ(indicated.size(), 1u) << "one indication of the whole chain";
    EXPECT_EQ(indicated[0].count, 5u);
    EXPECT_EQ(indicated[0].frames, Frames(5)) << "in order, every segment";
    // The lists must also find their way back through the filter to the wire that lent them.
    EXPECT_EQ(wire_.Returned(), Frames(5)) << "every list comes back once";
    wire_.Receive(module, Frames(2), true);
    indicated = wire_.Indicated();
    // The wire keeps its indications across calls, so the second one is at index 1.
    ASSERT_EQ(indicated.size(), 2u);
    // Masked, so other flags may be set; the resources flag must be passed on, or the receiver
    // above would keep lists it does not own.
    EXPECT_EQ(indicated[1].flags & rt::NDIS_RECEIVE_FLAGS_RESOURCES, rt::NDIS_RECEIVE_FLAGS_RESOURCES);
    EXPECT_EQ(wire_.Problems(), "");
}

TEST_F(FilterInstanceTest, UnloadDetachesEveryInstance) {
    Attach("a");
    // One instance is paused and one running, so the unload has to cope with both states.
    rt::RestartModule(Attach("b"));
    Unload();
    EXPECT_TRUE(rt::AttachedModules().empty());
    EXPECT_EQ(rt::PoolLedger::OutstandingBlocks(), 0u);
}

// Lookups on four threads while instances come and go: a found instance is never
// freed under its finder (ASan), and the lists' locks keep it whole (TSan).
TEST_F(FilterInstanceTest, QueriesRaceAttachAndDetach) {
    std::atomic<bool> stop{false};
    std::atomic<int> found{0};
    std::vector<std::thread> queries;
    for (int t = 0; t < 4; ++t)
        queries.emplace_back([&] {
            // A handle for each thread, so the queries share only the driver's state and not a
            // file object.
            rt::FileObject file({0, 0, 0});
            while (!stop) {
                if (Ioctl(IOCTL_QUERY_ACTIVE_INTERFACE, Bytes64(kKey), 0, &file).status == STATUS_SUCCESS) ++found;
                FilterInstance* instance = FindFilterInstanceByMac(kKey);
                if (instance) {
                    EXPECT_EQ(instance->adapterMacKey, kKey);
                    // This may be the last reference if the main thread has detached in between,
                    // so the instance can be freed here, on the finder's thread.
                    DereferenceFilterInstance(instance);
                }
            }
        });
    for (int i = 0; i < 200; ++i) {
        // Only the name alternates; the address is the default one, so the key the threads ask for
        // is present whenever an instance is attached.
        const rt::NdisFilterHandle module = Attach(i % 2 ? "a" : "b");
        rt::RestartModule(module);
        rt::DetachModule(module);
    }
    stop = true;
    // The threads must have ended before the counts: one could still hold a reference to a
    // detached instance, and InstanceCount() takes no lock.
    for (auto& q : queries) q.join();
    EXPECT_EQ(InstanceCount(), 0u);
    EXPECT_EQ(rt::PoolLedger::Outstanding(kTagRecords).blocks, 0u);
}

}  // namespace
}  // namespace lwf::testing
