// The whole C interface under four threads at once, against the camera emulator in a
// namespace pair: each thread makes a bounded number of calls drawn from a table
// (every module's information commands with buffers of every size, port reads,
// starts and stops, flushes of every kind, queues, revokes and new buffers on the UDP
// and TCP streams, event waits, closes of every module and their reopening), on
// handles that are live, closed before or made up. Every answer is a GenTL code and
// nothing hangs (a watchdog ends the run); an ASan/UBSan or TSan build reports what
// the calls corrupt or race on. Last, the library closes while three threads call.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/gentl/exports/overlapping_calls_fixture.h"

namespace {

using namespace GenTL;
using namespace std::chrono_literals;
using tavric::testing::IsGenTLCode;
using tavric::testing::Watchdog;

constexpr int kThreads = 4;
// With four threads this makes 1200 draws in the first part of the test. Kinds with one case out
// of the 30 in OneCall come up about 40 times.
constexpr int kCallsPerThread = 300;
constexpr int kBuffersPerStream = 3;
constexpr const char* kDeviceId = "EMU0001";  // the emulator's serial number

// What a made-up handle points at: a record that looks like the producer's own.
struct LookAlike {
    uint64_t tag = 0x544156524943;
    // Non-null on purpose, so code that took the record for a module and only tested this member
    // for null would go on to follow it.
    void* module = reinterpret_cast<void*>(0x1234);
} gLookAlike;

// The threads share one set of slots. Closing calls empty slots, Reopen fills them again, and the
// other calls read them through Pick without a lock. A handle can therefore be closed by another
// thread between its load and its use, which is the overlap the test is after.
class WholeInterface : public tavric::testing::ProducerOnEmulator {
protected:
    struct Stream {
        std::atomic<void*> handle{nullptr};
        std::atomic<void*> event{nullptr};
        std::array<std::atomic<void*>, kBuffersPerStream> buffers{};
    };

    // The handles every thread uses; a slot holds the latest handle, which another
    // thread may have closed meanwhile.
    std::atomic<void*> tl{nullptr}, iface{nullptr}, dev{nullptr}, port{nullptr};
    // Both entries are handled alike; the index in this array is the stream index that Reopen
    // passes to DevGetDataStreamID.
    std::array<Stream, 2> streams;
    // Held only while the list is read or extended, never across a GenTL call. Reopen takes it
    // through Retire while holding reopenLock, and nothing takes the two in the opposite order, so
    // they cannot deadlock.
    std::mutex closedLock;
    std::vector<void*> closed;  // guarded by closedLock
    std::mutex reopenLock;      // one thread at a time opens what is missing

    void SetUp() override {
        ProducerOnEmulator::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function, so it has
        // to be tested here before its handles are used.
        if (IsSkipped() || HasFatalFailure()) return;
        tl = tl_;
        iface = iface_;
        dev = dev_;
        port = port_;
        // With the four slots above filled and answering, this first call has only the streams,
        // their buffers and their events left to open.
        Reopen();
    }

    void Retire(void* h) {
        if (!h) return;
        std::lock_guard<std::mutex> g(closedLock);
        // Entries are never removed, so the cap bounds the list; from the 257th handle on they are
        // dropped, which only narrows what Pick can draw.
        if (closed.size() < 256) closed.push_back(h);
    }
    void RetireStream(Stream& s) {
        // The exchange empties the slot and hands its value to one caller only, so two threads
        // retiring the same stream do not both record the handle.
        Retire(s.handle.exchange(nullptr));
        Retire(s.event.exchange(nullptr));
        for (auto& b : s.buffers) Retire(b.exchange(nullptr));
    }
    void RetireDevice() {
        Retire(dev.exchange(nullptr));
        Retire(port.exchange(nullptr));
        // The streams were opened from this device, so their slots are emptied too, and Reopen
        // then opens them again on the new device.
        for (Stream& s : streams) RetireStream(s);
    }

