/*
 * Runs the receiving side of the message channel on top of the base class's queues. Calls from the
 * consumer pass an open check and go on to the base, while one listener thread takes buffers from
 * the input queue, receives, lets AcceptEvent judge the datagram and moves the filled buffer to
 * the output queue. Open must come before StartListening, and the listener must have ended before
 * the receiver is stopped or deleted. The stop flag is set under the input lock, which the
 * listener's wait uses too. A static initialiser installs the class when the program or library
 * loads.
 */
#include "gentl/events/message_channel_gev.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "gentl/api/error_cache.h"
#include "gentl/api/raise.h"
#include "gentl/gvcp/hal_handles.h"
#include "gentl/modules/module_factory.h"
#include "gentl/modules/thread_priority.h"

namespace GenTL {
namespace {

constexpr const char* kClass = "GenTL::MessageChannelGev::";
constexpr uint16_t kEventCmd = 0x00C0;
constexpr uint16_t kEventDataCmd = 0x00C2;
constexpr uint8_t kFlagAckRequired = 0x01;
constexpr size_t kGvcpHeaderSize = 8;
// How many request ids AcceptEvent remembers. A resend that comes after 64 newer ids is taken for
// a new event.
constexpr size_t kRecentIds = 64;

std::string Fn(const char* method) { return std::string(kClass) + method; }

GC_ERROR Refuse(GC_ERROR code, const char* method, int line) {
    return RaiseError(code, Fn(method).c_str(), line, ErrorCodeToName(code));
}

}  // namespace

// A macro and not a function, because it has to return from the calling method and __LINE__ has to
// be that method's line.
#define GENTL_REQUIRE_OPEN(method) \
    if (!m_open) return Refuse(GC_ERR_INVALID_HANDLE, method, __LINE__)
// Ends the method on both paths, so the port operations below need no return of their own. The
// open check comes first and decides which of the two codes the caller sees.
#define GENTL_PORT_SLOT(method) \
    GENTL_REQUIRE_OPEN(method); \
    return Refuse(GC_ERR_NOT_IMPLEMENTED, method, __LINE__)

// A minimum of 1 makes StartListening refuse to run with no announced buffer. The index becomes
// the id as text, so index 0 gives "0".
MessageChannelGev::MessageChannelGev(IHALGev* hal, DeviceHandle* device, uint32_t index, int32_t accessMode)
    : m_hal(hal), m_device(device), m_accessMode(accessMode) {
    m_payloadSize = kPayloadSize;
    m_bufAnnounceMin = 1;
    m_bufAlignment = 1;
    m_portInfo.id = std::to_string(index);
    m_portInfo.tlType = "GEV";
    m_portInfo.module = "TLMessageChannel";
}

MessageChannelGev::~MessageChannelGev() {
    if (m_listener.joinable()) {
        {
            std::lock_guard<std::mutex> g(m_inputLock);
            // Set under the lock the listener waits with; otherwise the flag could change between
            // its test and its sleep, the notification would be lost and the join would hang.
            m_stop = true;
        }
        m_inputCondition.notify_all();
        m_listener.join();
    }
    m_listening = false;
    // Ends a GetData wait on the channel; the base destructor then retires the event itself.
    Kill();
    delete m_pReceiver;
    m_pReceiver = nullptr;
}

// Stores a factory, not an object: a new channel is made for each call of the lambda.
void MessageChannelGev::RegisterClass() {
    RegisterMessageChannelClass(ModuleClass::kMessageChannel, [](const ModuleArgs& a) -> IMessageChannel* {
        return new MessageChannelGev(a.hal, a.device, a.index, int32_t(a.accessFlag));
    });
}

GC_ERROR MessageChannelGev::ReadPort(uint64_t, void*, size_t*) { GENTL_PORT_SLOT("ReadPort"); }
GC_ERROR MessageChannelGev::WritePort(uint64_t, const void*, size_t*) { GENTL_PORT_SLOT("WritePort"); }
GC_ERROR MessageChannelGev::GetPortURL(char*, size_t*) { GENTL_PORT_SLOT("GetPortURL"); }
GC_ERROR MessageChannelGev::GetPortInfo(PORT_INFO_CMD, INFO_DATATYPE*, void*, size_t*) {
    GENTL_PORT_SLOT("GetPortInfo");
}
GC_ERROR MessageChannelGev::GetNumPortURLs(uint32_t*) { GENTL_PORT_SLOT("GetNumPortURLs"); }
GC_ERROR MessageChannelGev::GetPortURLInfo(uint32_t, URL_INFO_CMD, INFO_DATATYPE*, void*, size_t*) {
    GENTL_PORT_SLOT("GetPortURLInfo");
}
GC_ERROR MessageChannelGev::ReadPortStacked(PORT_REGISTER_STACK_ENTRY*, size_t*) { GENTL_PORT_SLOT("ReadPortStacked"); }
GC_ERROR MessageChannelGev::WritePortStacked(PORT_REGISTER_STACK_ENTRY*, size_t*) {
    GENTL_PORT_SLOT("WritePortStacked");
}

// This and the forwarders below add only the open check. The qualified call picks the base
// version; an unqualified one would call this override again without end.
GC_ERROR MessageChannelGev::RegisterEvent(EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) {
    GENTL_REQUIRE_OPEN("RegisterEvent");
    return MessageChannel::RegisterEvent(iEventID, phEvent);
}
GC_ERROR MessageChannelGev::UnregisterEvent(EVENT_TYPE iEventID) {
    GENTL_REQUIRE_OPEN("UnregisterEvent");
    return MessageChannel::UnregisterEvent(iEventID);
}
GC_ERROR MessageChannelGev::AllocAndAnnounceBuffer(size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
    GENTL_REQUIRE_OPEN("AllocAndAnnounceBuffer");
    return MessageChannel::AllocAndAnnounceBuffer(iSize, pPrivate, phBuffer);
}
GC_ERROR MessageChannelGev::QueueBuffer(BUFFER_HANDLE hBuffer) {
    GENTL_REQUIRE_OPEN("QueueBuffer");
    return MessageChannel::QueueBuffer(hBuffer);
}
GC_ERROR MessageChannelGev::RevokeBuffer(BUFFER_HANDLE hBuffer, void** ppPrivate) {
    GENTL_REQUIRE_OPEN("RevokeBuffer");
    return MessageChannel::RevokeBuffer(hBuffer, ppPrivate);
}
GC_ERROR MessageChannelGev::GetBufferID(uint32_t iIndex, BUFFER_HANDLE* phBuffer) {
    GENTL_REQUIRE_OPEN("GetBufferID");
    return MessageChannel::GetBufferID(iIndex, phBuffer);
}
GC_ERROR MessageChannelGev::GetBufferInfo(BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                          void* pBuffer, size_t* piSize) {
    GENTL_REQUIRE_OPEN("GetBufferInfo");
    return MessageChannel::GetBufferInfo(hBuffer, iInfoCmd, piType, pBuffer, piSize);
}
GC_ERROR MessageChannelGev::Flush() {
    GENTL_REQUIRE_OPEN("Flush");
    return MessageChannel::Flush();
}
GC_ERROR MessageChannelGev::GetInfo(int32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    GENTL_REQUIRE_OPEN("GetInfo");
    return MessageChannel::GetInfo(iInfoCmd, piType, pBuffer, piSize);
}

bool MessageChannelGev::IsOpen() { return m_open; }

// The channel takes over the receiver only on success. When it is already open, the receiver
// passed in is neither kept nor deleted.
GC_ERROR MessageChannelGev::Open(IHALGvmc* pReceiver, bool multicast) {
    if (m_open) return GENTL_RAISE(Fn("Open").c_str(), GC_ERR_RESOURCE_IN_USE, "GEV message channel is already open");
    IHALGvmc* receiver = pReceiver ? pReceiver : MakeGvmc();
    if (!receiver)
        return GENTL_RAISE(Fn("Open").c_str(), GC_ERR_NOT_IMPLEMENTED, "no message-channel receiver in this build");
    // Close leaves this pointer null, and deleting null does nothing.
    delete m_pReceiver;
    m_pReceiver = receiver;
    m_open = true;
    m_multicast = multicast;
    return GC_ERR_SUCCESS;
}

// Releases the receiver but leaves announced buffers, queues and a registered event as they are.
// Their operations are refused until the channel is opened again.
GC_ERROR MessageChannelGev::Close() {
    if (!m_open) return GENTL_RAISE(Fn("Close").c_str(), GC_ERR_RESOURCE_IN_USE, "GEV message channel is not open");
    // The listener uses the receiver until it has ended: stop listening first.
    if (m_listening) {
        if (const GC_ERROR rc = StopListening(); rc) ChainError(rc, Fn("Close").c_str(), __LINE__, ErrorCodeToName(rc));
    }
    m_open = false;
    delete m_pReceiver;
    m_pReceiver = nullptr;
    return GC_ERR_SUCCESS;
}

// The thread is started last, after everything it reads has been set. When a check or the
// receiver's start fails, m_listening is still false and no state has to be undone.
GC_ERROR MessageChannelGev::StartListening() {
    const std::string fn = Fn("StartListening");
    GENTL_REQUIRE_OPEN("StartListening");
    if (m_listening) return GENTL_RAISE(fn.c_str(), GC_ERR_RESOURCE_IN_USE, "acquisition engine is already started");
    uint64_t announced = 0;
    {
        std::lock_guard<std::recursive_mutex> g(m_announcedLock);
        announced = m_announcedBuffers.size();
    }
    // Counts announced buffers, not queued ones. With buffers announced but none queued, the start
    // succeeds and the listener waits for the first QueueBuffer.
    if (announced < m_bufAnnounceMin)
        return GENTL_RAISE(fn.c_str(), GC_ERR_INVALID_BUFFER,
                           "the number of announced buffers is " + std::to_string(announced) + "which is less than " +
                               std::to_string(m_bufAnnounceMin) + " --the minimum allowed");
    if (const GC_ERROR rc = m_pReceiver->Start(m_hal, m_device, m_multicast, m_accessMode); rc)
        return ChainError(rc, fn.c_str(), __LINE__, ErrorCodeToName(rc));
    m_listening = true;
    m_numDelivered = 0;
    m_numUnderrun = 0;
    // A snapshot of the queue at the start: with 3 buffers queued it stays 3, whatever happens to
    // the queue, until StopListening sets it to 0.
    m_numStarted = InputQueueCount();
    // AcceptEvent compares each sender with this. It is 0 when the device has no socket, which
    // matches no real sender.
    m_cameraAddressNbo = m_device && m_device->socket ? m_device->socket->Remote().addressNbo : 0;
    // Request ids of an earlier run may occur again; kept, they would make new events look like
    // resends.
    m_recentIds.clear();
    m_recentIdSet.clear();
    // An earlier StopListening left this true, and the new thread would return at once.
    m_stop = false;
    m_listener = std::thread([this] { ListenThread(); });
    return GC_ERR_SUCCESS;
}

// The join comes before the receiver's Stop, because the thread may still be inside Receive. From
// the join on the channel counts as not listening, even when Stop fails and its error is returned.
GC_ERROR MessageChannelGev::StopListening() {
    const std::string fn = Fn("StopListening");
    GENTL_REQUIRE_OPEN("StopListening");
    if (!m_listening) return GENTL_RAISE(fn.c_str(), GC_ERR_RESOURCE_IN_USE, "acquisition engine was not started");
    {
        std::lock_guard<std::mutex> g(m_inputLock);
        m_stop = true;
    }
    m_inputCondition.notify_all();
    if (m_listener.joinable()) m_listener.join();
    m_listening = false;
    m_numStarted = 0;
    if (!m_pReceiver) return Refuse(GC_ERR_NOT_INITIALIZED, "StopListening", __LINE__);
    if (const GC_ERROR rc = m_pReceiver->Stop(m_hal, m_device, m_accessMode); rc)
        return ChainError(rc, fn.c_str(), __LINE__, ErrorCodeToName(rc));
    return GC_ERR_SUCCESS;
}

// Runs on the listener thread and reads m_receiveBuffer, so it must be called before the next
// Receive overwrites it.
bool MessageChannelGev::AcceptEvent(uint32_t n, const tavric::platform::Ipv4Endpoint& from) {
    // The length test comes first: the code below reads up to byte 7, so fewer than 8 bytes would
    // mean reading leftovers of an earlier datagram.
    if (n < kGvcpHeaderSize || from.addressNbo != m_cameraAddressNbo) return false;
    const uint8_t* p = m_receiveBuffer;
    // Header fields are big-endian: bytes 0x00 0xC2 give 0x00C2 on any host.
    const uint16_t command = uint16_t(p[2] << 8 | p[3]);
    if (command != kEventCmd && command != kEventDataCmd) return false;
    const uint16_t id = uint16_t(p[6] << 8 | p[7]);
    if (p[1] & kFlagAckRequired) {
        // EVENT_ACK / EVENTDATA_ACK: status 0, the answer's code, no payload, ack_id.
        const uint8_t ack[kGvcpHeaderSize] = {0, 0, 0, uint8_t(command + 1), 0, 0, p[6], p[7]};
        // Sent before the check for a resend, since a resend means the camera still lacks the
        // acknowledge. The result is not used: if this one is lost as well, the next resend is
        // answered again.
        m_pReceiver->Send(ack, sizeof ack, from);
    }
    if (m_recentIdSet.count(id)) return false;  // a resend of an event already delivered
    // The deque keeps the order of arrival and the set makes the lookup quick; both must hold the
    // same ids. Ids 1 to 65 in turn push out id 1, which would then be delivered again, while 2 to
    // 65 are still recognised.
    m_recentIds.push_back(id);
    m_recentIdSet.insert(id);
    if (m_recentIds.size() > kRecentIds) {
        m_recentIdSet.erase(m_recentIds.front());
        m_recentIds.pop_front();
    }
    return true;
}

// Handles one buffer per round. The buffer is out of both queues while Receive runs, and each
// round ends with it in the output queue or back in the input queue.
void MessageChannelGev::ListenThread() {
    ThreadPriority::ApplyThreadPrioritySetting(ThreadPriority::SettingOf(ThreadPriority::EventThread).load());
    for (;;) {
        // Catches a stop set during the last receive. The flag is atomic, so no lock is needed for
        // this test.
        if (m_stop) return;
        BUFFER_HANDLE hBuffer = nullptr;
        {
            std::unique_lock<std::mutex> g(m_inputLock);
            // Wakes for a stop as well as for a buffer, so a stop does not have to wait until the
            // consumer queues something.
            m_inputCondition.wait(g, [this] { return m_stop || !m_inputQueue.empty(); });
            if (m_stop) return;
            hBuffer = m_inputQueue.front();
            m_inputQueue.pop_front();
        }
        uint32_t n = 0;
        tavric::platform::Ipv4Endpoint from;
        // Receives into the channel's own memory, so a datagram that is turned down leaves the
        // consumer's buffer contents as they were.
        const GC_ERROR rc = m_pReceiver->Receive(m_receiveBuffer, sizeof m_receiveBuffer, &n, kReceiveTimeoutMs, &from);
        MCBuffer* buffer = ToMCBuffer(hBuffer);
        if (rc != GC_ERR_SUCCESS || !buffer || !AcceptEvent(n, from)) {
            {
                std::lock_guard<std::mutex> g(m_inputLock);
                // At the front, so the same buffer is tried next and the order of the consumer's
                // queue is kept. No notification is needed: this thread is the one that takes from
                // the queue.
                m_inputQueue.push_front(hBuffer);
            }
            // Nobody reads the listener's errors, and a quiet camera makes one every
            // receive time-out: keep them from piling up on this thread.
            if (rc != GC_ERR_SUCCESS) {
                Error dropped;
                ErrorCache::GetInstance()->TakeError(dropped);
            }
            continue;
        }
        // A packet longer than the buffer is cut: 576 bytes into a buffer of 100 copy 100, and 100
        // is also the length reported.
        const size_t length = std::min<size_t>(n, buffer->size);
        std::memcpy(buffer->data, m_receiveBuffer, length);
        {
            std::lock_guard<std::mutex> g(m_outputLock);
            // Stored before the handle enters the queue and under the same lock, so a consumer
            // that takes the buffer sees the length that belongs to its data.
            buffer->receivedLength = length;
            m_outputQueue.push_back(hBuffer);
        }
        m_outputCondition.notify_one();
    }
}

#undef GENTL_PORT_SLOT
#undef GENTL_REQUIRE_OPEN

// The device's message channel is this one unless a test installs another.
namespace {
// The comma expression makes the call and yields true; the constant exists only so that the call
// runs during static initialisation.
const bool kRegistered = (MessageChannelGev::RegisterClass(), true);
}  // namespace

}  // namespace GenTL
