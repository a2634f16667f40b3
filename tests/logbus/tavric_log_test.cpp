#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "bus_error_texts.h"
#include "support/bus_test_support.h"
#include "netns/netns_pair.h"

namespace {

using namespace std::chrono_literals;
using logbus_test::CollectingLog;
using logbus_test::FreePorts;
using logbus_test::RawSocket;

// Every test runs in a namespace of its own with only "lo", so the ports it picks
// are its own and nothing reaches the machine's loopback.
class LogBus : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!tavric::testing::EnterPrivateNetns(&why)) GTEST_SKIP() << why;
    }
    // A bus is destroyed when its handle goes out of scope, so a test declares its
    // callbacks before the buses that call them.
    struct BusDeleter {
        void operator()(ITavricLog* b) const { TavricLog::Deinit(b); }
    };
    using Bus = std::unique_ptr<ITavricLog, BusDeleter>;
    static Bus NewBus() { return Bus(TavricLog::Init()); }
};

struct CountingFilterOut : IFilterOutFn {
    explicit CountingFilterOut(bool r) : result(r) {}
    bool FilterOut(const char*) override {
        ++calls;
        return result;
    }
    bool result;
    std::atomic<int> calls{0};
};

struct CountingFilter : IFilterFn {
    explicit CountingFilter(bool r) : result(r) {}
    bool Filter(const char*) override {
        ++calls;
        return result;
    }
    bool result;
    std::atomic<int> calls{0};
};

int ThreadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

TEST_F(LogBus, TextSentOnOneInstanceReachesTheLogCallbackOfAnother) {
    const auto ports = FreePorts(2);
    CollectingLog log;
    auto sender = NewBus();
    auto receiver = NewBus();
    receiver->AddReceiver(ports[1]);
    receiver->RegisterLogFn(&log);
    sender->AddSender(ports[0]);
    sender->AddDestination(ports[1]);

    sender->Send("x");
    ASSERT_TRUE(log.WaitFor(1));
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"x"});
    receiver->RemoveReceiver(ports[1]);
    sender->RemoveSender(ports[0]);
}

// One datagram per sender and destination pair, from each sender's own port.
TEST_F(LogBus, TwoSendersTimesTwoDestinationsGiveFourDatagrams) {
    RawSocket d1, d2;
    ASSERT_TRUE(d1.Ok() && d2.Ok());
    const auto senders = FreePorts(2);
    auto bus = NewBus();
    bus->AddSender(senders[0]);
    bus->AddSender(senders[1]);
    bus->AddDestination(d1.Port());
    bus->AddDestination(d2.Port());

    bus->Send("four");
    for (RawSocket* d : {&d1, &d2}) {
        std::vector<unsigned short> from;
        for (int i = 0; i < 2; ++i) {
            auto got = d->Receive(2s);
            ASSERT_TRUE(got);
            EXPECT_EQ(got->bytes, "four");  // no terminator on the wire
            from.push_back(got->fromPort);
        }
        std::sort(from.begin(), from.end());
        auto expected = senders;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(from, expected);
        EXPECT_FALSE(d->Receive(100ms)) << "a fifth datagram";
    }
}

TEST_F(LogBus, FilterOutVetoStopsTheSendAndLaterCallbacks) {
    RawSocket dest;
    const auto sender = FreePorts(1)[0];
    CountingFilterOut pass(true), veto(false), later(true);
    auto bus = NewBus();
    bus->AddSender(sender);
    bus->AddDestination(dest.Port());
    EXPECT_EQ(bus->RegisterFilterOutFn(&pass), 549);
    EXPECT_EQ(bus->RegisterFilterOutFn(&veto), 550);
    EXPECT_EQ(bus->RegisterFilterOutFn(&later), 551);

    bus->Send("vetoed");
    EXPECT_EQ(pass.calls, 1);
    EXPECT_EQ(veto.calls, 1);
    EXPECT_EQ(later.calls, 0);
    EXPECT_FALSE(dest.Receive(100ms));

    bus->UnregisterFilterOutFn(550);
    bus->Send("passes");
    auto got = dest.Receive(2s);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->bytes, "passes");
    EXPECT_EQ(later.calls, 1);
}