    // A handle of the slot most of the time, else one closed before or a made-up one.
    void* Pick(std::mt19937& random, const std::atomic<void*>& slot) {
        // Rolls 0 to 14 (75%) give the slot, 15 to 17 (15%) a retired handle and 18 or 19 (10%) a
        // made-up one. While nothing has been retired yet, 15 to 17 fall through, so a made-up
        // handle comes up in 25% of the draws.
        const unsigned roll = random() % 20;
        // May be null if the slot was emptied and not yet refilled.
        if (roll < 15) return slot.load();
        if (roll < 18) {
            std::lock_guard<std::mutex> g(closedLock);
            if (!closed.empty()) return closed[random() % closed.size()];
        }
        void* madeUp[] = {nullptr, &gLookAlike, reinterpret_cast<void*>(0x10), const_cast<unsigned*>(&roll)};
        return madeUp[random() % 4];
    }

    // Opens what a close took away (its slot empty, or its handle refused).
    void Reopen() {
        // Works from the system module down to the streams, because opening a module needs its
        // parent's handle. If a step fails, for instance because another thread has just closed
        // the parent, it returns and leaves the rest to a later call.
        std::lock_guard<std::mutex> g(reopenLock);
        INFO_DATATYPE type = 0;
        char text[256];
        size_t size = sizeof text;
        // Only GC_ERR_INVALID_HANDLE counts as closed. With any other error the handle stays in
        // its slot, so a live module is not opened a second time.
        if (!tl.load() || TLGetInfo(tl.load(), TL_INFO_ID, &type, text, &size) == GC_ERR_INVALID_HANDLE) {
            // Nothing below a closed system module can be kept, so the slots under it are emptied
            // as well and the steps below open them anew.
            RetireDevice();
            Retire(iface.exchange(nullptr));
            Retire(tl.exchange(nullptr));
            TL_HANDLE h = nullptr;
            if (TLOpen(&h) != GC_ERR_SUCCESS) return;
            tl = h;
        }
        // The size is both input and output: the previous information call may have left the
        // length of its text there, so the full capacity is set again.
        size = sizeof text;
        if (!iface.load() || IFGetInfo(iface.load(), INTERFACE_INFO_ID, &type, text, &size) == GC_ERR_INVALID_HANDLE) {
            Retire(iface.exchange(nullptr));
            IF_HANDLE h = nullptr;
            if (TLOpenInterface(tl.load(), ifaceId_.c_str(), &h) != GC_ERR_SUCCESS) return;
            // The device list is filled before the handle is published, since a device can be
            // opened by its ID only once the interface has found it. Whether the list changed does
            // not matter here.
            bool8_t changed = 0;
            (void)IFUpdateDeviceList(h, &changed, 200);
            iface = h;
        }
        size = sizeof text;
        if (!dev.load() || DevGetInfo(dev.load(), DEVICE_INFO_ID, &type, text, &size) == GC_ERR_INVALID_HANDLE) {
            RetireDevice();
            DEV_HANDLE h = nullptr;
            if (IFOpenDevice(iface.load(), kDeviceId, DEVICE_ACCESS_CONTROL, &h) != GC_ERR_SUCCESS) return;
            PORT_HANDLE p = nullptr;
            (void)DevGetPort(h, &p);
            // Stored before the device, so a thread that sees the new device also finds the new
            // port in its slot.
            port = p;
            dev = h;
        }
        for (uint32_t index = 0; index < streams.size(); ++index) {
            Stream& s = streams[index];
            bool8_t grabbing = 0;
            size = sizeof grabbing;
            if (s.handle.load() &&
                DSGetInfo(s.handle.load(), STREAM_INFO_IS_GRABBING, &type, &grabbing, &size) != GC_ERR_INVALID_HANDLE)
                continue;
            RetireStream(s);
            char id[64] = {};
            size = sizeof id;
            DS_HANDLE ds = nullptr;
            // Another thread may close the device between these two calls. The stream's slots then
            // stay empty and a later Reopen tries again.
            if (DevGetDataStreamID(dev.load(), index, id, &size) != 0 || DevOpenDataStream(dev.load(), id, &ds) != 0)
                continue;
            // The buffers are announced and queued before the stream handle is published, so an
            // acquisition started through the slot has somewhere to put its data.
            for (auto& b : s.buffers) {
                BUFFER_HANDLE h = nullptr;
                if (DSAllocAndAnnounceBuffer(ds, kPayload, nullptr, &h) == 0) {
                    (void)DSQueueBuffer(ds, h);
                    b = h;
                }
            }
            EVENT_HANDLE e = nullptr;
            if (GCRegisterEvent(ds, EVENT_NEW_BUFFER, &e) == 0) s.event = e;
            // Published last: until then other threads find this slot empty and cannot close the
            // stream while it is being set up.
            s.handle = ds;
        }
    }

