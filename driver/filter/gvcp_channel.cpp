/*
 * Gives a handle one command channel to one camera: it is set up once, then carries commands out
 * and acknowledges back. Setup records the addresses and links the channel to the filter instance
 * of the chosen adapter. A send finds the channel by its file object, wraps the caller's bytes in
 * Ethernet, IP and UDP headers and passes the frame to the adapter. The receive path offers
 * incoming UDP payloads to CaptureGvcpReply, which queues matches and sets the event; a later
 * fetch takes them oldest first. Cleanup frees the queue and gives back the event and instance
 * references.
 */
#include "driver/filter/gvcp_channel.h"

#include <cstring>
#include <new>

#include "driver/filter/big_endian.h"
#include "driver/filter/dispatch.h"
#include "driver/filter/identities.h"
#include "driver/filter/internal_log.h"
#include "driver/filter/own_frames.h"
#include "driver/runtime/caller_memory.h"
#include "driver/runtime/pool.h"

namespace lwf {
namespace {

// Ethernet II, IPv4 (TTL 128, identification 0, no options) and UDP (checksum 0)
// in front of the command of length bytes already at frame + 42.
void BuildCommandHeaders(uint8_t* frame, const GvcpChannel& c, size_t length) {
    // Bytes not written here (type of service, identification, fragment fields, both checksums)
    // must already be zero in the frame.
    WriteMac(frame, c.deviceMacKey);
    WriteMac(frame + 6, c.adapterMacKey);
    WriteBe16(frame + 12, 0x0800);
    uint8_t* ip = frame + 14;
    ip[0] = 0x45;
    // Both length fields count their own headers: an 8-byte command gives 36 here (20 IP + 8 UDP +
    // 8) and 16 in the UDP header.
    WriteBe16(ip + 2, static_cast<uint32_t>(length + 28));
    ip[8] = 128;
    ip[9] = 17;
    WriteBe32(ip + 12, c.hostIp);
    WriteBe32(ip + 16, c.deviceIp);
    // Computed last, over the finished header with its checksum field still zero; a header field
    // changed after this would make the checksum wrong.
    WriteBe16(ip + 10, InternetChecksum(ip, 20));
    uint8_t* udp = frame + 34;
    WriteBe16(udp, c.hostPort);
    WriteBe16(udp + 2, c.devicePort);
    WriteBe16(udp + 4, static_cast<uint32_t>(length + 8));
}

// Replies are built by placement new in pool memory, so the destructor is called by hand before
// the memory goes back under the tag it was allocated with.
void FreeReply(GvcpRxPacket* reply) {
    reply->~GvcpRxPacket();
    rt::FreePool(reply, kTagRecords);
}

}  // namespace

// One's-complement sum of big-endian 16-bit words. Carries gather in the upper half of sum and are
// folded back until none is left: 0x1FFFE becomes 0xFFFF, whose complement is 0.
uint16_t InternetChecksum(const uint8_t* bytes, size_t length) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2) sum += ReadBe16(bytes + i);
    // An odd last byte counts as the high half of a word padded with zero, so a trailing 0x12 adds
    // 0x1200.
    if (length & 1) sum += static_cast<uint32_t>(bytes[length - 1]) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// The failure branches are ordered so that nothing is held until the instance lookup succeeds;