TEST_F(LogBus, FilterOutExceptionPassesThroughAndReleasesTheSenderLock) {
    struct Throwing : IFilterOutFn {
        bool FilterOut(const char*) override { throw std::runtime_error("boom"); }
    } throwing;
    RawSocket dest;
    auto bus = NewBus();
    bus->AddSender(FreePorts(1)[0]);
    bus->AddDestination(dest.Port());
    const int id = bus->RegisterFilterOutFn(&throwing);
    EXPECT_THROW(bus->Send("x"), std::runtime_error);
    EXPECT_FALSE(dest.Receive(50ms));
    bus->UnregisterFilterOutFn(id);  // would deadlock if the lock were still held
    bus->Send("y");
    EXPECT_TRUE(dest.Receive(2s));
}

// 1024 bytes arrive whole; 1025 are dropped whole, never delivered cut to 1024.
TEST_F(LogBus, ReceiverAcceptsAtMost1024Bytes) {
    const auto ports = FreePorts(2);
    CollectingLog log;
    auto tx = NewBus();
    auto rx = NewBus();
    rx->RegisterLogFn(&log);
    rx->AddReceiver(ports[1]);
    tx->AddSender(ports[0]);
    tx->AddDestination(ports[1]);

    const std::string exact(1024, 'a');
    const std::string over(1025, 'b');
    tx->Send(over.c_str());
    tx->Send(exact.c_str());
    tx->Send("end");
    ASSERT_TRUE(log.WaitFor(2));
    EXPECT_FALSE(log.WaitFor(3, 100ms));
    const auto texts = log.Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], exact);
    EXPECT_EQ(texts[1], "end");
}

TEST_F(LogBus, EmptyTextsReachNoCallbackAndTextsEndAtTheFirstNul) {
    const auto port = FreePorts(1)[0];
    CollectingLog log;
    CountingFilter filter(true);
    auto rx = NewBus();
    rx->RegisterFilterFn(&filter);
    rx->RegisterLogFn(&log);
    rx->AddReceiver(port);
    RawSocket peer;
    peer.SendTo(port, std::string("\0hidden", 7));
    peer.SendTo(port, "");
    peer.SendTo(port, std::string("ab\0cd", 5));
    peer.SendTo(port, "end");
    ASSERT_TRUE(log.WaitFor(2));
    EXPECT_FALSE(log.WaitFor(3, 100ms));
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{"ab", "end"}));
    EXPECT_EQ(filter.calls, 2);
}

TEST_F(LogBus, FilterVetoDropsAReceivedText) {
    struct DropsSecret : IFilterFn {
        bool Filter(const char* t) override { return std::string(t) != "secret"; }
    } drops;
    CountingFilter later(true);
    const auto port = FreePorts(1)[0];
    CollectingLog log;
    auto rx = NewBus();
    EXPECT_EQ(rx->RegisterFilterFn(&drops), 37);
    EXPECT_EQ(rx->RegisterFilterFn(&later), 38);
    rx->RegisterLogFn(&log);
    rx->AddReceiver(port);
    RawSocket peer;
    peer.SendTo(port, "secret");
    peer.SendTo(port, "open");
    ASSERT_TRUE(log.WaitFor(1));
    EXPECT_FALSE(log.WaitFor(2, 100ms));
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"open"});
    EXPECT_EQ(later.calls, 1);
}

