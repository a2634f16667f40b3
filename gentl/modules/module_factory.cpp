/*
 * Makes stream and message channel modules by class name from a process-wide table of maker
 * functions. Other code registers a maker under a name; the Make functions look the name up, call
 * the maker they find, and otherwise return a placeholder that answers the base-module operations
 * but refuses to open and fails the operations that need an open module. One mutex guards both
 * maps, and a lookup copies the maker out, so the maker runs without that mutex held. When the
 * library is unloaded the maps are emptied, and later lookups yield placeholders unless a class
 * registers again.
 */
#include "gentl/modules/module_factory.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "gentl/api/raise.h"
#include "gentl/modules/base_module.h"
#include "platform/no_destructor.h"

namespace GenTL {
namespace {

// The base-module operations of a module kind, forwarded to the base.
#define GENTL_FORWARD_BASE_MODULE_OPERATIONS                                                                     \
    GC_ERROR ReadPort(uint64_t a, void* b, size_t* s) override { return BaseModule::ReadPort(a, b, s); }         \
    GC_ERROR WritePort(uint64_t a, const void* b, size_t* s) override { return BaseModule::WritePort(a, b, s); } \
    GC_ERROR GetPortURL(char* u, size_t* s) override { return BaseModule::GetPortURL(u, s); }                    \
    GC_ERROR GetPortInfo(PORT_INFO_CMD c, INFO_DATATYPE* t, void* b, size_t* s) override {                       \
        return BaseModule::GetPortInfo(c, t, b, s);                                                              \
    }                                                                                                            \
    GC_ERROR RegisterEvent(EVENT_TYPE e, EVENT_HANDLE* h) override { return BaseModule::RegisterEvent(e, h); }   \
    GC_ERROR UnregisterEvent(EVENT_TYPE e) override { return BaseModule::UnregisterEvent(e); }                   \
    GC_ERROR GetNumPortURLs(uint32_t* n) override { return BaseModule::GetNumPortURLs(n); }                      \
    GC_ERROR GetPortURLInfo(uint32_t i, URL_INFO_CMD c, INFO_DATATYPE* t, void* b, size_t* s) override {         \
        return BaseModule::GetPortURLInfo(i, c, t, b, s);                                                        \
    }                                                                                                            \
    GC_ERROR ReadPortStacked(PORT_REGISTER_STACK_ENTRY* e, size_t* n) override {                                 \
        return BaseModule::ReadPortStacked(e, n);                                                                \
    }                                                                                                            \
    GC_ERROR WritePortStacked(PORT_REGISTER_STACK_ENTRY* e, size_t* n) override {                                \
        return BaseModule::WritePortStacked(e, n);                                                               \
    }

// Stands in for a stream class that this build does not have: a stream that is not
// open, and cannot be.
class PlaceholderStream final : public IDataStream, public BaseModule {
public:
    // The index becomes the port ID as decimal text, so index 2 gives "2". The parent handle is
    // stored just to be handed back by GetParentDev; no call is made through it here.
    PlaceholderStream(std::string className, const ModuleArgs& args)
        : className_(std::move(className)), parent_(args.parentDevice) {
        m_portInfo.id = std::to_string(args.index);
        m_portInfo.module = "TLDataStream";
        m_portInfo.portName = "StreamPort";
    }

    // A definition inherited from BaseModule does not by itself override a virtual function of the
    // same signature in the other base class, so each operation is overridden explicitly. The
    // qualified BaseModule:: call is bound statically, which keeps the forwarder from calling
    // itself.
    GENTL_FORWARD_BASE_MODULE_OPERATIONS