    // One call drawn from the table.
    GC_ERROR OneCall(std::mt19937& random) {
        // The same numbers go to all modules, so one value can be a known command for one module
        // and unknown to another. GenTL leaves those from 1000 up to the producer.
        static const int32_t kInfoCommands[] = {0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,
                                                12,   13,   14,   15,   16,   17,   18,   19,   20,   21,   22,   23,
                                                24,   25,   30,   1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008,
                                                1009, 1010, 1011, 1012, 1013, 1014, 1015, 1016, 1017, 9999};
        // No entry exceeds the 1024 bytes of the output array, so the size passed never promises
        // more room than there is.
        static const size_t kSizes[] = {0, 1, 2, 4, 7, 8, 16, 64, 1024};
        static const int32_t kFlushes[] = {0, 1, 2, 3, 4, 5, 1001, 1002, 1003, -1};
        uint8_t out[1024];
        const int32_t cmd = kInfoCommands[random() % std::size(kInfoCommands)];
        size_t size = kSizes[random() % std::size(kSizes)];
        void* buffer = random() % 8 == 0 ? nullptr : out;
        INFO_DATATYPE type = 0;
        Stream& s = streams[random() % streams.size()];
        // The buffer is picked apart from the stream handle, so a call can combine a live stream
        // with a retired buffer, or the reverse.
        auto buffer_of = [&]() { return Pick(random, s.buffers[random() % kBuffersPerStream]); };
        // The draw gives 0 to 29. Starts and stops have two cases each, so they come up twice as
        // often as the single ones, and 29 goes to the default.
        switch (random() % 30) {
            case 0:
                return GCGetInfo(cmd, &type, buffer, &size);
            case 1:
                return TLGetInfo(Pick(random, tl), cmd, &type, buffer, &size);
            case 2:
                return IFGetInfo(Pick(random, iface), cmd, &type, buffer, &size);
            case 3:
                return DevGetInfo(Pick(random, dev), cmd, &type, buffer, &size);
            case 4:
                return DSGetInfo(Pick(random, s.handle), cmd, &type, buffer, &size);
            case 5:
                return DSGetBufferInfo(Pick(random, s.handle), buffer_of(), cmd, &type, buffer, &size);
            case 6:
                return GCGetPortInfo(Pick(random, random() % 2 ? port : s.handle), cmd, &type, buffer, &size);
            case 7:
                return EventGetInfo(Pick(random, s.event), cmd, &type, buffer, &size);
            case 8:
                return IFGetDeviceInfo(Pick(random, iface), kDeviceId, cmd, &type, buffer, &size);
            case 9:
                return TLGetInterfaceInfo(Pick(random, tl), ifaceId_.c_str(), cmd, &type, buffer, &size);
            case 10:
                return GCGetPortURLInfo(Pick(random, random() % 2 ? port : dev), random() % 3, cmd, &type, buffer,
                                        &size);
            case 11: {
                // Changes only the 1024 entry, which becomes a read of 512 bytes.
                size = std::min<size_t>(size, 512);
                return GCReadPort(Pick(random, port), random() % 2 ? 0x0000 : 0x0934, buffer, &size);
            }
            case 12: {
                uint32_t count = 0;
                return random() % 2 ? IFGetNumDevices(Pick(random, iface), &count)
                                    : DevGetNumDataStreams(Pick(random, dev), &count);
            }
            case 13:
            case 14:
                return DSStartAcquisition(Pick(random, s.handle), ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
            case 15:
            case 16:
                return DSStopAcquisition(Pick(random, s.handle), ACQ_STOP_FLAGS_DEFAULT);
            case 17:
                return DSFlushQueue(Pick(random, s.handle), kFlushes[random() % std::size(kFlushes)]);
            case 18:
                return DSQueueBuffer(Pick(random, s.handle), buffer_of());
            case 19: {
                auto& slot = s.buffers[random() % kBuffersPerStream];
                void* b = slot.load();
                const GC_ERROR rc = DSRevokeBuffer(Pick(random, s.handle), b, nullptr, nullptr);
                // The slot is cleared only if it still holds the revoked buffer; another thread
                // may have emptied it or put a new one there.
                if (rc == GC_ERR_SUCCESS && slot.compare_exchange_strong(b, nullptr)) Retire(b);
                return rc;
            }
            case 20: {
                auto& slot = s.buffers[random() % kBuffersPerStream];
                BUFFER_HANDLE h = nullptr;
                const GC_ERROR rc =
                    DSAllocAndAnnounceBuffer(Pick(random, s.handle), random() % 4 ? kPayload : 0, nullptr, &h);
                void* empty = nullptr;
                // A new buffer goes only into an empty slot. Otherwise it stays announced and its
                // handle joins the retired ones, so that list can also hold handles that are still
                // live.
                if (rc == GC_ERR_SUCCESS && !slot.compare_exchange_strong(empty, h)) Retire(h);
                return rc;
            }
            case 21: {
                EVENT_NEW_BUFFER_DATA data{};
                size_t dataSize = sizeof data;
                // The wait is at most 10 ms, which keeps the total run time bounded when no buffer
                // arrives.
                const GC_ERROR rc = EventGetData(Pick(random, s.event), &data, &dataSize, random() % 2 ? 0 : 10);
                // Gives the filled buffer back so that the stream does not run dry. The result is
                // ignored because the stream or the buffer may be gone by now; only the answer to
                // the wait is returned.
                if (rc == GC_ERR_SUCCESS) (void)DSQueueBuffer(s.handle.load(), data.BufferHandle);
                return rc;
            }
            case 22:
                return random() % 2 ? EventFlush(Pick(random, s.event)) : EventKill(Pick(random, s.event));
            case 23: {
                bool8_t changed = 0;
                return IFUpdateDeviceList(Pick(random, iface), &changed, 30);
            }
            case 24: {
                GC_ERROR code = 0;
                char text[64];
                size_t textSize = random() % 2 ? sizeof text : 4;
                return GCGetLastError(&code, text, &textSize);
            }
            case 25: {
                void* h = s.handle.load();
                const GC_ERROR rc = DSClose(h);
                // The exchange fails if Reopen has already put another stream in the slot, and the
                // new stream's buffers and event are then left alone.
                if (rc == GC_ERR_SUCCESS && s.handle.compare_exchange_strong(h, nullptr)) RetireStream(s);
                return rc;
            }
            case 26: {
                // Here the pointer variable itself receives the parent's handle; the output array
                // is not used. Two draws in three end here, so a device close comes up about once
                // in 90 calls, or 13 times in 1200.
                if (random() % 3) return DevGetParentIF(Pick(random, dev), &buffer);
                void* h = dev.load();
                const GC_ERROR rc = DevClose(h);
                if (rc == GC_ERR_SUCCESS && dev.compare_exchange_strong(h, nullptr)) RetireDevice();
                return rc;
            }
            case 27: {
                if (random() % 3) return IFGetParentTL(Pick(random, iface), &buffer);
                void* h = iface.load();
                const GC_ERROR rc = IFClose(h);
                // The device and stream slots are left filled, so the other threads go on using
                // handles from below a closed interface until Reopen finds them refused.
                if (rc == GC_ERR_SUCCESS && iface.compare_exchange_strong(h, nullptr)) Retire(h);
                return rc;
            }
            case 28: {
                // Closing the system module is the rarest call, one in 120 or about 10 in 1200,
                // since it takes everything else with it.
                if (random() % 4) return DSGetParentDev(Pick(random, s.handle), &buffer);
                void* h = tl.load();
                const GC_ERROR rc = TLClose(h);
                if (rc == GC_ERR_SUCCESS && tl.compare_exchange_strong(h, nullptr)) {
                    Retire(h);
                    Retire(iface.exchange(nullptr));
                    RetireDevice();
                }
                return rc;
            }
            default:
                Reopen();
                // Reports success even if nothing could be opened, because Reopen has no result to
                // pass on.
                return GC_ERR_SUCCESS;
        }
    }
};

TEST_F(WholeInterface, FourThreadsOnLiveClosedAndMadeUpHandlesGetGenTLCodesOnly) {
    std::atomic<int> strange{0};
    std::atomic<int> strangeCode{0};
    std::atomic<int> succeeded{0};
    {
        // The block ends the watchdog's life after the joins, so its limit covers just the
        // threads' work.
        Watchdog watchdog(240s, "the calls of four threads");
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                // Fixed seeds, 1000 to 1003, give the threads different but repeatable random
                // numbers; how their calls interleave still varies from run to run.
                std::mt19937 random(1000u + unsigned(t));
                for (int i = 0; i < kCallsPerThread; ++i) {
                    const GC_ERROR rc = OneCall(random);
                    if (rc == GC_ERR_SUCCESS) ++succeeded;
                    if (!IsGenTLCode(rc)) {
                        ++strange;
                        // Keeps the latest strange code only, as an example for the failure
                        // message.
                        strangeCode = rc;
                    }
                }
            });
        for (auto& t : threads) t.join();
    }
    EXPECT_EQ(strange.load(), 0) << "an answer that is no GenTL code, e.g. " << strangeCode.load();
    // More than 120 of the 1200 calls must succeed. About 40 successes are expected from Reopen
    // draws alone, so the limit also asks for real calls that reached an open module.
    EXPECT_GT(succeeded.load(), kThreads * kCallsPerThread / 10) << "the calls hardly reached a live module";