// from there the reference must end up either released or in the channel.
NTSTATUS InitializeGvcpCommChannel(rt::Request* request) {
    LogMessage(0, nullptr, "InitializeGvcpCommChannel(): Enter.");
    NTSTATUS status = STATUS_SUCCESS;
    const uint8_t* in = request->InputBuffer();
    FilterInstance* instance = nullptr;
    void* memory = nullptr;
    if (!in) {
        LogMessage(0, nullptr, "InitializeGvcpCommChannel(): Error - Invalid buffer pointer");
        status = STATUS_INVALID_HANDLE;
    } else if (request->InputLength() != gvcp_params::kSize) {
        LogMessage(0, nullptr, "IOCTL_INIT_GVCP_COMM_CHANNEL: Error - Invalid buffer size");
        status = STATUS_INVALID_BUFFER_SIZE;
    } else if (FindGvcpChannelByFile(request)) {
        // One channel per handle, so its cleanup finds everything the handle owns.
        LogMessage(0, nullptr, "InitializeGvcpCommChannel(): Error - Handle already owns a channel");
        status = STATUS_INVALID_DEVICE_REQUEST;
    } else {
        uint64_t adapterKey = 0;
        // The exact size check above keeps these fixed-offset reads inside the input. The two MAC
        // keys are copied in host order, while addresses and ports arrive big-endian and are
        // converted.
        std::memcpy(&adapterKey, in + gvcp_params::kAdapterMacKey, 8);
        instance = FindFilterInstanceByMac(adapterKey);
        if (!instance) {
            LogMessage(0, nullptr,
                       "InitializeGvcpCommChannel(): Error - Filter instance not running on this interface");
            status = STATUS_NO_SUCH_DEVICE;
        } else if (!(memory = rt::AllocatePoolZeroed(rt::PoolType::kNonPagedNx, sizeof(GvcpChannel), kTagRecords,
                                                     rt::PoolPriority::kLow))) {
            // No channel will carry the lookup's reference, so it is given back here.
            DereferenceFilterInstance(instance);
            status = STATUS_INSUFFICIENT_RESOURCES;
        } else {
            auto* c = new (memory) GvcpChannel;
            c->adapterMacKey = adapterKey;
            std::memcpy(&c->deviceMacKey, in + gvcp_params::kDeviceMacKey, 8);
            c->hostIp = ReadBe32(in + gvcp_params::kHostIp);
            c->hostPort = ReadBe16(in + gvcp_params::kHostPort);
            c->deviceIp = ReadBe32(in + gvcp_params::kDeviceIp);
            c->devicePort = ReadBe16(in + gvcp_params::kDevicePort);
            c->owner = request->File();
            c->instance = instance;  // the lookup's reference goes with it
            LogMessage(c->deviceIp, nullptr,
                       "InitializeGvcpCommChannel(): DevIP: %d.%d.%d.%d, DevPort: %hu, HostIP: %d.%d.%d.%d, "
                       "HostPort: %hu",
                       c->deviceIp >> 24, (c->deviceIp >> 16) & 0xFF, (c->deviceIp >> 8) & 0xFF, c->deviceIp & 0xFF,
                       c->devicePort, c->hostIp >> 24, (c->hostIp >> 16) & 0xFF, (c->hostIp >> 8) & 0xFF,
                       c->hostIp & 0xFF, c->hostPort);
            // Linked only once every field is set, because the receive path can match the channel
            // as soon as this lock is released.
            rt::SpinLockGuard list(instance->channelListLock);
            rt::InsertTailList(&instance->channels, &c->link);
        }
    }
    LogMessage(0, nullptr, "InitializeGvcpCommChannel(): Exit.");
    return status;
}

