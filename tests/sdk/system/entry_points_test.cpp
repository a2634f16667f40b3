// Where a program enters the SDK: opening and closing the system over the scripted
// producer, failures that leave the producer closed, and the buffer estimate.
#include <gtest/gtest.h>

#include <GCBase/GCException.h>
#include <Pellix/Pellix.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "sdk/image/SdkInitialized.h"
#include "sdk/system/AvailableMemory.h"
#include "tests/sdk/support/fake_producer.h"
#include "tests/support/scoped_work_dir.h"
#include "tests/sdk/support/outcome.h"

namespace {

using tavric::testing::Outcome;
using namespace GenTL;
using tavric::testing::FakeProducer;

// Puts two interfaces into the scripted producer before each test, while opening and closing the
// system is left to the tests themselves. They call the public entry points and then ask the
// producer what is left: live handles, whether the library is initialised, which functions were
// called.
class EntryPoints : public ::testing::Test {
protected:
    void SetUp() override {
        fake_.AddInterface("eth0", 0x02AB0C0D0E0F, 0xC0A80001, 0xFFFFFF00);
        fake_.AddInterface("eth1", 0x02AB0C0D0E10, 0xC0A80101, 0xFFFFFF00);
    }
    tavric::testing::ScopedWorkDir dir_;  // no log configuration: logging off
    FakeProducer fake_;
};

TEST_F(EntryPoints, OpenCloseOpen) {
    Pellix::ISystem* system = Pellix::OpenSystem();
    ASSERT_NE(system, nullptr);
    EXPECT_TRUE(Pellix::IsSdkInitialized());
    Pellix::CloseSystem(system);
    EXPECT_FALSE(Pellix::IsSdkInitialized());
    EXPECT_FALSE(fake_.IsInitialized());
    EXPECT_EQ(fake_.LiveHandles(), 0u);
    // A second round shows that the close really released the library; a leftover initialisation
    // would make this open fail as in the next test.
    system = Pellix::OpenSystem();
    EXPECT_NE(system->GetTLSystemNodeMap(), nullptr);
    Pellix::CloseSystem(system);
}

TEST_F(EntryPoints, ASecondOpenFailsAndTheFirstSystemWorksOn) {
    Pellix::ISystem* system = Pellix::OpenSystem();
    // Should the second open succeed, the outcome would be "ok" and the comparison below would
    // fail.
    const std::string second = Outcome([] { Pellix::OpenSystem(); });
    const std::string head =
        "RuntimeException|RuntimeException (GenTL::GC_ERR_RESOURCE_IN_USE): Library already initialized (must "
        "initialize only once) (Pellix, Pellix::OpenSystem; GenTL::GCInitLib); Error Stack:\n  -1004 "
        "GenTL::GC_ERR_RESOURCE_IN_USE(-1004) :\n      GenTL::GCInitLib():";
    // Only the start is compared, as the error stack goes on after it; the next check picks one
    // more phrase from the rest.
    EXPECT_EQ(second.rfind(head, 0), 0u) << second;
    EXPECT_NE(second.find("must be matched with a call to GenTL::GCCloseLib()"), std::string::npos);
    // The refused open must not tear down the library it shares with the first system, which still
    // lists both interfaces.
    EXPECT_EQ(system->GetInterfaces().size(), 2u);
    Pellix::CloseSystem(system);
}

TEST_F(EntryPoints, CloseSystemOfNullCallsNoProducerFunction) {
    fake_.ClearCalls();
    EXPECT_EQ(Outcome([] { Pellix::CloseSystem(nullptr); }),
              "InvalidArgumentException|InvalidArgumentException: System is null (Pellix, Pellix::CloseSystem)");
    EXPECT_TRUE(fake_.Calls().empty());
}

// A failed open closes what it opened and the library, so the next open works.
TEST_F(EntryPoints, FailedOpensLeaveNothingOpen) {
    struct Case {
        const char* function;
        GC_ERROR code;
        const char* head;
    };
    // Each case breaks the open at a different depth, from the library's initialisation to a
    // single interface, so a different amount has to be undone. The codes differ as well, and with
    // them the exception types: an I/O error ends in a RuntimeException, a timeout in a
    // TimeoutException.
    const Case cases[] = {
        {"TLOpen", GC_ERR_IO,
         "RuntimeException|RuntimeException (GC_ERR_IO): Unable to open system (Pellix, Pellix::OpenSystem; "
         "GenTL::TLOpen); Error Stack:"},
        {"TLOpenInterface", GC_ERR_ACCESS_DENIED,
         "AccessException|AccessException (GC_ERR_ACCESS_DENIED): Unable to open interface (System, "
         "`anonymous-namespace'::EnumerateInterfaces; GenTL::TLOpenInterface); Error Stack:"},
        {"TLGetNumInterfaces", GC_ERR_TIMEOUT,
         "TimeoutException|TimeoutException (GC_ERR_TIMEOUT): Unable to get number of interfaces (System, "
         "`anonymous-namespace'::EnumerateInterfaces; GenTL::TLGetNumInterfaces); Error Stack:"},
        {"GCInitLib", GC_ERR_ERROR,
         "GenericException|GenericException (GC_ERR_ERROR): Unable to initialize library (Pellix, "
         "Pellix::OpenSystem; GenTL::GCInitLib); Unable to get error from GenTL layer."},  // not initialised
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        // The second interface fails to open: the first was open already.
        fake_.Fail(c.function, c.code, "scripted", 1);
        if (std::string(c.function) == "TLOpenInterface") {
            fake_.Fail(c.function, c.code, "scripted", 0);
            // Shared with the hook, which is called after this block has ended and a plain local
            // would be gone.
            auto opens = std::make_shared<int>(0);
            fake_.SetHook("TLOpenInterface", [&, opens] {
                // The failure is scripted from within the second open, which counts on the hook
                // running before the producer looks for a scripted failure.
                if (++*opens == 2) fake_.Fail("TLOpenInterface", c.code, "scripted", 1);
            });
        }
        const std::string outcome = Outcome([] { Pellix::OpenSystem(); });
        EXPECT_EQ(outcome.rfind(c.head, 0), 0u) << outcome;
        fake_.SetHook("TLOpenInterface", nullptr);
        EXPECT_EQ(fake_.LiveHandles(), 0u);
        EXPECT_FALSE(fake_.IsInitialized());
        EXPECT_FALSE(Pellix::IsSdkInitialized());
        // Not wrapped in Outcome: an exception here would fail the test, which is the point of
        // opening again.
        Pellix::ISystem* system = Pellix::OpenSystem();
        Pellix::CloseSystem(system);
    }
}

// Needs no producer and no open system, hence no fixture. The source reads the local variable by
// reference, so each assignment to it changes the next estimate.
TEST(BufferEstimate, FourFifthsOfTheAvailableMemory) {
    uint64_t memory = 8'000'000'000ull;
    const auto previous = Pellix::SetAvailableMemorySource([&] { return std::optional<uint64_t>(memory); });
    // 8,000,000,000 times 4 / 5 is 6,400,000,000; divided by 3,000,000 that is 2133.3, cut to
    // 2133.
    EXPECT_EQ(Pellix::CalculateMaximumNumberOfBuffers(3'000'000), 2133u);
    memory = 0xFFFFFFFFFFFFFFFFull;  // times 4 wraps before the division
    EXPECT_EQ(Pellix::CalculateMaximumNumberOfBuffers(1), 0xFFFFFFFFFFFFFFFCull / 5);
    memory = 10;
    // 10 times 4 / 5 is 8, less than one buffer of 9 bytes, and a result of 0 is thrown instead of
    // returned.
    EXPECT_EQ(Outcome([] { Pellix::CalculateMaximumNumberOfBuffers(9); }),
              "BadAllocException|Insufficient memory found while calculating maximum number of buffers (maximum "
              "number of buffers is 0)");
    // Shows the order of the checks: a size of 0 is refused before the source is asked. With size
    // 1 it is asked, and its empty answer counts as insufficient memory.
    bool asked = false;
    Pellix::SetAvailableMemorySource([&] {
        asked = true;
        return std::optional<uint64_t>();
    });
    EXPECT_EQ(Outcome([] { Pellix::CalculateMaximumNumberOfBuffers(0); }),
              "RuntimeException|Cannot calculate maximum number of buffers with a packet size of 0");
    EXPECT_FALSE(asked);
    EXPECT_EQ(Outcome([] { Pellix::CalculateMaximumNumberOfBuffers(1); }).rfind("BadAllocException|", 0), 0u);
    EXPECT_TRUE(asked);
    // The sources set above refer to locals of this test, so the earlier one must be back before
    // they go out of scope.
    Pellix::SetAvailableMemorySource(previous);
    EXPECT_GT(Pellix::CalculateMaximumNumberOfBuffers(1), 0u);  // the host's own figure
    EXPECT_EQ(Pellix::GetVersion(), "1.0.65.17");
}

}  // namespace
