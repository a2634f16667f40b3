#include <fcntl.h>
#include <sys/resource.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bus_error_texts.h"
#include "bus_limits.h"
#include "support/bus_test_support.h"
#include "support/thread_count.h"
#include "netns/netns_pair.h"

namespace {

using namespace std::chrono_literals;
using tavric::testing::CollectingLog;
using tavric::testing::FreePorts;
using tavric::testing::RawSocket;
using tavric::testing::ReceiveBufferBytes;
using TavricLog::kCloseDeliveryTime;
using TavricLog::kMaxQueuedTexts;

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
        {"UnregisterFilterOutFn unknown",
         [](ITavricLog* b, unsigned short, unsigned short) { b->UnregisterFilterOutFn(37); },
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
        {"AddReceiver on a bound port",
         [](ITavricLog* b, unsigned short, unsigned short busy) { b->AddReceiver(busy); },
         [](unsigned short, unsigned short busy) {
             return "Error binding receiver logging socket " + std::to_string(busy) + " (98)";
         }},
        {"RemoveReceiver unknown", [](ITavricLog* b, unsigned short port, unsigned short) { b->RemoveReceiver(port); },
         [](unsigned short port, unsigned short) {
             return "Error closing receiver logging socket " + std::to_string(port) + "(port unused)";
         }},
        {"UnregisterFilterFn unknown",
         [](ITavricLog* b, unsigned short, unsigned short) { b->UnregisterFilterFn(549); },
         [](unsigned short, unsigned short) {
             return std::string("Error unregistering filter function 549 (function not found)");
         }},
        {"UnregisterLogFn with a filter id",
         [](ITavricLog* b, unsigned short, unsigned short) { b->UnregisterLogFn(37); },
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

    // A first instance makes the process start what it starts with its first threads
    // (a sanitizer's own thread, for one), so that only the bus's threads are counted.
    TavricLog::Deinit(TavricLog::Init());
    const size_t threadsBefore = tavric::testing::ThreadCount();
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
    EXPECT_TRUE(tavric::testing::ThreadCountReturnsTo(threadsBefore));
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

// Holds callers until it is opened.
class Gate {
public:
    void Wait() {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [&] { return open_; });
    }
    void Open() {
        {
            std::lock_guard<std::mutex> g(m_);
            open_ = true;
        }
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

// A slow receiver: its first call waits for the gate, so everything received after it
// piles up in the bus's queues; each later call may also cost some time.
struct SlowLog : ILogFn {
    void Log(const char* text) override {
        if (first.exchange(false)) gate.Wait();
        if (costPerCall.count() > 0) {
            const auto until = std::chrono::steady_clock::now() + costPerCall;
            while (std::chrono::steady_clock::now() < until) {
            }
        }
        collected.Log(text);
    }
    std::atomic<bool> first{true};
    Gate gate;
    std::chrono::microseconds costPerCall{0};  // set before the gate opens
    CollectingLog collected;
};

// Counts the texts it sees; may hold the first one at a gate like SlowLog.
struct GatedFilter : IFilterFn {
    explicit GatedFilter(bool holdFirst) : first(holdFirst) {}
    bool Filter(const char*) override {
        if (first.exchange(false)) gate.Wait();
        ++calls;
        return true;
    }
    std::atomic<bool> first;
    Gate gate;
    std::atomic<size_t> calls{0};
};

// Sends count texts "f<i>" from peer to port. With pace set, waits after each batch
// until the filter has seen nearly all sent so far, so the kernel drops none of them
// (the wait has a deadline: a late filter only makes the flood less exact).
void Flood(RawSocket& peer, unsigned short port, size_t count, const GatedFilter* pace) {
    constexpr size_t kBatch = 128;
    for (size_t i = 0; i < count; ++i) {
        peer.SendTo(port, "f" + std::to_string(i));
        if (pace && (i + 1) % kBatch == 0) {
            const auto deadline = std::chrono::steady_clock::now() + 2s;
            while (pace->calls + kBatch < i + 1 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
        }
    }
}

// A drop note of the bus: a record of this system's format with the count in its text.
struct DropNote {
    uint64_t count = 0;
    std::string reason;
};
std::optional<DropNote> ParseDropNote(const std::string& text) {
    const auto r = nlohmann::json::parse(text, nullptr, false);
    if (!r.is_object() || r.value("module", "") != "TavricLog") return std::nullopt;
    EXPECT_EQ(r.size(), 5u) << text;
    EXPECT_EQ(r.value("level", 0), 300) << text;
    EXPECT_EQ(r.value("userid", "?"), "") << text;
    const std::string stamp = r.value("timestamp", "");
    EXPECT_TRUE(!stamp.empty() && stamp.find_first_not_of("0123456789") == std::string::npos) << text;
    EXPECT_EQ(text.rfind("{\"level\":300,\"message\":", 0), 0u) << "members out of order: " << text;
    const std::string m = r.value("message", "");
    static const std::string kHead = "TavricLog: ";
    static const std::string kMiddle = " received texts dropped (";
    const size_t middle = m.find(kMiddle);
    if (m.rfind(kHead, 0) != 0 || middle == std::string::npos || m.back() != ')') {
        ADD_FAILURE() << "unexpected note text: " << m;
        return std::nullopt;
    }
    DropNote note;
    note.count = std::stoull(m.substr(kHead.size(), middle - kHead.size()));
    note.reason = m.substr(middle + kMiddle.size(), m.size() - middle - kMiddle.size() - 1);
    return note;
}

// The flood texts "f<i>" in the order delivered, and the notes among the texts.
struct Delivered {
    std::vector<size_t> flood;
    std::vector<DropNote> notes;
    size_t lastNoteAt = 0;  // index in the texts
};
Delivered Sort(const std::vector<std::string>& texts) {
    Delivered d;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (texts[i].rfind("f", 0) == 0) {
            d.flood.push_back(std::stoul(texts[i].substr(1)));
        } else if (auto note = ParseDropNote(texts[i])) {
            d.notes.push_back(*note);
            d.lastNoteAt = i;
        }
    }
    return d;
}

struct FloodCase {
    const char* slowStage;
    bool holdFilter;  // else the log callback is held
    size_t texts;
    // What the bounded queues can hold, plus the text held at the gate and the one the
    // receive thread may have in hand.
    size_t mostDelivered;
};

// A flood into a receiver whose filter or log callback is stuck: what waits stays
// within the queue bounds (the oldest texts go first), and once the flood is over
// one note tells how many were dropped. The bus then goes on as before.
TEST_F(LogBus, FloodIntoASlowReceiverStaysBoundedAndTellsTheDrops) {
    const FloodCase cases[] = {
        // Held log callback: the output queue fills, then the input queue.
        {"log", false, 4 * kMaxQueuedTexts, 2 * kMaxQueuedTexts + 2},
        // Held filter: the input queue alone fills.
        {"filter", true, 4 * kMaxQueuedTexts, kMaxQueuedTexts + 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slowStage);
        const unsigned short port = FreePorts(1)[0];
        SlowLog log;
        GatedFilter filter(c.holdFilter);
        if (c.holdFilter) log.first = false;
        auto rx = NewBus();
        rx->RegisterFilterFn(&filter);
        rx->RegisterLogFn(&log);
        rx->AddReceiver(port);
        RawSocket peer;
        Flood(peer, port, c.texts, c.holdFilter ? nullptr : &filter);
        // What the kernel still holds for the port would arrive after the gate opens and
        // blur the count: let the receive thread take it first.
        const auto drained = std::chrono::steady_clock::now() + 5s;
        while (ReceiveBufferBytes(port).value_or(0) > 0 && std::chrono::steady_clock::now() < drained)
            std::this_thread::yield();
        EXPECT_EQ(ReceiveBufferBytes(port), 0u);

        (c.holdFilter ? filter.gate : log.gate).Open();
        // Every text delivered, then the note: wait until a note has come.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        Delivered d;
        while (std::chrono::steady_clock::now() < deadline) {
            log.collected.WaitFor(log.collected.Texts().size() + 1, 100ms);
            d = Sort(log.collected.Texts());
            if (!d.notes.empty()) break;
        }
        ASSERT_EQ(d.notes.size(), 1u) << d.flood.size() << " flood texts delivered";
        const DropNote& note = d.notes[0];
        EXPECT_EQ(note.reason, "queue full");
        EXPECT_GE(note.count, 1u);
        EXPECT_LE(d.flood.size(), c.mostDelivered);
        EXPECT_LE(d.flood.size() + note.count, c.texts);
        // Nothing the filter let through got lost without being counted.
        EXPECT_GE(d.flood.size() + note.count, filter.calls.load());
        EXPECT_TRUE(std::is_sorted(d.flood.begin(), d.flood.end()));
        EXPECT_EQ(d.lastNoteAt, d.flood.size()) << "the note comes after every flood text";
        // The oldest texts went: the newest text the filter saw is among those delivered
        // (the first one, held at the gate, is delivered too).
        if (!c.holdFilter) {
            EXPECT_GT(d.flood.back(), c.texts - kMaxQueuedTexts);
        }

        // The bus goes on as before, without a further note.
        const size_t before = log.collected.Texts().size();
        peer.SendTo(port, "after");
        ASSERT_TRUE(log.collected.WaitFor(before + 1));
        EXPECT_EQ(log.collected.Texts().back(), "after");
        rx->RemoveReceiver(port);
    }
}

// Deinit delivers what is queued only for its time limit: a slow receiver with a full
// queue (several seconds of work) does not hold the closing caller, and the last text
// tells how many were dropped, the flood's drops included.
TEST_F(LogBus, DeinitDeliversForItsTimeLimitThenTellsWhatWasDropped) {
    const unsigned short port = FreePorts(1)[0];
    SlowLog log;
    GatedFilter filter(false);
    log.costPerCall = 2ms;  // a full queue costs kMaxQueuedTexts * 2 ms, about 8 s
    ITavricLog* bus = TavricLog::Init();
    bus->RegisterFilterFn(&filter);
    bus->RegisterLogFn(&log);
    bus->AddReceiver(port);
    RawSocket peer;
    const size_t sent = kMaxQueuedTexts + kMaxQueuedTexts / 2;
    Flood(peer, port, sent, &filter);
    const auto flooded = std::chrono::steady_clock::now() + 5s;
    while (filter.calls < sent - 128 && std::chrono::steady_clock::now() < flooded) std::this_thread::yield();

    log.gate.Open();
    const auto start = std::chrono::steady_clock::now();
    TavricLog::Deinit(bus);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, kCloseDeliveryTime + 2s);

    const Delivered d = Sort(log.collected.Texts());
    ASSERT_EQ(d.notes.size(), 1u);
    EXPECT_EQ(d.notes[0].reason, "queue full or no time left to deliver them at close");
    EXPECT_EQ(d.lastNoteAt, d.flood.size()) << "the note is the last text";
    EXPECT_LT(d.flood.size(), kMaxQueuedTexts);
    EXPECT_GE(d.flood.size() + d.notes[0].count, filter.calls.load());
    EXPECT_LE(d.flood.size() + d.notes[0].count, sent);
}

}  // namespace
