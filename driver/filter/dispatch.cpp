/*
 * Answers requests on the driver's control device: one routine serves opens, cleanups and closes
 * of handles, the other looks a control code up in a table, runs its handler and completes the
 * request unless the handler left it pending. Streams and channels belong to the file object a
 * request came through, so registering an event and cleaning up a handle both search the filter
 * instances by owner. That search takes the instance list lock, then the instance's record list
 * lock, then the record's own lock, and new code has to keep this order to avoid a deadlock.
 */
#include "driver/filter/dispatch.h"

#include <cstring>
#include <utility>

#include "driver/filter/control_codes.h"
#include "driver/filter/driver_globals.h"
#include "driver/filter/internal_log.h"

namespace lwf {
namespace {

using Handler = NTSTATUS (*)(rt::Request* request);

NTSTATUS RestartAllFilters(rt::Request*) { return STATUS_SUCCESS; }

// The input is the raw bytes of a module name, measured by the request's input length and not by a
// terminator.
NTSTATUS RestartFilter(rt::Request* request) {
    // NDIS pauses and restarts the module; a name that matches nothing succeeds too.
    if (FilterInstance* instance = FindFilterInstanceByName(request->InputBuffer(), request->InputLength())) {
        // The lookup has already released the list lock, so its reference is what keeps the
        // instance allocated during the restart, even if the module is detached meanwhile.
        rt::RestartFilter(instance->filterHandle);
        DereferenceFilterInstance(instance);
    }
    return STATUS_SUCCESS;
}

// Packs one entry after another with no padding: a two-byte length in bytes, low byte first, then
// the name without a terminator. The whole list is walked even when the buffer is full, so that
// the caller learns the size it needs.
NTSTATUS EnumFilters(rt::Request* request) {
    DriverGlobals& g = Globals();
    uint8_t* out = request->OutputBuffer();
    const size_t room = request->OutputLength();
    size_t total = 0;
    bool writing = true;
    {
        // Held for the whole walk, so the entries and the total describe the same set of
        // instances.
        rt::SpinLockGuard list(g.instanceListLock);
        for (rt::ListEntry* e = g.instanceList.next; e != &g.instanceList; e = e->next) {
            const CountedName& name = rt::ContainingRecord<FilterInstance>(e)->filterModuleName;
            const size_t at = total;
            total += 2 + name.length;
            // Names of 10 and 20 bytes with room for 15: the first entry ends at 12 and is
            // written, the second would end at 34 and is only counted. The result is 34 with
            // STATUS_BUFFER_TOO_SMALL.
            if (!writing || total > room) {
                writing = false;  // once one entry does not fit, no later one is written
                continue;
            }
            out[at] = static_cast<uint8_t>(name.length & 0xFF);
            out[at + 1] = static_cast<uint8_t>(name.length >> 8);
            if (name.length) std::memcpy(out + at + 2, name.buffer, name.length);
        }
    }
    // Set on failure too, where it is the size needed and not the number of bytes written.
    request->IoStatus.information = total;
    return room < total ? STATUS_BUFFER_TOO_SMALL : STATUS_SUCCESS;
}

// The input is an adapter key as AdapterMacKey builds it, exactly 8 bytes. Success means that an
// attached instance has that key; no output is returned.
NTSTATUS QueryActiveInterface(rt::Request* request) {
    LogMessage(0, nullptr, "===>IOCTL_QUERY_ACTIVE_INTERFACE");
    if (request->InputLength() != 8) {
        LogMessage(0, nullptr, "<===IOCTL_QUERY_ACTIVE_INTERFACE - Error");
        return STATUS_INVALID_BUFFER_SIZE;
    }
    uint64_t key = 0;
    // Copied bytewise because the input buffer is a byte array with no promised alignment for a
    // 64-bit read.
    std::memcpy(&key, request->InputBuffer(), sizeof key);
    FilterInstance* instance = FindFilterInstanceByMac(key);
    LogMessage(0, instance, "<===IOCTL_QUERY_ACTIVE_INTERFACE");
    // Taken before the reference is dropped, since the pointer must not be used for anything after
    // that.
    const bool found = instance != nullptr;
    DereferenceFilterInstance(instance);
    return found ? STATUS_SUCCESS : STATUS_NO_SUCH_DEVICE;
}

NTSTATUS GetSupportedModes(rt::Request* request) {
    LogMessage(0, nullptr, "===>IOCTL_GET_SUPPORTED_MODES");
    // The length has to be exactly 4: a larger buffer is refused just like a smaller one.
    if (request->OutputLength() != 4) {
        LogMessage(0, nullptr, "<===IOCTL_GET_SUPPORTED_MODES - Error");
        return STATUS_INVALID_BUFFER_SIZE;
    }
    const uint32_t modes = kSupportedModes;
    std::memcpy(request->OutputBuffer(), &modes, sizeof modes);
    LogMessage(0, nullptr, "<===IOCTL_GET_SUPPORTED_MODES");
    request->IoStatus.information = 4;
    return STATUS_SUCCESS;
}

NTSTATUS ClearLog(rt::Request*) { return ClearInternalLog(); }

// One row of the table that HandlerOf searches; a new control code needs a row here and a function
// of the Handler type.
struct CodeEntry {
    uint32_t code;
    Handler handler;
};

// Every code not here is refused with STATUS_NOT_IMPLEMENTED.
constexpr CodeEntry kCodes[] = {
    {IOCTL_RESTART_ALL_FILTERS, RestartAllFilters},
    {IOCTL_RESTART_FILTER, RestartFilter},
    {IOCTL_ENUM_FILTERS, EnumFilters},
    {IOCTL_QUERY_ACTIVE_INTERFACE, QueryActiveInterface},
    {IOCTL_GET_SUPPORTED_MODES, GetSupportedModes},
    {IOCTL_DUMP_LOG_TO_FILE, DumpLogToFile},
    {IOCTL_SET_STREAM_LEADER_EVENT, SetStreamLeaderEvent},
    {IOCTL_CLEAR_LOG, ClearLog},
    {IOCTL_SET_GVCP_RX_EVENT, SetGvcpRxEvent},
};

// Returns null for a code that is not in the table, which the dispatch routine turns into the
// refusal.
Handler HandlerOf(uint32_t code) {
    for (const CodeEntry& e : kCodes)
        if (e.code == code) return e.handler;
    return nullptr;
}

// The event handle of an event registration, referenced, or why not.
NTSTATUS ReferenceInputEvent(const rt::Request* request, rt::EventReference** event) {
    *event = nullptr;
    // Checked before the length, so a request without input gets STATUS_INVALID_HANDLE and not
    // STATUS_INVALID_BUFFER_SIZE.
    if (!request->InputBuffer()) return STATUS_INVALID_HANDLE;
    if (request->InputLength() != 8) return STATUS_INVALID_BUFFER_SIZE;
    uint64_t handle = 0;
    std::memcpy(&handle, request->InputBuffer(), sizeof handle);
    // On success the caller owns one reference to the event and has to store or release it.
    return rt::ReferenceEventByHandle(request, handle, rt::EVENT_MODIFY_STATE | rt::SYNCHRONIZE, event);
}

// Walks every record of one kind on every instance, each under its list's and its
// own lock, and returns the first that match accepts (with every lock released),
// unlinked first when unlink is set.
template <typename Record, typename Match>
Record* WalkRecords(rt::ListEntry FilterInstance::*list, rt::SpinLock FilterInstance::*listLock, bool unlink,
                    Match match) {
    DriverGlobals& g = Globals();
    // Every instance is searched because a file object does not say which adapter its records
    // belong to. Holding this lock also keeps FilterDetach from unlinking an instance during the
    // walk.
    rt::SpinLockGuard instances(g.instanceListLock);
    for (rt::ListEntry* e = g.instanceList.next; e != &g.instanceList; e = e->next) {
        FilterInstance* instance = rt::ContainingRecord<FilterInstance>(e);
        rt::SpinLockGuard records(instance->*listLock);
        rt::ListEntry& head = instance->*list;
        for (rt::ListEntry* r = head.next; r != &head; r = r->next) {
            Record* record = rt::ContainingRecord<Record>(r);
            rt::SpinLockGuard own(record->lock);
            if (!match(*record)) continue;
            // Removing the entry under the running loop is fine only because the function returns
            // at once and never follows this entry's next pointer.
            if (unlink) rt::RemoveEntryList(&record->link);
            return record;
        }
    }
    return nullptr;
}

// Once unlinked, the stream can be found by no further walk, so the caller alone has to pass it to
// CleanupStream. Null means the file object owns no more streams.
AssemblyStream* TakeStreamOwnedBy(const rt::FileObject* file) {
    return WalkRecords<AssemblyStream>(&FilterInstance::streams, &FilterInstance::streamListLock, true,
                                       [file](const AssemblyStream& s) { return s.owner == file; });
}

GvcpChannel* TakeChannelOwnedBy(const rt::FileObject* file) {
    return WalkRecords<GvcpChannel>(&FilterInstance::channels, &FilterInstance::channelListLock, true,
                                    [file](const GvcpChannel& c) { return c.owner == file; });
}

}  // namespace

// Unlike TakeChannelOwnedBy, this leaves the channel linked in its instance's list, so the channel
// still belongs to that list.
GvcpChannel* FindGvcpChannelByFile(const rt::Request* request) {
    const rt::FileObject* file = request->File();
    return WalkRecords<GvcpChannel>(&FilterInstance::channels, &FilterInstance::channelListLock, false,
                                    [file](const GvcpChannel& c) { return c.owner == file; });
}

AssemblyStream* FindStreamByFile(const rt::Request* request) {
    const rt::FileObject* file = request->File();
    return WalkRecords<AssemblyStream>(&FilterInstance::streams, &FilterInstance::streamListLock, false,
                                       [file](const AssemblyStream& s) { return s.owner == file; });
}

namespace {

// An event registration: the event is referenced only once the handle's record is
// known to exist, and stored under the record's lock in place of an earlier one.
template <typename Record, typename Store>
NTSTATUS RegisterEvent(rt::Request* request, Record* (*find)(const rt::Request*), Store store) {
    // Input is checked and the event referenced before the record is looked up, so a bad handle is
    // reported even when the file object owns no record.
    rt::EventReference* event = nullptr;
    const NTSTATUS status = ReferenceInputEvent(request, &event);
    if (!NT_SUCCESS(status)) return status;
    Record* record = find(request);
    if (!record) {
        // No record took over the reference, so it is given back here.
        rt::DereferenceEvent(event);
        return STATUS_UNSUCCESSFUL;
    }
    rt::EventReference* earlier = nullptr;
    {
        rt::SpinLockGuard guard(record->lock);
        earlier = store(*record, event);
    }
    // The displaced event is released after the record's lock, which keeps the lock's hold down to
    // the pointer swap. On a first registration there is none and earlier is null.
    rt::DereferenceEvent(earlier);
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS SetGvcpRxEvent(rt::Request* request) {
    return RegisterEvent(request, FindGvcpChannelByFile, [](GvcpChannel& channel, rt::EventReference* event) {
        return std::exchange(channel.rxEvent, event);
    });
}

NTSTATUS SetStreamLeaderEvent(rt::Request* request) {
    // From now on the receive path assembles the stream's packets and sets the
    // event on every leader.
    return RegisterEvent(request, FindStreamByFile, [](AssemblyStream& stream, rt::EventReference* event) {
        // Both modes and the event change under the one hold of the stream's lock that
        // RegisterEvent takes, so nobody reading under that lock sees the new mode without its
        // event.
        stream.streamMode = kStreamModeAssemble;
        stream.queueMode = kStreamModeAssemble;
        return std::exchange(stream.leaderEvent, event);
    });
}

// Completes the request exactly once, unless the handler reports it pending.
NTSTATUS DeviceIoControlDispatch(rt::DeviceObject*, rt::Request* request) {
    if (!request->File()) {
        request->IoStatus = {STATUS_UNSUCCESSFUL, 0};
        rt::CompleteRequest(request);
        return STATUS_UNSUCCESSFUL;
    }
    // Cleared first so that only handlers returning data, or a needed size, have to set it.
    request->IoStatus.information = 0;
    const Handler handler = HandlerOf(request->IoControlCode());
    const NTSTATUS status = handler ? handler(request) : STATUS_NOT_IMPLEMENTED;
    // A pending request is completed elsewhere, possibly already, so it must not be touched from
    // here on.
    if (status == STATUS_PENDING) return status;
    request->IoStatus.status = status;
    rt::CompleteRequest(request);
    // Returned from the local copy, because the request may be gone once it is completed.
    return status;
}

// Succeeds for whatever major function it is given; only cleanup does more than log.
NTSTATUS CreateCleanupCloseDispatch(rt::DeviceObject*, rt::Request* request) {
    switch (request->MajorFunction()) {
        case rt::IRP_MJ_CREATE:
            LogMessage(0, nullptr, "===>IRP_MJ_CREATE");
            break;
        case rt::IRP_MJ_CLOSE:
            LogMessage(0, nullptr, "===>IRP_MJ_CLOSE");
            break;
        case rt::IRP_MJ_CLEANUP: {
            LogMessage(0, nullptr, "===>IRP_MJ_CLEANUP");
            // Everything the handle owns goes, each record unlinked under its locks
            // and torn down after they are released.
            while (AssemblyStream* stream = TakeStreamOwnedBy(request->File())) {
                LogMessage(stream->deviceIp, nullptr, "IRP_MJ_CLEANUP(): Cleanup stream.");
                CleanupStream(stream);
            }
            // Each pass unlinks one channel, so the loop ends when the walk finds none left.
            // Holding no lock between passes lets CleanupGvcpChannel take the channel's lock
            // itself.
            while (GvcpChannel* channel = TakeChannelOwnedBy(request->File())) {
                LogMessage(channel->deviceIp, nullptr, "IRP_MJ_CLEANUP(): Cleanup gvcp channel.");
                CleanupGvcpChannel(channel);
            }
            break;
        }
        default:
            break;
    }
    request->IoStatus = {STATUS_SUCCESS, 0};
    rt::CompleteRequest(request);
    return STATUS_SUCCESS;
}

}  // namespace lwf