// Needs a channel set up earlier on the same handle. The 8-byte minimum is the command header,
// which the log line below reads.
NTSTATUS SendGvcpPacket(rt::Request* request) {
    const size_t length = request->InputLength();
    const uint8_t* command = request->InputBuffer();
    if (length < 8) {
        LogMessage(0, nullptr, "SendGvcpPacket(): Error - Invalid buffer size");
        return STATUS_INVALID_BUFFER_SIZE;
    }
    GvcpChannel* c = FindGvcpChannelByFile(request);
    if (!c || !c->instance) {
        LogMessage(0, nullptr, "SendGvcpPacket(): Error - Could not find active GVCP channel");
        return STATUS_UNSUCCESSFUL;
    }
    FilterInstance* instance = c->instance;
    LogMessage(c->deviceIp, nullptr, "SendGvcpPacket(): Key: 0x%02X, Flag: 0x%02X, Cmd: 0x%04X, Len: %d, ReqId: %d",
               command[0], command[1], ReadBe16(command + 2), ReadBe16(command + 4), ReadBe16(command + 6));
    // The IP and UDP length fields and the link both bound what one frame carries.
    if (length + 28 > instance->mtuSize || length > 65507) {
        // With an MTU of 1500 the longest command is 1472 bytes; 65507 is 65535 less the 28 header
        // bytes, the most the 16-bit IP length can express.
        LogMessage(c->deviceIp, nullptr, "SendGvcpPacket(): Error - Invalid buffer size");
        return STATUS_INVALID_BUFFER_SIZE;
    }
    rt::NetBufferList* list = nullptr;
    {
        // Channel lock before instance lock, as their ranks require. The state test and the count
        // of the outstanding send share one hold of the instance lock, so a pause that takes it
        // sees either no send or a counted one.
        rt::SpinLockGuard channel(c->lock);
        rt::SpinLockGuard guard(instance->lock);
        if (instance->state != FilterRunning) {
            LogMessage(c->deviceIp, nullptr, "SendGvcpPacket(): Error - Driver is paused");
            return STATUS_NDIS_PAUSED;
        }
        uint8_t* frame = nullptr;
        OwnFrameFailure why = OwnFrameFailure::kNone;
        list = AllocateOwnFrame(instance, length + kFrameHeaderBytes, &frame, &why);
        if (!list) {
            LogMessage(c->deviceIp, nullptr, "%s",
                       why == OwnFrameFailure::kFrame ? "SendGvcpPacket(): Error - Failed to allocate packet buffer"
                       : why == OwnFrameFailure::kDescriptor ? "SendGvcpPacket(): Error - Failed to allocate packet MDL"
                                                             : "SendGvcpPacket(): Error - Failed to allocate NBL");
            return STATUS_UNSUCCESSFUL;
        }
        std::memcpy(frame + kFrameHeaderBytes, command, length);
        BuildCommandHeaders(frame, *c, length);
        ++instance->outstandingSends;
    }
    // Called after both spin locks are released, so none is held while the frame travels down the
    // stack.
    rt::SendNetBufferLists(instance->filterHandle, list, 0, 0);
    request->IoStatus.information = length;
    return STATUS_SUCCESS;
}

NTSTATUS RecvGvcpPacket(rt::Request* request) {
    if (!request->OutputBuffer()) return STATUS_INVALID_ADDRESS;
    // Mapped before the queue is touched, so a failure loses no reply.
    uint8_t* out = rt::MapRequestOutput(request);
    if (!out) return STATUS_INSUFFICIENT_RESOURCES;
    GvcpChannel* c = FindGvcpChannelByFile(request);
    if (!c) {
        LogMessage(0, nullptr, "RecvGvcpPacket(): Error - Could not find active GVCP channel");
        return STATUS_UNSUCCESSFUL;
    }
    GvcpRxPacket* reply = nullptr;
    {
        rt::SpinLockGuard channel(c->lock);
        rt::SpinLockGuard replies(c->replyLock);
        if (rt::IsListEmpty(&c->replies)) {
            LogMessage(c->deviceIp, nullptr, "RecvGvcpPacket(): Error - No available rx packets");
            return STATUS_UNSUCCESSFUL;
        }
        // The head is the oldest reply. Once unlinked it belongs to this call alone, so it is
        // read, copied and freed below without a lock.
        reply = rt::ContainingRecord<GvcpRxPacket>(c->replies.next);
        rt::RemoveEntryList(&reply->link);
        --c->replyCount;
        // The event resets on each wake: set it again for the replies still queued.
        if (!rt::IsListEmpty(&c->replies) && c->rxEvent) rt::SetEvent(c->rxEvent);
    }
    const uint8_t* ack = reply->Payload();
    if (reply->length >= 8)
        LogMessage(c->deviceIp, nullptr, "RecvGvcpPacket(): Status: 0x%04X, Ack: 0x%04X, Len: %d, AckId: %d",
                   ReadBe16(ack), ReadBe16(ack + 2), ReadBe16(ack + 4), ReadBe16(ack + 6));
    // A reply longer than the caller's buffer is cut and its rest is lost: 540 bytes into a
    // 512-byte buffer returns 512, and the reply is freed all the same.
    const size_t copied = std::min<size_t>(reply->length, request->OutputLength());
    std::memcpy(out, ack, copied);
    FreeReply(reply);
    request->IoStatus.information = copied;
    return STATUS_SUCCESS;
}