    GC_ERROR Open(IHALGvsp*) override {
        // The text carries the class name that was asked for, so a misspelt or unregistered name
        // shows up in the error; the recorded function name is the same for every class.
        return GENTL_RAISE("GenTL::DataStreamGev::Open", GC_ERR_NOT_IMPLEMENTED,
                           className_ + " is not available in this build");
    }
    // Since Open cannot succeed, Close answers GC_ERR_INVALID_HANDLE like the buffer operations.
    // Cleanup code that closes a stream after a failed Open must expect that result.
    GC_ERROR Close() override { return NotOpen("Close"); }
    GC_ERROR AnnounceBuffer(void*, size_t, void*, BUFFER_HANDLE*) override { return NotOpen("AnnounceBuffer"); }
    GC_ERROR AllocAndAnnounceBuffer(size_t, void*, BUFFER_HANDLE*) override {
        return NotOpen("AllocAndAnnounceBuffer");
    }
    GC_ERROR QueueBuffer(BUFFER_HANDLE) override { return NotOpen("QueueBuffer"); }
    GC_ERROR RevokeBuffer(BUFFER_HANDLE, void**, void**) override { return NotOpen("RevokeBuffer"); }
    GC_ERROR FlushQueue(ACQ_QUEUE_TYPE) override { return NotOpen("FlushQueue"); }
    GC_ERROR GetInfo(STREAM_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override { return NotOpen("GetInfo"); }
    GC_ERROR GetBufferID(uint32_t, BUFFER_HANDLE*) override { return NotOpen("GetBufferID"); }
    GC_ERROR GetBufferInfo(BUFFER_HANDLE, BUFFER_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override {
        return NotOpen("GetBufferInfo");
    }
    GC_ERROR StartAcquisition(ACQ_START_FLAGS, uint64_t) override { return NotOpen("StartAcquisition"); }
    GC_ERROR StopAcquisition(ACQ_STOP_FLAGS) override { return NotOpen("StopAcquisition"); }
    GC_ERROR GetBufferChunkData(BUFFER_HANDLE, SINGLE_CHUNK_DATA*, size_t*) override {
        return NotOpen("GetBufferChunkData");
    }
    // Works although the stream is not open, because the parent is known from construction. A null
    // phDevice is refused before anything is written.
    GC_ERROR GetParentDev(DEV_HANDLE* phDevice) override {
        if (!phDevice)
            return GENTL_RAISE("GenTL::DataStreamGev::GetParentDev", GC_ERR_INVALID_PARAMETER, "phDevice==nullptr");
        *phDevice = parent_;
        return GC_ERR_SUCCESS;
    }
    bool IsOpen() override { return false; }
    GC_ERROR WaitForNextLeader(uint64_t) override { return NotOpen("WaitForNextLeader"); }
    GC_ERROR ResetWaitForNextLeader() override { return NotOpen("ResetWaitForNextLeader"); }
    GC_ERROR SetupResendRetryParams(uint64_t, double, const char*, const char*, int32_t, int32_t) override {
        return NotOpen("SetupResendRetryParams");
    }

private:
    // Records the error under the operation's own name, so QueueBuffer appears as
    // GenTL::DataStreamGev::QueueBuffer. The temporary string lives until RaiseError has returned,
    // which keeps its c_str pointer valid for the call.
    static GC_ERROR NotOpen(const char* operation) {
        return RaiseError(GC_ERR_INVALID_HANDLE, (std::string("GenTL::DataStreamGev::") + operation).c_str(), __LINE__,
                          "DataStream is not open");
    }

    std::string className_;
    DEV_HANDLE parent_;
};

// Stands in for the message channel until its class is registered.
class PlaceholderMessageChannel final : public IMessageChannel, public BaseModule {
public:
    PlaceholderMessageChannel() { m_portInfo.module = "MessageChannel"; }

    GENTL_FORWARD_BASE_MODULE_OPERATIONS

    GC_ERROR Open(IHALGvmc*, bool) override {
        return GENTL_RAISE("GenTL::MessageChannelGev::Open", GC_ERR_NOT_IMPLEMENTED,
                           "GenTL::MessageChannelGev is not available in this build");
    }
    GC_ERROR Close() override { return NotOpen("Close"); }
    GC_ERROR AllocAndAnnounceBuffer(size_t, void*, BUFFER_HANDLE*) override {
        return NotOpen("AllocAndAnnounceBuffer");
    }
    GC_ERROR QueueBuffer(BUFFER_HANDLE) override { return NotOpen("QueueBuffer"); }
    GC_ERROR RevokeBuffer(BUFFER_HANDLE, void**) override { return NotOpen("RevokeBuffer"); }
    GC_ERROR GetBufferID(uint32_t, BUFFER_HANDLE*) override { return NotOpen("GetBufferID"); }
    GC_ERROR GetBufferInfo(BUFFER_HANDLE, BUFFER_INFO_CMD, INFO_DATATYPE*, void*, size_t*) override {
        return NotOpen("GetBufferInfo");
    }
    GC_ERROR StartListening() override { return NotOpen("StartListening"); }
    GC_ERROR StopListening() override { return NotOpen("StopListening"); }
    GC_ERROR Flush() override { return NotOpen("Flush"); }
    bool IsOpen() override { return false; }
    GC_ERROR GetInfo(int32_t, INFO_DATATYPE*, void*, size_t*) override { return NotOpen("GetInfo"); }

private:
    static GC_ERROR NotOpen(const char* operation) {
        return RaiseError(GC_ERR_INVALID_HANDLE, (std::string("GenTL::MessageChannelGev::") + operation).c_str(),
                          __LINE__, "GEV message channel is not open");
    }
};

#undef GENTL_FORWARD_BASE_MODULE_OPERATIONS

struct Makers {
    std::mutex lock;
    std::map<std::string, StreamMaker> streams;           // guarded by lock
    std::map<std::string, MessageChannelMaker> channels;  // guarded by lock
};

Makers& Table() {
    static tavric::platform::NoDestructor<Makers> makers;  // never destroyed: modules may be made during exit
    return *makers;
}

// The classes register when the library is loaded; when it is unloaded (or the
// process ends) the table lets them go. A module made after that is a placeholder.
[[gnu::destructor]] void ForgetModuleClasses() {
    Makers& table = Table();
    // These maps are declared before the guard and so are destroyed after it, once the lock is
    // free. A maker whose destruction leads back into this table would otherwise wait for a lock
    // its own thread holds.
    std::map<std::string, StreamMaker> streams;
    std::map<std::string, MessageChannelMaker> channels;
    std::lock_guard<std::mutex> g(table.lock);
    streams.swap(table.streams);
    channels.swap(table.channels);
}

// Sets the maker of a class and returns the one it replaces, or an empty one if there was none. An
// empty maker removes the entry, so passing the returned maker back under the same name restores
// the earlier state in both cases.
template <typename Maker>
Maker Replace(std::map<std::string, Maker>& table, const std::string& className, Maker maker) {
    std::lock_guard<std::mutex> g(Table().lock);
    auto it = table.find(className);
    Maker previous = it == table.end() ? Maker{} : std::move(it->second);
    if (maker)
        table[className] = std::move(maker);
    else if (it != table.end())
        table.erase(it);
    return previous;
}

// Returns a copy, not a reference into the map: the caller uses it after the lock is released,
// when another thread may already have replaced or erased the entry.
template <typename Maker>
Maker Find(std::map<std::string, Maker>& table, const std::string& className) {
    std::lock_guard<std::mutex> g(Table().lock);
    auto it = table.find(className);
    return it == table.end() ? Maker{} : it->second;
}

}  // namespace

StreamMaker RegisterStreamClass(const std::string& className, StreamMaker maker) {
    return Replace(Table().streams, className, std::move(maker));
}

MessageChannelMaker RegisterMessageChannelClass(const std::string& className, MessageChannelMaker maker) {
    return Replace(Table().channels, className, std::move(maker));
}

// A registered maker's result is returned as it is, with no fallback to the placeholder if it is
// null. The placeholder comes from new and is not kept here, so the caller takes it over.
IDataStream* MakeStream(const std::string& className, const ModuleArgs& args) {
    if (StreamMaker maker = Find(Table().streams, className)) return maker(args);
    return new PlaceholderStream(className, args);
}

// Follows MakeStream, except that the placeholder takes neither the name nor args: its error text
// names GenTL::MessageChannelGev whatever class was asked for.
IMessageChannel* MakeMessageChannel(const std::string& className, const ModuleArgs& args) {
    if (MessageChannelMaker maker = Find(Table().channels, className)) return maker(args);
    return new PlaceholderMessageChannel;
}

}  // namespace GenTL
