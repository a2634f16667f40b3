#pragma once
// GenTL::EvsDecodeContext: what an event-sensor decoder thread uses of its stream,
// filled by the stream (driver-assisted DataStreamGevEvsLwf or socket
// DataStreamGevUDPEvs) before it starts the thread, and the log seam the threads
// write through.
//
// Ownership and threads: the stream owns the context and everything it points to,
// and keeps them alive until it has stopped and joined the thread. The decoder
// thread reads the settings and pointers; the sensor size is atomic because the
// stream may learn it while the thread runs (SetupResendRetryParams), and the
// decoder stop flag is atomic because StopAcquisition sets it from the consumer's
// thread. Everything pointed to carries its own lock (the state machines, the
// event-block queue, the trigger queue); StreamInfo's fields are atomics.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "gentl/api/gentl.h"
#include "gentl/evs/evs_core.h"
#include "gentl/evs/evs_event_block_queue.h"
#include "gentl/evs/evs_trigger_queue.h"
#include "gentl/stream/buffer_state_machine.h"
#include "gentl/stream/stream_info.h"

namespace GenTL {

// The two stream families; the bodies differ where the family tables say.
enum class EvsFamily { Driver, Socket };

// Where the threads' log lines go: the producer's GenTL logger by default (levels
// DEBUG 500, INFO 400, ERROR 200 with an empty user id).
class EvsLog {
public:
    virtual ~EvsLog() = default;
    virtual bool Enabled(int32_t level);
    virtual void Write(int32_t level, const std::string& message);
};

inline constexpr int32_t kEvsLogError = 200;
inline constexpr int32_t kEvsLogInfo = 400;
inline constexpr int32_t kEvsLogDebug = 500;

struct EvsDecodeContext {
    EvsFamily family = EvsFamily::Socket;
    std::atomic<int32_t> sensorWidth{0};
    std::atomic<int32_t> sensorHeight{0};
    StreamInfo* info = nullptr;
    // The stream's buffer handling mode, read when a buffer is delivered.
    std::function<uint64_t()> handlingMode = [] { return uint64_t(kOldestFirst); };
    BufferStateMachine* images = nullptr;        // the consumer's buffers
    EvsEventBlockQueue* eventBlocks = nullptr;   // driver family: filled event buffers
    BufferStateMachine* eventBuffers = nullptr;  // socket family: its output queue holds them
    // Takes a decoded event buffer back for refilling.
    std::function<void(BUFFER_HANDLE)> queueEvsBuffer;
    std::atomic<bool> decoderStop{false};
    // Set by a decoder that ended on invalid event data: the stream then delivers
    // nothing more until it is stopped, and says so to its consumer.
    std::atomic<bool> decoderFailed{false};
    EvsTriggerQueuePtr triggers;
    // Counts the blocks lost for want of a consumer buffer (the stream's underruns).
    std::atomic<uint64_t>* underruns = nullptr;
    EvsCoreFactory* core = nullptr;  // null: DefaultEvsCoreFactory()
    EvsLog* log = nullptr;           // null: the GenTL logger
};

// The thread bodies: CDFrame (0), XYTPFrame (1) and RawFrameDecoded (3). Each runs
// until the decoder stop flag is set (or invalid data ends the CD decoder), and
// honours a boost::thread interruption before each event buffer.
void RunEvsCdDecoder(EvsDecodeContext& context);
void RunEvsXytpDecoder(EvsDecodeContext& context);
void RunEvsRawDecoder(EvsDecodeContext& context);

// The body of a StreamEvsOutputFormat: CDFrame 0, XYTPFrame 1, RawFrameDecoded 3;
// null for RawFrameEncoded 2 (the camera's blocks go out as they are) and others.
using EvsDecoderBody = void (*)(EvsDecodeContext&);
EvsDecoderBody EvsDecoderBodyFor(int64_t outputFormat);

}  // namespace GenTL