TEST_F(LogBus, EveryLogCallbackSeesEveryTextAndUnregisteredOnesNone) {
    const auto port = FreePorts(1)[0];
    CollectingLog a, b, gone;
    auto rx = NewBus();
    EXPECT_EQ(rx->RegisterLogFn(&a), 293);
    EXPECT_EQ(rx->RegisterLogFn(&gone), 294);
    EXPECT_EQ(rx->RegisterLogFn(&b), 295);
    rx->UnregisterLogFn(294);
    rx->AddReceiver(port);
    RawSocket peer;
    peer.SendTo(port, "1");
    peer.SendTo(port, "2");
    ASSERT_TRUE(a.WaitFor(2));
    ASSERT_TRUE(b.WaitFor(2));
    EXPECT_EQ(a.Texts(), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(b.Texts(), a.Texts());
    EXPECT_TRUE(gone.Texts().empty());
}

TEST_F(LogBus, RegistriesNumberSeparatelyAndNeverReuseIds) {
    CountingFilter f(true);
    CountingFilterOut fo(true);
    CollectingLog l;
    auto bus = NewBus();
    EXPECT_EQ(bus->RegisterFilterFn(&f), 37);
    EXPECT_EQ(bus->RegisterLogFn(&l), 293);
    EXPECT_EQ(bus->RegisterFilterOutFn(&fo), 549);
    bus->UnregisterFilterFn(37);
    EXPECT_EQ(bus->RegisterFilterFn(&f), 38);
    EXPECT_EQ(bus->RegisterFilterFn(&f), 39);  // the same callback twice: two ids
    EXPECT_EQ(bus->RegisterLogFn(&l), 294);
    EXPECT_EQ(bus->RegisterFilterOutFn(&fo), 550);
    // A fresh instance counts from the start again.
    auto other = NewBus();
    EXPECT_EQ(other->RegisterFilterFn(&f), 37);
}

// Lowers the descriptor limit and uses up what is left, so the next socket() fails
// with EMFILE; everything is given back on destruction.
class DescriptorsExhausted {
public:
    DescriptorsExhausted() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        low.rlim_cur = 256;
        setrlimit(RLIMIT_NOFILE, &low);
        for (int i = 0; i < 256; ++i) {
            const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) break;
            held_.push_back(fd);
        }
    }
    ~DescriptorsExhausted() {
        for (int fd : held_) close(fd);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }

private:
    rlimit saved_{};
    std::vector<int> held_;
};

struct ErrorCase {
    const char* what;
    std::function<void(ITavricLog*, unsigned short port, unsigned short busyPort)> call;
    std::function<std::string(unsigned short port, unsigned short busyPort)> expected;
};

// Every error text of the bus, produced through the operation that reports it.
TEST_F(LogBus, EveryOperationErrorHasItsExactText) {
    const std::vector<ErrorCase> cases = {
        {"AddSender twice",
         [](ITavricLog* b, unsigned short port, unsigned short) {
             b->AddSender(port);
             b->AddSender(port);
         },
         [](unsigned short port, unsigned short) {
             return "Error adding sender logging socket " + std::to_string(port) + " (port already assigned)";
         }},
        {"AddSender without descriptors",
         [](ITavricLog* b, unsigned short port, unsigned short) {
             DescriptorsExhausted none;
             b->AddSender(port);
         },
         [](unsigned short port, unsigned short) {
             return "Error creating sender logging socket " + std::to_string(port) + " (24)";
         }},
        {"AddSender on a bound port", [](ITavricLog* b, unsigned short, unsigned short busy) { b->AddSender(busy); },
         [](unsigned short, unsigned short busy) {
             return "Error binding sender logging socket " + std::to_string(busy) + " (98)";
         }},
        {"RemoveSender unknown", [](ITavricLog* b, unsigned short port, unsigned short) { b->RemoveSender(port); },
         [](unsigned short port, unsigned short) {
             return "Error closing sender logging socket " + std::to_string(port) + " (port unused)";
         }},
        {"AddDestination twice",
         [](ITavricLog* b, unsigned short port, unsigned short) {
             b->AddDestination(port);
             b->AddDestination(port);
         },
         [](unsigned short port, unsigned short) {
             return "Error adding destination " + std::to_string(port) + " to sender (port already assigned)";
         }},
        {"UnregisterFilterOutFn unknown", [](ITavricLog* b, unsigned short, unsigned short) { b->UnregisterFilterOutFn(37); },
         [](unsigned short, unsigned short) {
             return std::string("Error unregistering filter-out function 37 (function not found)");
         }},
        {"AddReceiver twice",
         [](ITavricLog* b, unsigned short port, unsigned short) {
             b->AddReceiver(port);
             b->AddReceiver(port);
         },
         [](unsigned short port, unsigned short) {
             return "Error adding receiver logging socket " + std::to_string(port) + " (port already assigned)";
         }},
        {"AddReceiver without descriptors",
         [](ITavricLog* b, unsigned short port, unsigned short) {
             DescriptorsExhausted none;
             b->AddReceiver(port);
         },
         [](unsigned short port, unsigned short) {
             return "Error creating receiver logging socket " + std::to_string(port) + " (24)";
         }},
        {"AddReceiver on a bound port", [](ITavricLog* b, unsigned short, unsigned short busy) { b->AddReceiver(busy); },
         [](unsigned short, unsigned short busy) {
             return "Error binding receiver logging socket " + std::to_string(busy) + " (98)";
         }},
        {"RemoveReceiver unknown", [](ITavricLog* b, unsigned short port, unsigned short) { b->RemoveReceiver(port); },
         [](unsigned short port, unsigned short) {
             return "Error closing receiver logging socket " + std::to_string(port) + "(port unused)";
         }},
        {"UnregisterFilterFn unknown", [](ITavricLog* b, unsigned short, unsigned short) { b->UnregisterFilterFn(549); },
         [](unsigned short, unsigned short) {
             return std::string("Error unregistering filter function 549 (function not found)");
         }},
        {"UnregisterLogFn with a filter id", [](ITavricLog* b, unsigned short, unsigned short) { b->UnregisterLogFn(37); },
         [](unsigned short, unsigned short) {
             return std::string("Error unregistering log function 37 (function not found)");
         }},
        {"UnregisterLogFn negative", [](ITavricLog* b, unsigned short, unsigned short) { b->UnregisterLogFn(-5); },
         [](unsigned short, unsigned short) {
             return std::string("Error unregistering log function -5 (function not found)");
         }},
    };
    RawSocket busy;
    ASSERT_TRUE(busy.Ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bus = NewBus();
        const unsigned short port = FreePorts(1)[0];
        try {
            c.call(bus.get(), port, busy.Port());
            ADD_FAILURE() << "no exception";
        } catch (const std::logic_error& e) {
            EXPECT_EQ(std::string(e.what()), c.expected(port, busy.Port()));
        }
        // The instance stays usable and a failed add leaves nothing behind.
        CountingFilter f(true);
        EXPECT_NO_THROW(bus->UnregisterFilterFn(bus->RegisterFilterFn(&f)));
    }
}

