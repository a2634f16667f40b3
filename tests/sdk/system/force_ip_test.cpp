// Forcing a camera's IP address over the scripted producer: the texts the text form
// accepts and refuses, every interface asked at once, and which outcome wins.
#include <gtest/gtest.h>

#include <GCBase/GCException.h>
#include <Pellix/Pellix.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "sdk/system/System.h"
#include "tests/sdk/support/fake_producer.h"
#include "tests/support/scoped_work_dir.h"
#include "tests/sdk/support/outcome.h"

namespace {

using tavric::testing::Outcome;
using namespace GenTL;
using namespace std::chrono_literals;
using tavric::testing::FakeProducer;

// Opens the system over three scripted interfaces and forgets the calls that took, so a test sees
// only what its own ForceIp causes. The tests set each interface's result or a hook, call ForceIp
// in its text or number form, and then read back the requests that reached the producer. Three
// interfaces allow a first, a middle and a last one to answer differently.
class ForceIp : public ::testing::Test {
protected:
    void SetUp() override {
        eth_[0] = &fake_.AddInterface("eth0", 0x02AB0C0D0E0F, 0xC0A80001, 0xFFFFFF00);
        eth_[1] = &fake_.AddInterface("eth1", 0x02AB0C0D0E10, 0x0A000001, 0xFF000000);
        eth_[2] = &fake_.AddInterface("eth2", 0x02AB0C0D0E11, 0xAC100001, 0xFFFF0000);
        isystem_ = Pellix::OpenSystem();
        fake_.ClearCalls();
    }
    // Runs before the members are destroyed, so the system closes while the producer still exists.
    // The pointer is null if opening threw in SetUp.
    void TearDown() override {
        if (isystem_) Pellix::CloseSystem(isystem_);
    }
    // Sorted because the requests come from several threads and arrive in no fixed order.
    std::vector<std::string> Served() {
        std::vector<std::string> ids;
        for (const auto& call : fake_.ForceIpCalls()) ids.push_back(call.interfaceId);
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    tavric::testing::ScopedWorkDir dir_;
    FakeProducer fake_;
    FakeProducer::InterfaceScript* eth_[3] = {};
    Pellix::ISystem* isystem_ = nullptr;
};

TEST_F(ForceIp, TheTextFormHandsOnItsNumbers) {
    struct Case {
        const char* mac;
        uint64_t value;
    };
    // Fields are hexadecimal in either case and may have a single digit: "a:b:c:d:E:F" gives 0A 0B
    // 0C 0D 0E 0F, the first field being the highest byte.
    const Case cases[] = {
        {"00:11:22:33:44:55", 0x001122334455},      {"a:b:c:d:E:F", 0x0A0B0C0D0E0F},
        {" 00: 11:\t22:33:44:55", 0x001122334455},   // blanks before a field
        {"0x00:0X11:22:33:+44:55", 0x001122334455},  // prefix and sign as formatted input takes them
        {"ff:FF:fF:00:00:01", 0xFFFFFF000001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mac);
        // Cleared in each round, otherwise the count of 3 below would hold for the first text
        // only.
        fake_.ClearCalls();
        isystem_->ForceIp(c.mac, "192.168.1.10", "255.255.255.0", "192.168.1.1");
        const auto calls = fake_.ForceIpCalls();
        ASSERT_EQ(calls.size(), 3u);
        for (const auto& call : calls) {
            EXPECT_EQ(call.mac, c.value);
            EXPECT_EQ(call.ip, 0xC0A8010Au);
            EXPECT_EQ(call.mask, 0xFFFFFF00u);
            EXPECT_EQ(call.gateway, 0xC0A80101u);
        }
    }
}

// Refused before anything is sent, the interface list not even refreshed.
TEST_F(ForceIp, BadTextsAreRefusedUnsent) {
    const std::string mac =
        "InvalidArgumentException|InvalidArgumentException: Bad MAC address (System, "
        "Pellix::System::ForceIp)";
    // Several of these are near misses of accepted texts: a blank may stand before a field but not
    // after one, a plus sign passes but a minus does not, and "100" is hexadecimal for 256, one
    // more than a field holds. A null pointer is refused like any bad text.
    const char* badMacs[] = {"00:11:22:33:44:55 ",
                             "00:11:22:33:44:55:66",
                             "00:11:22:33:44",
                             "00-11-22-33-44-55",
                             "",
                             "100:11:22:33:44:55",
                             "00:11:22:33:44 :55",
                             "00::22:33:44:55",
                             "-1:11:22:33:44:55",
                             "00:11:22:33:44:5g",
                             nullptr};
    for (const char* text : badMacs) {
        SCOPED_TRACE(text ? text : "(null)");
        EXPECT_EQ(Outcome([&] { isystem_->ForceIp(text, "192.168.1.10", "255.255.255.0", "192.168.1.1"); }), mac);
    }
    const std::string prefix = "InvalidArgumentException|InvalidArgumentException: ";
    const std::string suffix = " (System, Pellix::System::ForceIp)";
    struct Case {
        const char* ip;
        const char* mask;
        const char* gateway;
        const char* refusal;
    };
    // Each case spoils one argument and leaves the others good, so the refusal has to name that
    // one.
    const Case cases[] = {
        {"192.168.1", "255.255.255.0", "192.168.1.1", "Bad IP address"},
        {nullptr, "255.255.255.0", "192.168.1.1", "Bad IP address"},
        {"192.168.1.10", "255.255.255.0x", "192.168.1.1", "Bad subnet mask"},
        {"192.168.1.10", nullptr, "192.168.1.1", "Bad subnet mask"},
        {"192.168.1.10", "255.255.255.0", "gateway", "Bad default gateway"},
        {"192.168.1.10", "255.255.255.0", nullptr, "Bad default gateway"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        EXPECT_EQ(Outcome([&] { isystem_->ForceIp("00:11:22:33:44:55", c.ip, c.mask, c.gateway); }),
                  prefix + c.refusal + suffix);
    }
    // Nothing was cleared since SetUp, so this covers every refusal of both loops.
    EXPECT_TRUE(fake_.Calls().empty());
}

// The zero MAC passes the text form; every interface then refuses it.
TEST_F(ForceIp, AZeroMacIsRefusedByEveryInterface) {
    const std::string outcome =
        Outcome([&] { isystem_->ForceIp("00:00:00:00:00:00", "192.168.1.10", "255.255.255.0", "192.168.1.1"); });
    EXPECT_EQ(outcome.rfind("InvalidArgumentException|InvalidArgumentException (GC_ERR_INVALID_PARAMETER): Unable to "
                            "force ip of device (System, Pellix::System::ForceIp; GenTL::IFForceIP); ",
                            0),
              0u)
        << outcome;
    // Unlike the bad texts above, this refusal is the producer's answer, so all three requests are
    // on record.
    EXPECT_EQ(fake_.ForceIpCalls().size(), 3u);
}

// One acknowledge anywhere is success; with none, the last interface's code names
// the failure, and the text is that of the call made on the calling thread.
TEST_F(ForceIp, OneAnswerSucceedsOtherwiseTheLastInterfaceDecides) {
    struct Case {
        const char* name;
        GC_ERROR results[3];
        std::string outcome;
    };
    // In the first case the success lies between two timeouts, so a failure after it must not win.
    // In the last one the three codes differ, and the InvalidArgumentException can come only from
    // the third interface; the second one's I/O error would give a RuntimeException.
    const Case cases[] = {
        {"answered on one", {GC_ERR_TIMEOUT, GC_ERR_SUCCESS, GC_ERR_TIMEOUT}, "ok"},
        {"answered on the last", {GC_ERR_TIMEOUT, GC_ERR_TIMEOUT, GC_ERR_SUCCESS}, "ok"},
        {"no answer",
         {GC_ERR_TIMEOUT, GC_ERR_TIMEOUT, GC_ERR_TIMEOUT},
         "TimeoutException|TimeoutException (GC_ERR_TIMEOUT): Unable to force ip of device (System, "
         "Pellix::System::ForceIp; GenTL::IFForceIP); "},
        {"different failures",
         {GC_ERR_TIMEOUT, GC_ERR_IO, GC_ERR_INVALID_VALUE},
         "InvalidArgumentException|InvalidArgumentException (GC_ERR_INVALID_VALUE): Unable to force ip of device "
         "(System, Pellix::System::ForceIp; GenTL::IFForceIP); "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All three are set in every round, so no success from an earlier case is left over.
        for (int i = 0; i < 3; ++i) {
            eth_[i]->forceIpResult = c.results[i];
            eth_[i]->forceIpText = "no acknowledge on " + eth_[i]->id;
        }
        // The number form takes the values as they are, without parsing any text.
        const std::string outcome = Outcome([&] { isystem_->ForceIp(0x001122334455, 0xC0A8010A, 0xFFFFFF00, 0); });
        if (c.outcome == "ok") {
            EXPECT_EQ(outcome, "ok");
            continue;
        }
        EXPECT_EQ(outcome.rfind(c.outcome, 0), 0u) << outcome;
        // Code and text may come from different interfaces: with different failures the type is
        // that of eth2, while the text is still eth0's.
        EXPECT_NE(outcome.find("no acknowledge on eth0"), std::string::npos) << outcome;  // the caller's own call
    }
}

TEST_F(ForceIp, EveryInterfaceAtOnceOneOnTheCaller) {
    std::mutex mutex;
    std::condition_variable cv;
    int entered = 0;
    bool allMet = true;
    // A meeting point: each request stays inside the producer until all three have entered. Were
    // they sent one after another, the first would wait in vain for the others; the limit of 5
    // seconds turns that into a failed check instead of a hang.
    fake_.SetHook("IFForceIp", [&] {
        std::unique_lock<std::mutex> lock(mutex);
        ++entered;
        cv.notify_all();
        // Waiting releases the mutex, which lets the other requests enter and count themselves.
        if (!cv.wait_for(lock, 5s, [&] { return entered >= 3; })) allMet = false;
    });
    isystem_->ForceIp(0x001122334455, 0xC0A8010A, 0xFFFFFF00, 0xC0A80101);
    EXPECT_TRUE(allMet);
    const auto calls = fake_.ForceIpCalls();
    ASSERT_EQ(calls.size(), 3u);
    std::set<std::thread::id> threads;
    for (const auto& call : calls) threads.insert(call.thread);
    // The meeting keeps all three threads alive together, so no id can be reused and three ids
    // mean three threads. With the caller among them, two others served the rest.
    EXPECT_EQ(threads.size(), 3u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 1u);
}

TEST_F(ForceIp, TheInterfaceListIsCurrentFirst) {
    // Changes what the producer offers after the system was opened: eth3 is new, eth0 and eth2 are
    // gone. The request must go to the present list, not to the one found at opening.
    fake_.SetInterfaces({"eth1", "eth3"});
    isystem_->ForceIp(0x001122334455, 0xC0A8010A, 0xFFFFFF00, 0);
    EXPECT_EQ(Served(), (std::vector<std::string>{"eth1", "eth3"}));
    const auto calls = fake_.Calls();
    EXPECT_EQ(calls.front(), "TLUpdateInterfaceList");

    fake_.SetInterfaces({});
    fake_.ClearCalls();
    // With no interface there is nothing to ask and nothing that fails, so the call succeeds
    // without a request.
    EXPECT_EQ(Outcome([&] { isystem_->ForceIp(0x001122334455, 0xC0A8010A, 0xFFFFFF00, 0); }), "ok");
    EXPECT_TRUE(fake_.ForceIpCalls().empty());

    // One interface is back, so the empty record at the end is due to the failed refresh and not
    // to an empty list.
    fake_.SetInterfaces({"eth0"});
    fake_.Fail("TLUpdateInterfaceList", GC_ERR_IO, "no adapters");
    fake_.ClearCalls();
    EXPECT_EQ(Outcome([&] { isystem_->ForceIp(0x001122334455, 0xC0A8010A, 0xFFFFFF00, 0); })
                  .rfind("RuntimeException|RuntimeException (GC_ERR_IO): Unable to update list of interfaces (System, "
                         "Pellix::System::ForceIp; GenTL::TLUpdateInterfaceList); ",
                         0),
              0u);
    EXPECT_TRUE(fake_.ForceIpCalls().empty());
}

}  // namespace
