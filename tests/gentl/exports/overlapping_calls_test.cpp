// Calls of one consumer's threads that overlap, against the camera emulator in a
// namespace pair, through the built producer's C functions: two stops of one stream
// at once, a stop racing its device's close, port reads and a stop while the device
// or the system closes, an interface closed while it discovers, discovery with no
// time-out, and a buffer the receive thread fills on the UDP and TCP streams while
// the consumer flushes and revokes. A watchdog fails a call that does not return;
// an ASan build shows a module freed under a call.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "tests/gentl/exports/overlapping_calls_fixture.h"

namespace {

using namespace GenTL;
using namespace std::chrono_literals;
using tavric::testing::AtOnce;
using tavric::testing::Watchdog;

using Clock = std::chrono::steady_clock;

class Overlapping : public tavric::testing::ProducerOnEmulator {};

const struct {
    const char* name;
    uint32_t index;
} kStreams[] = {{"UDP", 0}, {"TCP", 1}};

// Of two stops at once the first stops the stream and the second finds it stopped
// (-1004); then it starts again. On both transports, a few rounds each.
TEST_F(Overlapping, OfTwoStopsAtOnceTheSecondFindsTheStreamStopped) {
    for (const auto& s : kStreams) {
        SCOPED_TRACE(s.name);
        const DS_HANDLE ds = OpenStream(s.index, 4);
        ASSERT_NE(ds, nullptr);
        Watchdog watchdog(60s, std::string("two stops on the ") + s.name + " stream");
        for (int round = 0; round < 5; ++round) {
            ASSERT_EQ(DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
            auto stop = [ds] { return DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT); };
            std::vector<GC_ERROR> results = AtOnce({stop, stop});
            std::sort(results.begin(), results.end());
            EXPECT_EQ(results, (std::vector<GC_ERROR>{GC_ERR_RESOURCE_IN_USE, GC_ERR_SUCCESS})) << "round " << round;
        }
        EXPECT_EQ(DSClose(ds), 0);
    }
}

// A stop racing the close of its device, or of the whole system, ends on both
// transports, and so does the close (the camera streaming in the second row); the
// stream's handle is gone after it.
TEST_F(Overlapping, AStopRacingTheCloseOfItsDeviceOrSystemEnds) {
    const struct {
        const char* what;
        bool system;
    } rows[] = {{"DevClose", false}, {"TLClose", true}};
    for (const auto& row : rows)
        for (const auto& s : kStreams) {
            SCOPED_TRACE(std::string(row.what) + ", " + s.name);
            const DS_HANDLE ds = OpenStream(s.index, 4);
            ASSERT_NE(ds, nullptr);
            if (row.system)
                ASSERT_NO_FATAL_FAILURE(StartStreaming(ds));
            else
                ASSERT_EQ(DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
            std::vector<GC_ERROR> results;
            {
                Watchdog watchdog(60s, std::string(row.what) + " racing a stop on the " + s.name + " stream");
                results = AtOnce({[ds] { return DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT); },
                                  [this, &row] { return row.system ? TLClose(tl_) : DevClose(dev_); }});
            }
            EXPECT_TRUE(results[0] == GC_ERR_SUCCESS || results[0] == GC_ERR_INVALID_HANDLE) << results[0];
            EXPECT_EQ(results[1], GC_ERR_SUCCESS);
            INFO_DATATYPE type = 0;
            bool8_t grabbing = 0;
            size_t size = sizeof grabbing;
            EXPECT_EQ(DSGetInfo(ds, STREAM_INFO_IS_GRABBING, &type, &grabbing, &size), GC_ERR_INVALID_HANDLE);
            ASSERT_NO_FATAL_FAILURE(Reopen(row.system));
        }
}

// A thread reads the camera's registers through the remote port in a loop while the
// device (and, in the second row, the whole system) is closed: every read answers
// 0 until the close and -1006 after it, and the close waits for the read inside.
TEST_F(Overlapping, ACloseWaitsForThePortReadInsideAndRefusesTheNext) {
    const struct {
        const char* what;
        bool system;
    } rows[] = {{"DevClose", false}, {"TLClose", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::atomic<int> reads{0};
        std::vector<GC_ERROR> seen;
        std::thread reader([&, port = port_] {
            const auto deadline = Clock::now() + 30s;
            while (Clock::now() < deadline) {
                uint8_t version[4] = {};
                size_t size = sizeof version;
                const GC_ERROR rc = GCReadPort(port, 0x0000, version, &size);
                if (seen.empty() || seen.back() != rc) seen.push_back(rc);
                if (rc != GC_ERR_SUCCESS) break;
                ++reads;
            }
        });
        {
            Watchdog watchdog(60s, row.what);
            while (reads.load() < 20) std::this_thread::yield();
            EXPECT_EQ(row.system ? TLClose(tl_) : DevClose(dev_), GC_ERR_SUCCESS);
            reader.join();
        }
        EXPECT_EQ(seen, (std::vector<GC_ERROR>{GC_ERR_SUCCESS, GC_ERR_INVALID_HANDLE}));
        ASSERT_NO_FATAL_FAILURE(Reopen(row.system));
    }
}

// A wait for the next leader without a time-out, on a stream of a camera that does
// not stream, while the device closes: the close ends the wait (-1012) instead of
// waiting behind it, on both transports.
TEST_F(Overlapping, ADeviceCloseEndsAWaitForTheNextLeader) {
    for (const auto& s : kStreams) {
        SCOPED_TRACE(s.name);
        const DS_HANDLE ds = OpenStream(s.index, 2);
        ASSERT_NE(ds, nullptr);
        ASSERT_EQ(DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
        ASSERT_EQ(GenTL::DSResetWaitForNextLeader(ds), 0);
        std::atomic<bool> waiting{false};
        GC_ERROR waited = GC_ERR_SUCCESS;
        {
            Watchdog watchdog(60s, std::string("DevClose during a leader wait on the ") + s.name + " stream");
            std::thread waiter([&] {
                waiting = true;
                waited = GenTL::DSWaitForNextLeader(ds, GENTL_INFINITE);
            });
            while (!waiting.load()) std::this_thread::yield();
            EXPECT_EQ(DevClose(dev_), GC_ERR_SUCCESS);
            waiter.join();
        }
        EXPECT_TRUE(waited == GC_ERR_ABORT || waited == GC_ERR_INVALID_HANDLE) << waited;
        ASSERT_NO_FATAL_FAILURE(OpenDevice());
    }
}

// An interface closed while another thread discovers on it: the discovery ends (with
// the camera found, or refused when the close came first), the close waits for it
// (a discovery listens for about its whole time-out, so a close that waited ends
// about that long after the discovery was called), and the interface opens again.
TEST_F(Overlapping, AnInterfaceClosedWhileItDiscoversWaitsForTheDiscovery) {
    constexpr auto kDiscovery = 300ms;
    ASSERT_EQ(DevClose(dev_), 0);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::atomic<bool> calling{false};
        GC_ERROR discovered = GC_ERR_ERROR;
        Clock::time_point called{}, closeEnd{};
        {
            Watchdog watchdog(60s, "IFClose racing IFUpdateDeviceList");
            std::thread discovery([&, iface = iface_] {
                called = Clock::now();
                calling = true;
                bool8_t changed = 0;
                discovered = IFUpdateDeviceList(iface, &changed, kDiscovery.count());
            });
            while (!calling.load()) std::this_thread::yield();
            EXPECT_EQ(IFClose(iface_), GC_ERR_SUCCESS);
            closeEnd = Clock::now();
            discovery.join();
        }
        EXPECT_TRUE(discovered == GC_ERR_SUCCESS || discovered == GC_ERR_INVALID_HANDLE) << discovered;
        // (two thirds of it: the discovery counts its time from its own start, in
        // the socket's millisecond steps)
        if (discovered == GC_ERR_SUCCESS) EXPECT_GE(closeEnd - called, kDiscovery * 2 / 3) << "the close did not wait";
        ASSERT_EQ(TLOpenInterface(tl_, ifaceId_.c_str(), &iface_), 0);
    }
}

// Two discoveries at once on one interface: each finds the camera (they share the
// interface's socket, so without taking turns one takes the other's answers).
TEST_F(Overlapping, TwoDiscoveriesAtOnceBothFindTheCamera) {
    Watchdog watchdog(60s, "two IFUpdateDeviceList at once");
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        auto discover = [this]() -> GC_ERROR {
            bool8_t changed = 0;
            const GC_ERROR rc = IFUpdateDeviceList(iface_, &changed, 200);
            uint32_t devices = 0;
            if (rc == GC_ERR_SUCCESS && IFGetNumDevices(iface_, &devices) == GC_ERR_SUCCESS && devices != 1)
                return GC_ERR_NO_DATA;
            return rc;
        };
        EXPECT_EQ(AtOnce({discover, discover}), (std::vector<GC_ERROR>{GC_ERR_SUCCESS, GC_ERR_SUCCESS}));
    }
}

// No time-out at all is a bounded discovery: it returns, with the camera found.
TEST_F(Overlapping, DiscoveryWithNoTimeOutReturns) {
    Watchdog watchdog(30s, "IFUpdateDeviceList(GENTL_INFINITE)");
    bool8_t changed = 0;
    ASSERT_EQ(IFUpdateDeviceList(iface_, &changed, GENTL_INFINITE), 0);
    uint32_t devices = 0;
    ASSERT_EQ(IFGetNumDevices(iface_, &devices), 0);
    EXPECT_EQ(devices, 1u);
}

// While the camera streams, the consumer flushes, queues again and revokes in several
// orders: the buffer the receive thread fills is never taken from it (revoke answers
// -1022 while it fills), every code is one of those the calls name, and after a stop
// every buffer is revoked and new ones stream exact frames.
TEST_F(Overlapping, ABufferBeingFilledIsNeverRevokedOnEitherTransport) {
    const std::vector<ACQ_QUEUE_TYPE> flushes = {ACQ_QUEUE_ALL_DISCARD,    ACQ_QUEUE_FILL_TO_OUTPUT,
                                                 ACQ_QUEUE_OUTPUT_DISCARD, ACQ_QUEUE_INPUT_TO_OUTPUT,
                                                 ACQ_QUEUE_FILL_DISCARD,   ACQ_QUEUE_ALL_TO_INPUT};
    const std::vector<uint8_t> expected = tavric::testing::Mono8BeamFrame(kSide, kSide);
    for (const auto& s : kStreams) {
        SCOPED_TRACE(s.name);
        std::vector<BUFFER_HANDLE> buffers;
        const DS_HANDLE ds = OpenStream(s.index, 4, &buffers);
        ASSERT_NE(ds, nullptr);
        EVENT_HANDLE event = nullptr;
        ASSERT_EQ(GCRegisterEvent(ds, EVENT_NEW_BUFFER, &event), 0);
        Watchdog watchdog(90s, std::string("flushes and revokes on the ") + s.name + " stream");
        ASSERT_NO_FATAL_FAILURE(StartStreaming(ds));
        for (size_t turn = 0; turn < 3 * flushes.size(); ++turn) {
            const ACQ_QUEUE_TYPE flush = flushes[turn % flushes.size()];
            for (BUFFER_HANDLE b : buffers) {
                const GC_ERROR queued = DSQueueBuffer(ds, b);
                EXPECT_TRUE(queued == 0 || queued == GC_ERR_INVALID_BUFFER || queued == GC_ERR_BUSY) << queued;
            }
            const GC_ERROR flushed = DSFlushQueue(ds, flush);
            // Input to output is for the oldest-first mode only (-1009 in the default one).
            EXPECT_TRUE(flushed == 0 || flushed == GC_ERR_BUSY ||
                        (flush == ACQ_QUEUE_INPUT_TO_OUTPUT && flushed == GC_ERR_INVALID_PARAMETER))
                << flush << ": " << flushed;
            (void)NextBuffer(event, 20);
            for (BUFFER_HANDLE& b : buffers) {
                void* memory = nullptr;
                const GC_ERROR revoked = DSRevokeBuffer(ds, b, &memory, nullptr);
                EXPECT_TRUE(revoked == 0 || revoked == GC_ERR_BUSY) << revoked;
                if (revoked != 0) continue;
                // A new buffer in its place: announcing refuses while grabbing.
                b = nullptr;
            }
            buffers.erase(std::remove(buffers.begin(), buffers.end(), nullptr), buffers.end());
        }
        ASSERT_EQ(DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), 0);
        ASSERT_EQ(WriteCameraRegister(acquisitionStop_, 1), 0);
        ASSERT_EQ(DSFlushQueue(ds, ACQ_QUEUE_ALL_DISCARD), 0);
        for (BUFFER_HANDLE b : buffers) EXPECT_EQ(DSRevokeBuffer(ds, b, nullptr, nullptr), 0);
        buffers.clear();
        for (int i = 0; i < 4; ++i) {
            BUFFER_HANDLE b = nullptr;
            ASSERT_EQ(DSAllocAndAnnounceBuffer(ds, kPayload, nullptr, &b), 0);
            ASSERT_EQ(DSQueueBuffer(ds, b), 0);
        }
        ASSERT_NO_FATAL_FAILURE(StartStreaming(ds));
        int exact = 0;
        for (int i = 0; i < 50 && exact < 3; ++i) {
            const BUFFER_HANDLE b = NextBuffer(event, 1000);
            if (!b) continue;
            INFO_DATATYPE type = 0;
            void* base = nullptr;
            size_t size = sizeof base;
            bool8_t incomplete = 1;
            size_t isize = sizeof incomplete;
            if (DSGetBufferInfo(ds, b, BUFFER_INFO_BASE, &type, &base, &size) == 0 &&
                DSGetBufferInfo(ds, b, BUFFER_INFO_IS_INCOMPLETE, &type, &incomplete, &isize) == 0 && !incomplete &&
                std::equal(expected.begin(), expected.end(), static_cast<const uint8_t*>(base)))
                ++exact;
            EXPECT_EQ(DSQueueBuffer(ds, b), 0);
        }
        EXPECT_EQ(exact, 3);
        ASSERT_EQ(DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), 0);
        ASSERT_EQ(WriteCameraRegister(acquisitionStop_, 1), 0);
        ASSERT_EQ(GCUnregisterEvent(ds, EVENT_NEW_BUFFER), 0);
        ASSERT_EQ(DSClose(ds), 0);
    }
}

}  // namespace