// The one text no caller can provoke while the two receiver tables agree.
TEST(LogBusErrorTexts, ReceiverThreadNotFound) {
    EXPECT_EQ(TavricLog::Errors::ReceiverThreadNotFound(65535),
              "Error closing receiver logging thread 65535 (thread not found)");
}

TEST_F(LogBus, FailedBindLeavesThePortFreeForALaterAdd) {
    auto busy = std::make_unique<RawSocket>(0);
    const unsigned short port = busy->Port();
    auto bus = NewBus();
    EXPECT_THROW(bus->AddReceiver(port), std::logic_error);
    EXPECT_THROW(bus->AddSender(port), std::logic_error);
    busy.reset();
    EXPECT_NO_THROW(bus->AddReceiver(port));
    bus->RemoveReceiver(port);
    EXPECT_NO_THROW(bus->AddSender(port));
    bus->RemoveSender(port);
}

TEST_F(LogBus, SenderAndReceiverCannotShareAPort) {
    const unsigned short port = FreePorts(1)[0];
    auto bus = NewBus();
    bus->AddSender(port);
    try {
        bus->AddReceiver(port);
        ADD_FAILURE();
    } catch (const std::logic_error& e) {
        EXPECT_EQ(std::string(e.what()), "Error binding receiver logging socket " + std::to_string(port) + " (98)");
    }
}

// An idle receive thread sits in a blocking receive; removing it must wake it rather
// than wait out time-outs (the bound here is generous: the point is it does not hang).
TEST_F(LogBus, RemoveReceiverReturnsPromptlyAndFreesThePort) {
    const unsigned short port = FreePorts(1)[0];
    auto bus = NewBus();
    bus->AddReceiver(port);
    const auto start = std::chrono::steady_clock::now();
    bus->RemoveReceiver(port);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    RawSocket rebind(port);
    EXPECT_TRUE(rebind.Ok()) << "socket still bound after RemoveReceiver";
    EXPECT_THROW(bus->RemoveReceiver(port), std::logic_error);
}

