#pragma once
// The one implementation of the driver exchange behind the three UDP driver
// receivers; each receiver passes the texts it logs and stores.

#include <cstdint>

#include "gentl/hal/block_id.h"
#include "gentl/hal/lwf/lwf_channel_state.h"
#include "gentl/hal/stream_start_config.h"

namespace GenTL {

class IHALGev;
class DeviceHandle;

struct LwfReceiverTexts {
    const char* start;         // the receiver's qualified Start
    const char* driverStart;   // the prefix of the driver set-up's lines
    const char* queue;         // qualified QueueImageBufferInLwfDriver
    const char* nextImage;     // qualified GetNextImageFromLwf
    const char* completion;    // "...::GetQueuedCompletionStatus"
    const char* stop;          // qualified Stop
    bool copiesInfo1001;       // the plain receiver only
    bool writesConfiguration;  // the plain receiver's start sets GVSP configuration bits
    // GVSP over TCP: its own queue request; the descriptor's byte count is the size
    // filled and the data size, the height follows from it; a buffer the stream
    // allocated offers the driver its size less the header room.
    bool tcp = false;
};

extern const LwfReceiverTexts kPlainLwfTexts;
extern const LwfReceiverTexts kMultipartLwfTexts;
extern const LwfReceiverTexts kEvsLwfTexts;
extern const LwfReceiverTexts kTcpLwfTexts;

// The room a buffer the TCP stream allocates carries in front of its data.
inline constexpr uint64_t kTcpLwfHeaderRoomBytes = 60;

struct LwfEndpoints {
    uint16_t hostStreamPort = 0;
    uint32_t deviceIp = 0;
    uint64_t adapterMac = 0;
    uint64_t deviceMac = 0;
    uint32_t hostIp = 0;
    uint16_t hostControlPort = 0;
    uint16_t deviceControlPort = 0;
    uint16_t deviceStreamPort = 0;  // the camera's stream source port (0: unknown)
};

// Packets per block: leader, payload packets and trailer; 0 when packetSize does
// not exceed the headers.
uint32_t LwfNumPackets(uint64_t payloadSize, uint32_t packetSize, bool extendedId);

// The per-camera overrides of "lwfdriver.config" in the working directory, section
// "[<serial>]"; 0 for a value that is not there or not a number.
struct LwfOverrides {
    bool found = false;  // the camera's section is there
    uint32_t bufferExpiryMs = 0, nextPacketExpiryMs = 0, resendExpiryMs = 0, maxResendsPerImage = 0,
             numResendAttempts = 0;
};
LwfOverrides ReadLwfOverrides(const std::string& serialNumber);

// The receiver's Start: the camera's stream channel set up for one of the three
// deliveries, the resend timing into config, then the driver stream.
GC_ERROR StartLwfReceiver(const LwfReceiverTexts& texts, LwfChannelState& state, LwfRegisterCache& cache, IHALGev* hal,
                          DeviceHandle* device, StreamStartConfig& config);

GC_ERROR StartLwfDriverFor(const LwfReceiverTexts& texts, LwfChannelState& state, const LwfEndpoints& endpoints,
                           const StreamStartConfig& config);
// The TCP receiver's: opens the driver, enables the connection's stream, hands over
// the leader event; -1001 with everything closed otherwise (a refused enable logs
// nothing here).
GC_ERROR StartTcpLwfDriverFor(const LwfReceiverTexts& texts, LwfChannelState& state, const TcpStreamEnableParams& p);
// Disables the driver stream (the TCP request for a TCP receiver) and closes the
// handles.
GC_ERROR StopLwfDriverFor(LwfChannelState& state, bool tcp = false);
// At destruction: also closes the leader event and every slot's event, frees the
// slots and closes the channel socket.
void CloseLwfDriver(LwfChannelState& state, bool tcp = false);

GC_ERROR AllocateLwfSlots(LwfChannelState& state, uint32_t count);
// Queues parts [0, partCount) of buffer at stride partStride, each of size/partCount.
GC_ERROR QueueLwfBuffer(const LwfReceiverTexts& texts, LwfChannelState& state, void* buffer, uint64_t partStride,
                        uint64_t partCount, bool multipart);
GC_ERROR NextLwfCompletion(const LwfReceiverTexts& texts, LwfChannelState& state, void** buffer, uint32_t* byteCount,
                           uint32_t timeoutMs, bool multipart);
GC_ERROR WaitForLwfLeader(LwfChannelState& state, uint64_t timeoutMs);
GC_ERROR ResetLwfLeader(LwfChannelState& state);
GC_ERROR StopLwfReceiver(const LwfReceiverTexts& texts, LwfChannelState& state, IHALGev* hal, DeviceHandle* device,
                         uint32_t deviceAccessMode);

}  // namespace GenTL