// The channel must already be unlinked from its instance's list, so that no new reply can reach it
// while the queue is emptied.
void CleanupGvcpChannel(GvcpChannel* channel) {
    rt::EventReference* event = nullptr;
    {
        rt::SpinLockGuard guard(channel->lock);
        rt::SpinLockGuard replies(channel->replyLock);
        int count = 0;
        while (!rt::IsListEmpty(&channel->replies)) {
            auto* reply = rt::ContainingRecord<GvcpRxPacket>(channel->replies.next);
            rt::RemoveEntryList(&reply->link);
            FreeReply(reply);
            LogMessage(channel->deviceIp, nullptr, "CleanupGvcpChannel(): RxCounter: %d", ++count);
        }
        channel->replyCount = 0;
        // Taken out under the lock that guards it; the reference is dropped after both locks are
        // released.
        event = channel->rxEvent;
        channel->rxEvent = nullptr;
    }
    rt::DereferenceEvent(event);
    // This may be the instance's last reference, so nothing below touches the instance.
    DereferenceFilterInstance(channel->instance);
    channel->~GvcpChannel();
    rt::FreePool(channel, kTagRecords);
}

// True means the payload belonged to a channel, even if it could not be stored; false means no
// channel matched. The first match in list order takes it.
bool CaptureGvcpReply(FilterInstance* instance, uint32_t sourceIp, uint16_t destPort, rt::NetBuffer* nb,
                      size_t payloadOffset, size_t payloadLength) {
    rt::SpinLockGuard list(instance->channelListLock);
    for (rt::ListEntry* e = instance->channels.next; e != &instance->channels; e = e->next) {
        auto* c = rt::ContainingRecord<GvcpChannel>(e);
        rt::SpinLockGuard channel(c->lock);
        // A channel with a zero port or address matches nothing, even a packet carrying the same
        // zero.
        if (c->hostPort == 0 || c->deviceIp == 0 || c->hostPort != destPort || c->deviceIp != sourceIp) continue;
        // The frame is the channel's even when it cannot be kept: a lost reply is
        // the producer's to retry.
        void* memory = rt::AllocatePool(rt::PoolType::kNonPagedNx, sizeof(GvcpRxPacket) + payloadLength, kTagRecords,
                                        rt::PoolPriority::kNormal);
        if (!memory) return true;
        auto* reply = new (memory) GvcpRxPacket;
        reply->length = static_cast<uint32_t>(payloadLength);
        // Filled before it is queued, so a fetch never sees a partly copied reply.
        if (!rt::CopyNetBufferData(nb, payloadOffset, payloadLength, reply->Payload())) {
            FreeReply(reply);
            return true;
        }
        GvcpRxPacket* dropped = nullptr;
        {
            rt::SpinLockGuard replies(c->replyLock);
            rt::InsertTailList(&c->replies, &reply->link);
            // A full queue gives up its oldest reply for the new one, leaving the count at
            // kMaxQueuedReplies.
            if (++c->replyCount > kMaxQueuedReplies) {
                dropped = rt::ContainingRecord<GvcpRxPacket>(c->replies.next);
                rt::RemoveEntryList(&dropped->link);
                --c->replyCount;
            }
        }
        if (dropped) FreeReply(dropped);
        // The channel lock is still held here, which keeps rxEvent from being swapped or released
        // before it is set.
        if (c->rxEvent) rt::SetEvent(c->rxEvent);
        return true;
    }
    return false;
}

}  // namespace lwf