TEST_F(LogBus, DeinitDeliversQueuedTextsAndLeavesNoThread) {
    // The first Log call holds the log thread until the test lets it go, so the texts
    // pile up in the queues while Deinit is called.
    struct GatedLog : ILogFn {
        void Log(const char* t) override {
            std::unique_lock<std::mutex> g(m);
            cv.wait(g, [&] { return open; });
            texts.emplace_back(t);
        }
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        std::vector<std::string> texts;
    } gated;
    struct Counter : IFilterFn {
        bool Filter(const char*) override {
            {
                std::lock_guard<std::mutex> g(m);
                ++n;
            }
            cv.notify_all();
            return true;
        }
        std::mutex m;
        std::condition_variable cv;
        int n = 0;
    } counter;

    const int threadsBefore = ThreadCount();
    const unsigned short port = FreePorts(1)[0];
    ITavricLog* bus = TavricLog::Init();
    bus->RegisterFilterFn(&counter);
    bus->RegisterLogFn(&gated);
    bus->AddReceiver(port);
    RawSocket peer;
    for (int i = 0; i < 5; ++i) peer.SendTo(port, "t" + std::to_string(i));
    {
        std::unique_lock<std::mutex> g(counter.m);
        ASSERT_TRUE(counter.cv.wait_for(g, 5s, [&] { return counter.n == 5; }));
    }
    std::thread opener([&] {
        std::lock_guard<std::mutex> g(gated.m);
        gated.open = true;
        gated.cv.notify_all();
    });
    // The receiver is deliberately left in place: Deinit must stop it too.
    TavricLog::Deinit(bus);
    opener.join();
    EXPECT_EQ(gated.texts, (std::vector<std::string>{"t0", "t1", "t2", "t3", "t4"}));
    EXPECT_EQ(ThreadCount(), threadsBefore);
    RawSocket rebind(port);
    EXPECT_TRUE(rebind.Ok()) << "Deinit left the receiver socket open";
}

TEST_F(LogBus, DeinitClosesSendersStillPresent) {
    const unsigned short port = FreePorts(1)[0];
    ITavricLog* bus = TavricLog::Init();
    bus->AddSender(port);
    TavricLog::Deinit(bus);
    RawSocket rebind(port);
    EXPECT_TRUE(rebind.Ok());
}

TEST(LogBusDeinit, IgnoresNullAndForeignObjects) {
    struct Foreign : ITavricLog {
        void AddSender(unsigned short) override {}
        void RemoveSender(unsigned short) override {}
        void AddDestination(unsigned short) override {}
        void Send(const char*) override {}
        int RegisterFilterOutFn(IFilterOutFn*) override { return 0; }
        void UnregisterFilterOutFn(int) override {}
        void AddReceiver(unsigned short) override {}
        void RemoveReceiver(unsigned short) override {}
        int RegisterFilterFn(IFilterFn*) override { return 0; }
        void UnregisterFilterFn(int) override {}
        int RegisterLogFn(ILogFn*) override { return 0; }
        void UnregisterLogFn(int) override {}
    } foreign;
    TavricLog::Deinit(nullptr);
    TavricLog::Deinit(&foreign);  // on the stack: deleting it would crash
}

// Many senders, registrations and removals at once; run under TSan for data races.
TEST_F(LogBus, ConcurrentSendsAndRegistrationsDeliverEveryText) {
    const auto ports = FreePorts(2);
    CollectingLog log;
    auto tx = NewBus();
    auto rx = NewBus();
    rx->RegisterLogFn(&log);
    rx->AddReceiver(ports[1]);
    tx->AddSender(ports[0]);
    tx->AddDestination(ports[1]);
    constexpr int kThreads = 4, kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            CountingFilterOut fo(true);
            CountingFilter f(true);
            CollectingLog l;
            for (int i = 0; i < kEach; ++i) {
                const int a = tx->RegisterFilterOutFn(&fo);
                tx->Send(("m" + std::to_string(t) + "-" + std::to_string(i)).c_str());
                tx->UnregisterFilterOutFn(a);
                rx->UnregisterFilterFn(rx->RegisterFilterFn(&f));
                rx->UnregisterLogFn(rx->RegisterLogFn(&l));
            }
        });
    }
    for (auto& th : threads) th.join();
    ASSERT_TRUE(log.WaitFor(kThreads * kEach, 10s)) << log.Texts().size();
    rx->RemoveReceiver(ports[1]);
}

}  // namespace