    // The library closes while three threads go on calling: they end refused (-1002).
    Reopen();
    {
        Watchdog watchdog(120s, "GCCloseLib while three threads call");
        std::atomic<bool> closing{false};
        std::vector<std::thread> callers;
        for (int t = 0; t < 3; ++t)
            callers.emplace_back([&, t] {
                std::mt19937 random(2000u + unsigned(t));
                int afterClose = 0;
                // Ends after 300 calls, or sooner once 20 have returned with the flag set, so a
                // caller does not go on long against a closed library.
                for (int i = 0; i < kCallsPerThread && afterClose < 20; ++i) {
                    const GC_ERROR rc = OneCall(random);
                    if (!IsGenTLCode(rc)) ++strange;
                    if (closing.load()) ++afterClose;
                }
            });
        // Set before the close begins, so the 20 counted calls can overlap the closing itself as
        // well as follow it.
        closing = true;
        EXPECT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
        for (auto& t : callers) t.join();
    }
    EXPECT_EQ(strange.load(), 0);
    // The library must be able to start again after closing under load, and opening and closing a
    // fresh system module shows that it is usable.
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    TL_HANDLE fresh = nullptr;
    ASSERT_EQ(TLOpen(&fresh), GC_ERR_SUCCESS);
    EXPECT_EQ(TLClose(fresh), GC_ERR_SUCCESS);
}

}  // namespace
