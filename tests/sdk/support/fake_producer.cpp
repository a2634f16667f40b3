/*
 * Plays a GenTL producer in memory: C functions with the producer's signatures, installed as the
 * SDK's producer table, answer from one state that a test scripts and inspects. Having no object
 * argument, they reach that state through g_state, which the constructor sets and the destructor
 * clears, so one FakeProducer can exist at a time. A typical call logs itself, runs its hook
 * unlocked, takes the lock, checks its handle, gives a scripted failure if one is due and then
 * answers. Buffers of an open stream are kept by a FakeStreamEngine per handle; calls that wait
 * release the lock until the test signals them.
 */
#include "tests/sdk/support/fake_producer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>

#include "gentl/api/error.h"
#include "gentl/api/error_cache.h"
#include "gentl/api/raise.h"
#include "gentl/gvcp/ihal_gev.h"
#include "tests/sdk/support/fake_stream_engine.h"

namespace tavric::testing {

using namespace GenTL;
using Kind = FakeProducer::Kind;

// Named rather than anonymous: State below holds these types, and a unity build
// would give State internal parts of another linkage.
namespace fake_parts {

constexpr uint32_t kMagic = 0x46414B45;
// Where a module's XML text begins in its port's address space. The URLs made by UrlOf and
// LocalUrl name the same address in hex, so a client that follows the URL reads the text through
// GCReadPort; the three places must change together.
constexpr uint64_t kDescriptionAddress = 0xF0F00000;
// Also a multiple of 4, so a transfer that begins on a 4-byte boundary keeps each of its pieces on
// one.
constexpr size_t kMemPiece = 512;  // bytes of one GVCP memory transaction (at most 536)

// What an opaque GenTL handle points to. NewHandle creates it and enters it in State::live,
// FreeHandle removes and deletes it. The parent is a plain link, not ownership: closing code
// follows it to find the handles that belong to a module.
struct Handle {
    uint32_t magic = kMagic;
    Kind kind;
    std::string id;  // interface or device ID
    Handle* parent = nullptr;
    EVENT_TYPE eventType = 0;  // of an event handle
};

// The word becomes part of feature names and of the description's file name: DataStream gives the
// feature DataStreamValue. Kinds that have no generated description fall to the empty word.
const char* KindWord(Kind kind) {
    switch (kind) {
        case Kind::System:
            return "System";
        case Kind::Interface:
            return "Interface";
        case Kind::Device:
            return "Device";
        case Kind::DataStream:
            return "DataStream";
        default:
            return "";
    }
}

// These names must agree with the pPort entries in kInterfaceAddressNodes and kStreamNodes, which
// spell out InterfacePort and StreamPort: a node is read through the port it names, and DefaultXml
// declares just the one port returned here.
const char* PortName(Kind kind) {
    switch (kind) {
        case Kind::System:
            return "TLPort";
        case Kind::Interface:
            return "InterfacePort";
        case Kind::Device:
            return "DevicePort";
        case Kind::DataStream:
            return "StreamPort";
        default:
            return "Port";
    }
}

// A small description per module kind: one read-only integer "<Kind>Value" at
// 0x1000 (4 bytes, little-endian) and one read-write "<Kind>Setting" at 0x1004,
// both reached through the kind's port.
// An interface's own addresses, as the producer's interface description has them.
const std::string kInterfaceAddressNodes =
    "  <IntReg Name=\"GevInterfaceMACAddress\"><Address>0x2000</Address><Length>8</Length>"
    "<AccessMode>RO</AccessMode><pPort>InterfacePort</pPort><Sign>Unsigned</Sign>"
    "<Endianess>LittleEndian</Endianess></IntReg>\n"
    "  <IntReg Name=\"GevInterfaceSubnetIPAddress\"><Address>0x2008</Address><Length>4</Length>"
    "<AccessMode>RO</AccessMode><pPort>InterfacePort</pPort><Sign>Unsigned</Sign>"
    "<Endianess>LittleEndian</Endianess></IntReg>\n";

// A data stream's own features, as the producer's stream description has them: the
// announced count (live, never cached) and the grabbing flag over the stream's
// bookkeeping, the buffer handling mode over the stream's byte memory.
const std::string kStreamNodes =
    "  <IntReg Name=\"StreamAnnouncedBufferCount\"><Address>0x3000</Address><Length>8</Length>"
    "<AccessMode>RO</AccessMode><pPort>StreamPort</pPort><Cachable>NoCache</Cachable><Sign>Signed</Sign>"
    "<Endianess>LittleEndian</Endianess></IntReg>\n"
    "  <Boolean Name=\"StreamIsGrabbing\"><pValue>StreamIsGrabbingReg</pValue><OnValue>1</OnValue>"
    "<OffValue>0</OffValue></Boolean>\n"
    "  <IntReg Name=\"StreamIsGrabbingReg\"><Address>0x3008</Address><Length>4</Length>"
    "<AccessMode>RO</AccessMode><pPort>StreamPort</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign>"
    "<Endianess>LittleEndian</Endianess></IntReg>\n"
    "  <Enumeration Name=\"StreamBufferHandlingMode\">"
    "<EnumEntry Name=\"OldestFirst\"><Value>0</Value></EnumEntry>"
    "<EnumEntry Name=\"OldestFirstOverwrite\"><Value>1</Value></EnumEntry>"
    "<EnumEntry Name=\"NewestOnly\"><Value>2</Value></EnumEntry>"
    "<pValue>StreamBufferHandlingModeReg</pValue></Enumeration>\n"
    "  <IntReg Name=\"StreamBufferHandlingModeReg\"><Address>0x3010</Address><Length>4</Length>"
    "<AccessMode>RW</AccessMode><pPort>StreamPort</pPort><Sign>Unsigned</Sign>"
    "<Endianess>LittleEndian</Endianess></IntReg>\n";

// Puts the kind's word and port into one template, so an interface gets InterfaceValue and
// InterfaceSetting through InterfacePort. The address nodes are added for interfaces and the
// stream nodes for data streams. Value and Setting have no code behind them: they live in the
// module's byte memory and read 0 until a test or a port write fills them.
std::string DefaultXml(Kind kind) {
    const std::string k = KindWord(kind);
    const std::string port = PortName(kind);
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<RegisterDescription ModelName=\"Fake" +
           k +
           "\" VendorName=\"Tavric\" StandardNameSpace=\"None\" "
           "SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" "
           "MinorVersion=\"0\" SubMinorVersion=\"0\" ToolTip=\"fake\" ProductGuid=\"0\" VersionGuid=\"0\" "
           "xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n"
           "  <Category Name=\"Root\" NameSpace=\"Standard\"><pFeature>" +
           k +
           "Value</pFeature></Category>\n"
           "  <IntReg Name=\"" +
           k +
           "Value\"><Address>0x1000</Address><Length>4</Length><AccessMode>RO</AccessMode>"
           "<pPort>" +
           port +
           "</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>\n"
           "  <IntReg Name=\"" +
           k +
           "Setting\"><Address>0x1004</Address><Length>4</Length><AccessMode>RW</AccessMode>"
           "<pPort>" +
           port + "</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>\n" +
           (kind == Kind::Interface ? kInterfaceAddressNodes : std::string()) +
           (kind == Kind::DataStream ? kStreamNodes : std::string()) + "  <Port Name=\"" + port +
           "\"/>\n"
           "</RegisterDescription>\n";
}

// A camera's own description: one read-write integer "Width" at 0x1000 (4 bytes,
// little-endian) through the standard device port.
std::string CameraXml() {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<RegisterDescription ModelName=\"FakeCamera\" VendorName=\"Tavric\" StandardNameSpace=\"None\" "
           "SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" "
           "MinorVersion=\"0\" SubMinorVersion=\"0\" ToolTip=\"fake\" ProductGuid=\"0\" VersionGuid=\"0\" "
           "xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n"
           "  <Category Name=\"Root\" NameSpace=\"Standard\"><pFeature>Width</pFeature></Category>\n"
           "  <IntReg Name=\"Width\"><Address>0x1000</Address><Length>4</Length><AccessMode>RW</AccessMode>"
           "<pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>\n"
           "  <Port Name=\"Device\"/>\n"
           "</RegisterDescription>\n";
}

// The GenTL size protocol for text. A null buffer asks for the size, which counts the terminating
// zero; too small a buffer is refused and left untouched. The stream ID "0" needs 2 bytes: a size
// of 1 is an error, while a buffer of 10 is cleared whole, gets the one character and comes back
// with size 2.
GC_ERROR TextAnswer(const std::string& text, char* buffer, size_t* size) {
    if (!size) return GENTL_RAISE("GenTL::FakeProducer", GC_ERR_INVALID_PARAMETER, "piSize==nullptr");
    if (!buffer) {
        *size = text.size() + 1;
        return GC_ERR_SUCCESS;
    }
    if (*size < text.size() + 1) return GENTL_RAISE("GenTL::FakeProducer", GC_ERR_BUFFER_TOO_SMALL, "buffer too small");
    // Only the characters are copied below, so this clearing is what supplies the terminating
    // zero.
    std::memset(buffer, 0, *size);
    std::memcpy(buffer, text.data(), text.size());
    *size = text.size() + 1;
    return GC_ERR_SUCCESS;
}

// The same size protocol for typed values. The type is written before the buffer is looked at, so
// a size query and a too-small buffer learn it as well. The byte count is taken as given: a text
// must arrive with its terminating zero already counted.
GC_ERROR InfoAnswer(INFO_DATATYPE type, const void* value, size_t bytes, INFO_DATATYPE* piType, void* buffer,
                    size_t* piSize) {
    if (!piType || !piSize)
        return GENTL_RAISE("GenTL::FakeProducer", GC_ERR_INVALID_PARAMETER, "either piSize=nullptr or piType=nullptr");
    *piType = type;
    if (!buffer) {
        *piSize = bytes;
        return GC_ERR_SUCCESS;
    }
    if (*piSize < bytes) return GENTL_RAISE("GenTL::FakeProducer", GC_ERR_BUFFER_TOO_SMALL, "buffer too small");
    std::memset(buffer, 0, *piSize);
    std::memcpy(buffer, value, bytes);
    *piSize = bytes;
    return GC_ERR_SUCCESS;
}

GC_ERROR InfoText(const std::string& text, INFO_DATATYPE* piType, void* buffer, size_t* piSize) {
    return InfoAnswer(INFO_DATATYPE_STRING, text.c_str(), text.size() + 1, piType, buffer, piSize);
}
// The answer is as wide as T, while the type tag is passed separately, so the two must fit each
// other: InfoValue<uint64_t> with INFO_DATATYPE_UINT64 answers 8 bytes. Nothing here compares
// them.
template <class T>
GC_ERROR InfoValue(INFO_DATATYPE type, T value, INFO_DATATYPE* piType, void* buffer, size_t* piSize) {
    return InfoAnswer(type, &value, sizeof value, piType, buffer, piSize);
}

}  // namespace fake_parts
using namespace fake_parts;

// Everything the fake knows. The producer functions and the test's own methods both work on it,
// often from different threads, so both take the mutex first; the helpers inside the struct expect
// the caller to hold it already.
struct FakeProducer::State {
    mutable std::mutex mutex;
    Pellix::ProducerApi api;
    bool initialized = false;
    bool systemOpen = false;
    // The handles not yet freed, which this set owns. Check accepts a pointer only if it is found
    // here, and the destructor deletes those that are left.
    std::set<Handle*> live;
    // Held by pointer, so the reference that AddInterface returns stays valid while the vector
    // grows.
    std::vector<std::unique_ptr<InterfaceScript>> interfaces;
    std::map<std::string, bool> listed;  // interface ID -> its devices are listed
    std::vector<std::string> reported;   // the IDs the last TLUpdateInterfaceList saw
    uint64_t interfaceListTimeout = 0;
    std::map<std::string, std::pair<GC_ERROR, std::string>> discoveryFailures;
    std::function<void(const std::string&)> discoveryHook;
    std::set<std::string> openInterfaces, openDevices;
    std::map<Kind, ModuleScript> modules;
    // One entry per function name. Scripted counts times down with each failing call; at 0 the
    // entry stays but has no further effect.
    struct Failure {
        GC_ERROR code;
        std::string text;
        int times;
    };
    std::map<std::string, Failure> failures;
    std::map<std::string, std::function<void()>> hooks;
    std::vector<std::string> calls;
    // The commands asked of IFGetInfo and IFGetDeviceInfo, in call order. They are logged before
    // the handle check, so refused questions appear too.
    std::vector<int32_t> infoCommands;
    std::map<Handle*, std::vector<uint32_t>> unicastTargets;  // per open interface, host order
    std::vector<std::pair<std::string, uint32_t>> unicastAdds;
    std::vector<FakeProducer::ForceIpCall> forceIpCalls;
    std::vector<DEVICE_ACCESS_FLAGS> openFlags;
    std::vector<FakeProducer::ActionCall> actionCalls;
    std::vector<FakeProducer::PortRead> portReads;
    std::vector<FakeProducer::PortWrite> portWrites;
    std::vector<std::string> streamOpens;
    std::map<std::string, std::shared_ptr<FakeProducer::ModuleScript>> streamModules;
    std::map<Handle*, std::set<std::string>> openStreams;  // per device handle
    // Holds the remote-device registrations, as device handle and type. A stream's new-buffer
    // registration is kept by its engine and its trigger registration in triggers.
    std::set<std::pair<Handle*, EVENT_TYPE>> events;
    // While this is set, reads and writes on a remote-device port go to the camera behind the HAL
    // and not to the scripted memory. Both pointers are borrowed from the test and must stay valid
    // as long as such calls are made.
    IHALGev* hal = nullptr;
    DeviceHandle* halDevice = nullptr;
    std::map<Handle*, FakeProducer::BufferScript> buffers;
    std::vector<int32_t> bufferInfoCommands;
    std::vector<std::pair<std::string, std::string>> streamCalls;
    // One flag for all streams. A leader signalled before anybody waits is kept until a wait takes
    // it or a reset drops it; two signals without a wait in between count as one.
    bool leaderPending = false;
    uint64_t leaderTimeout = 0;
    std::condition_variable leaderArrived;
    std::map<Handle*, FakeStreamEngine> engines;  // per open data-stream handle
    // Camera messages waiting for the remote-device event, per device ID.
    struct EventPacket {
        std::vector<uint8_t> bytes;
        size_t length = 0;  // the byte count reported
    };
    std::map<std::string, std::deque<EventPacket>> eventPackets;
    std::condition_variable eventArrived;
    // A data stream's trigger event (EVENT_NEW_EVS_TRIGGER) and the records it hands
    // out, per open data-stream handle. A kill ends one wait, or the next read.
    struct TriggerScript {
        bool registered = false;
        bool killed = false;
        uint64_t unregistrations = 0;  // ends the waits begun before
        std::deque<std::array<uint8_t, 24>> records;
    };
    std::map<Handle*, TriggerScript> triggers;
    std::condition_variable triggerArrived;

    InterfaceScript* FindInterface(const std::string& id) {
        for (auto& i : interfaces)
            if (i->id == id) return i.get();
        return nullptr;
    }
    // Finds a device only once a discovery has listed its interface, as a real producer knows no
    // device before it has searched. The lookup in listed adds a false entry for an interface it
    // has not met, which reads as not listed.
    DeviceScript* FindDevice(const std::string& interfaceId, const std::string& id) {
        InterfaceScript* i = FindInterface(interfaceId);
        if (!i || !listed[interfaceId]) return nullptr;
        for (auto& d : i->devices)
            if (d.id == id) return &d;
        return nullptr;
    }
    // Searches every interface and ignores the listing, so a device that is open is still found
    // after its interface was closed and its listing reset. The first match wins, so device IDs
    // need to be unique across interfaces.
    DeviceScript* FindOpenedDevice(const std::string& id) {
        for (auto& i : interfaces)
            for (auto& d : i->devices)
                if (d.id == id) return &d;
        return nullptr;
    }
    // The braces fill magic, kind, id and parent in the order Handle declares them, so a new field
    // must go after these. The event type stays 0 unless the registration code sets it afterwards.
    Handle* NewHandle(Kind kind, std::string id, Handle* parent) {
        auto* h = new Handle{kMagic, kind, std::move(id), parent};
        live.insert(h);
        return h;
    }
    // Erases from live, so a loop that frees handles must walk a copy of the set: erasing the
    // element it stands on would leave its iterator invalid.
    void FreeHandle(Handle* h) {
        live.erase(h);
        delete h;
    }
};

namespace {

// Points into the current FakeProducer and owns nothing. The functions below use it at once on
// entry, so all producer calls, those on other threads included, have to be over before that
// object is destroyed.
FakeProducer::State* g_state = nullptr;

// Logs the call and runs its hook (outside the lock).
void Enter(const char* function) {
    // A copy, taken under the lock and called after its release. A hook may well call the fake's
    // own methods, which lock the same non-recursive mutex; run inside the lock it would block for
    // ever. The copy also survives a SetHook that replaces the original meanwhile.
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(g_state->mutex);
        g_state->calls.emplace_back(function);
        auto it = g_state->hooks.find(function);
        if (it != g_state->hooks.end()) hook = it->second;
    }
    if (hook) hook();
}

std::string Qualified(const char* function) { return std::string("GenTL::") + function; }

GC_ERROR NotInitialized(const char* function) {
    return GENTL_RAISE(Qualified(function).c_str(), GC_ERR_NOT_INITIALIZED,
                       "GenTL::GCInitLib() must be called before any other function");
}

const char* CastText(Kind kind) {
    switch (kind) {
        case Kind::System:
            return "failed to cast hTL to ISystem*";
        case Kind::Interface:
            return "failed to cast hIface to IInterface*";
        case Kind::Device:
            return "failed to cast hDevice to IDevice*";
        case Kind::DataStream:
            return "failed to cast hDataStream to IDataStream*";
        case Kind::Event:
            return "failed to cast hEvent to IEvent*";
        case Kind::Buffer:
            return "failed to cast hBuffer to IBuffer*";
        default:
            return "failed to cast handle";
    }
}

// The handle checks, in the producer's order. kinds empty: any module kind.
// Caller holds the lock. Returns 0 and sets *out, or the stored failure.
GC_ERROR Check(const char* function, void* handle, std::initializer_list<Kind> kinds, Handle** out) {
    // Tested before the handle, so after GCCloseLib even an old handle is answered with the
    // not-initialized error and not with an invalid handle.
    if (!g_state->initialized) return NotInitialized(function);
    if (!handle)
        return GENTL_RAISE(Qualified(function).c_str(), GC_ERR_INVALID_HANDLE,
                           "failed to cast handle to a GenTLHandle*");
    auto* h = static_cast<Handle*>(handle);
    // Until this lookup succeeds, the pointer is compared but not dereferenced, so a freed handle
    // or any foreign pointer is refused without its memory being read.
    if (!g_state->live.count(h))
        return GENTL_RAISE(Qualified(function).c_str(), GC_ERR_INVALID_HANDLE, "received a non-GenTL handle");
    // An empty list skips this test, which lets the port functions take any live handle. With
    // several accepted kinds the text reported is that of the first one.
    if (kinds.size() && std::find(kinds.begin(), kinds.end(), h->kind) == kinds.end())
        return GENTL_RAISE(Qualified(function).c_str(), GC_ERR_INVALID_HANDLE, CastText(*kinds.begin()));
    *out = h;
    return GC_ERR_SUCCESS;
}

// A scripted failure of function, if one is due. Caller holds the lock.
bool Scripted(const char* function, GC_ERROR* rc) {
    // Each failing call uses up one of the scripted times: with times 2 the next two calls fail
    // and the third goes through. FAKE_CHECK asks here after its handle check, so a call with a
    // bad handle uses up nothing.
    auto it = g_state->failures.find(function);
    if (it == g_state->failures.end() || it->second.times <= 0) return false;
    --it->second.times;
    *rc = GENTL_RAISE(Qualified(function).c_str(), it->second.code, it->second.text);
    return true;
}

// Opens a producer function. Enter comes first because it logs and runs the hook with its own
// short lock; only then is the mutex taken, and held to the end of the scope. The names lock,
// scripted_ and function_ are declared for the macros below, which use them by name, so this can
// stand once in a scope.
#define FAKE_ENTER(name)                              \
    Enter(name);                                      \
    std::lock_guard<std::mutex> lock(g_state->mutex); \
    [[maybe_unused]] GC_ERROR scripted_ = 0;          \
    [[maybe_unused]] const char* function_ = name

// Declares h, the checked handle, and leaves the enclosing function when the handle is bad or a
// scripted failure is due, in that order. It needs function_ and scripted_ in scope. Without kinds
// after the handle, the list is empty and any live handle passes.
#define FAKE_CHECK(handle, ...)                                                             \
    Handle* h = nullptr;                                                                    \
    if (GC_ERROR rc_ = Check(function_, (handle), {__VA_ARGS__}, &h); rc_ != 0) return rc_; \
    if (Scripted(function_, &scripted_)) return scripted_

// Takes the reported name from whatever function_ is in scope. Helpers therefore receive function_
// as a parameter and raise their errors under the name of the producer function that called them.
#define FAKE_RAISE(code, text) GENTL_RAISE(Qualified(function_).c_str(), (code), (text))

// An interface's or a stream's own description when it has one, else the kind's.
FakeProducer::ModuleScript& ModuleOf(Handle* h) {
    if (h->kind == Kind::Interface)
        if (auto* i = g_state->FindInterface(h->id); i && i->description) return *i->description;
    if (h->kind == Kind::DataStream)
        if (auto it = g_state->streamModules.find(h->id); it != g_state->streamModules.end()) return *it->second;
    // Shared by all modules of the kind that have no description of their own: two such interfaces
    // have one byte memory between them, so what is written through the port of one is read
    // through the other. The caller gets a reference into the state, so writes through it last.
    return g_state->modules[h->kind];
}

// A URL set by the test wins. Otherwise the URL is put together from the length of the XML at this
// moment, so a test that replaces the text gets a matching length without further steps.
std::string UrlOf(Handle* h) {
    const auto& m = ModuleOf(h);
    if (!m.url.empty()) return m.url;
    if (h->kind == Kind::RemoteDevice) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "%zX", m.xml.size());
        return std::string("Local:FakeCamera.xml;F0F00000;") + hex;
    }
    return FakeProducer::LocalUrl(KindWord(h->kind), m.xml.size());
}

// ---- Library -------------------------------------------------------------------

GC_ERROR FakeGCInitLib() {
    FAKE_ENTER("GCInitLib");
    if (g_state->initialized)
        return FAKE_RAISE(GC_ERR_RESOURCE_IN_USE,
                          "every call to GenTL::GCInitLib() must be matched with a call to GenTL::GCCloseLib() before "
                          "calling GenTL::GCInitLib() again");
    // Asked after the in-use check, so a superfluous second call gets the producer's own error and
    // leaves the scripted one for later. Nothing has been changed yet, so after a scripted failure
    // the library still counts as closed and may be initialized again.
    if (Scripted(function_, &scripted_)) return scripted_;
    g_state->initialized = true;
    g_state->systemOpen = false;
    return GC_ERR_SUCCESS;
}

GC_ERROR FakeGCCloseLib() {
    FAKE_ENTER("GCCloseLib");
    if (!g_state->initialized) return NotInitialized(function_);
    // Interfaces and devices left open are freed with the library, walking a copy because
    // FreeHandle erases from live. Handles of other kinds stay in live until their own close or
    // the destructor, so LiveHandles still counts them.
    for (Handle* h : std::set<Handle*>(g_state->live))
        if (h->kind == Kind::Interface || h->kind == Kind::Device) g_state->FreeHandle(h);
    g_state->openInterfaces.clear();
    g_state->openDevices.clear();
    g_state->listed.clear();
    g_state->initialized = false;
    g_state->systemOpen = false;
    ErrorCache::Destroy();
    return GC_ERR_SUCCESS;
}

GC_ERROR FakeGCGetLastError(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize) {
    FAKE_ENTER("GCGetLastError");
    (void)scripted_;
    // Here and in the checks below the bare code is returned instead of being raised: raising
    // stores an error, and this function exists to read the one stored by an earlier call.
    if (!g_state->initialized) return GC_ERR_NOT_INITIALIZED;
    if (!piErrorCode || !piSize) return GC_ERR_INVALID_PARAMETER;
    ErrorCache* cache = ErrorCache::GetInstance();
    Error stored(Error::EmptyTag{});
    // An error is reported only if exactly one is stored and it can be read. Anything else is
    // answered as success with the text "No Error", 9 bytes with its terminating zero, by the same
    // size protocol as other texts.
    if (cache->Count() != 1 || cache->PeekError(stored) != GC_ERR_SUCCESS) {
        *piErrorCode = GC_ERR_SUCCESS;
        const std::string none = "No Error";
        if (!sErrText) return (*piSize = none.size() + 1, GC_ERR_SUCCESS);
        if (*piSize < none.size() + 1) return GC_ERR_BUFFER_TOO_SMALL;
        std::memset(sErrText, 0, *piSize);
        std::memcpy(sErrText, none.c_str(), none.size());
        *piSize = none.size() + 1;
        return GC_ERR_SUCCESS;
    }
    *piErrorCode = stored.GetCode();
    const std::string text = ErrorStackText(stored);
    if (!sErrText) return (*piSize = text.size() + 1, GC_ERR_SUCCESS);
    if (*piSize < text.size() + 1) return GC_ERR_BUFFER_TOO_SMALL;
    std::memset(sErrText, 0, *piSize);
    std::memcpy(sErrText, text.c_str(), text.size());
    *piSize = text.size() + 1;
    // The error is removed only now that its whole text has been handed over. The size query and a
    // too-small buffer return earlier and leave it stored, so the usual pair of calls, first for
    // the size and then for the text, sees the same error twice.
    Error taken(Error::EmptyTag{});
    cache->TakeError(taken);
    return GC_ERR_SUCCESS;
}

// ---- Ports ---------------------------------------------------------------------

GC_ERROR FakeGCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize) {
    FAKE_ENTER("GCReadPort");
    FAKE_CHECK(hPort);
    if (!pBuffer || !piSize) return FAKE_RAISE(GC_ERR_INVALID_PARAMETER, "pBuffer==nullptr or piSize==nullptr");
    // Logged before the read can be refused, so PortReads also shows the attempts that failed.
    g_state->portReads.push_back({h->kind, iAddress, *piSize});
    if (ModuleOf(h).readResult != GC_ERR_SUCCESS) return FAKE_RAISE(ModuleOf(h).readResult, "the read was refused");
    if (h->kind == Kind::RemoteDevice && g_state->hal) {
        // In pieces of one READMEM each.
        auto* out = static_cast<uint8_t*>(pBuffer);
        // A read of 1200 bytes goes out as pieces of 512, 512 and 176. The first failing piece
        // ends the loop with the HAL's own code, and the bytes of the earlier pieces are then
        // already in the caller's buffer.
        for (size_t done = 0; done < *piSize;) {
            const size_t piece = std::min<size_t>(kMemPiece, *piSize - done);
            const GC_ERROR rc =
                g_state->hal->ReadMem(g_state->halDevice, static_cast<uint32_t>(iAddress + done), out + done, piece);
            if (rc != GC_ERR_SUCCESS) return rc;
            done += piece;
        }
        return GC_ERR_SUCCESS;
    }
    auto& m = ModuleOf(h);
    auto* out = static_cast<uint8_t*>(pBuffer);
    // An interface's own addresses: MAC at 0x2000 (8 bytes), IPv4 at 0x2008 (4),
    // little-endian.
    uint8_t own[12] = {};
    // Null for every other kind, and also for an interface that SetInterfaces has taken away while
    // its handle is open; the addresses are then read from plain memory.
    FakeProducer::InterfaceScript* script = h->kind == Kind::Interface ? g_state->FindInterface(h->id) : nullptr;
    if (script) {
        // Byte b takes bits 8b to 8b+7, which is little-endian on any host: an IP of 0x0A000001 is
        // laid out as 01 00 00 0A.
        for (int b = 0; b < 8; ++b) own[b] = static_cast<uint8_t>(script->mac >> (8 * b));
        for (int b = 0; b < 4; ++b) own[8 + b] = static_cast<uint8_t>(script->ip >> (8 * b));
    }
    // A stream's live registers: the announced count at 0x3000 (8 bytes), the
    // grabbing flag at 0x3008 (4), little-endian.
    uint8_t live[12] = {};
    // A stream opened through DevOpenDataStream has its device as parent. One made by
    // OpenDataStream has none, and its reads at these addresses fall to plain memory.
    const bool stream = h->kind == Kind::DataStream && h->parent;
    if (stream) {
        const auto& engine = g_state->engines[h];
        const auto count = static_cast<uint64_t>(engine.AnnouncedCount());
        for (int b = 0; b < 8; ++b) live[b] = static_cast<uint8_t>(count >> (8 * b));
        live[8] = engine.Grabbing() ? 1 : 0;
    }
    // Each byte chooses its source by its own address, so one read may run across several ranges:
    // 8 bytes from 0x3008 give the four bytes of the grabbing flag and then four of plain memory.
    // Bytes nobody has set read 0, and asking count first avoids adding an entry for each of them.
    for (size_t i = 0; i < *piSize; ++i) {
        const uint64_t a = iAddress + i;
        if (script && a >= 0x2000 && a < 0x200C)
            out[i] = own[a - 0x2000];
        else if (stream && a >= 0x3000 && a < 0x300C)
            out[i] = live[a - 0x3000];
        else if (a >= kDescriptionAddress && a < kDescriptionAddress + m.xml.size())
            out[i] = static_cast<uint8_t>(m.xml[a - kDescriptionAddress]);
        else
            out[i] = m.memory.count(a) ? m.memory[a] : 0;
    }
    return GC_ERR_SUCCESS;
}

GC_ERROR FakeGCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer, size_t* piSize) {
    FAKE_ENTER("GCWritePort");
    FAKE_CHECK(hPort);
    if (!pBuffer || !piSize) return FAKE_RAISE(GC_ERR_INVALID_PARAMETER, "pBuffer==nullptr or piSize==nullptr");
    // The last value is the index of the newest entry in the call log, which is this call's own
    // entry unless another thread logged one in between. A test can use it to tell which calls
    // came before a given write.
    g_state->portWrites.push_back({h->kind, iAddress, *piSize, g_state->calls.size() - 1});
    if (h->kind == Kind::RemoteDevice && g_state->hal) {
        const auto address = static_cast<uint32_t>(iAddress);
        // An aligned write of exactly four bytes goes out as a register write, anything else as
        // memory writes. The caller's buffer holds the register in big-endian order, so ntohl
        // turns the bytes 00 00 02 80 into the number 640 for WriteReg.
        if (*piSize == 4 && address % 4 == 0) {
            uint32_t be = 0;
            std::memcpy(&be, pBuffer, 4);
            return g_state->hal->WriteReg(g_state->halDevice, address, ntohl(be));
        }
        const auto* in = static_cast<const uint8_t*>(pBuffer);
        for (size_t done = 0; done < *piSize;) {
            const size_t piece = std::min<size_t>(kMemPiece, *piSize - done);
            const GC_ERROR rc =
                g_state->hal->WriteMem(g_state->halDevice, address + static_cast<uint32_t>(done), in + done, piece);
            if (rc != GC_ERR_SUCCESS) return rc;
            done += piece;
        }
        return GC_ERR_SUCCESS;
    }
    auto& m = ModuleOf(h);
    // All addresses are checked before the first byte is stored, so a write that touches one
    // read-only byte changes nothing at all.
    for (size_t i = 0; i < *piSize; ++i)
        if (m.readOnly.count(iAddress + i)) return FAKE_RAISE(GC_ERR_ACCESS_DENIED, "register is read-only");
    const auto* in = static_cast<const uint8_t*>(pBuffer);
    for (size_t i = 0; i < *piSize; ++i) m.memory[iAddress + i] = in[i];
    return GC_ERR_SUCCESS;
}

GC_ERROR FakeGCGetPortURL(PORT_HANDLE hPort, char* sURL, size_t* piSize) {
    FAKE_ENTER("GCGetPortURL");
    FAKE_CHECK(hPort);
    if (h->kind == Kind::RemoteDevice && g_state->hal) {
        char url[512] = {};
        // The first-URL field of the GigE Vision bootstrap registers, read whole. At 512 bytes it
        // fits one memory transaction, so no loop is needed. The text may fill the field without a
        // terminating zero, hence strnlen with the field's size.
        if (GC_ERROR rc = g_state->hal->ReadMem(g_state->halDevice, 0x200, url, sizeof url); rc != 0) return rc;
        return TextAnswer(std::string(url, strnlen(url, sizeof url)), sURL, piSize);
    }
    return TextAnswer(UrlOf(h), sURL, piSize);
}

GC_ERROR FakeGCGetNumPortURLs(PORT_HANDLE hPort, uint32_t* piNumURLs) {
    FAKE_ENTER("GCGetNumPortURLs");
    FAKE_CHECK(hPort);
    if (!piNumURLs) return FAKE_RAISE(GC_ERR_INVALID_PARAMETER, "piNumURLs==nullptr");
    const auto& m = ModuleOf(h);
    if (m.urlCountResult != GC_ERR_SUCCESS) return FAKE_RAISE(m.urlCountResult, "the URL count cannot be read");
    *piNumURLs = m.urlCount;
    return GC_ERR_SUCCESS;
}

GC_ERROR FakeGCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                              void* pBuffer, size_t* piSize) {
    FAKE_ENTER("GCGetPortURLInfo");
    FAKE_CHECK(hPort);
    const auto& m = ModuleOf(h);
    if (iURLIndex >= m.urlCount) return FAKE_RAISE(GC_ERR_INVALID_INDEX, "iURLIndex is invalid");
    if (iInfoCmd == m.refusedUrlInfo) return FAKE_RAISE(GC_ERR_NOT_IMPLEMENTED, "iInfoCmd not implemented");
    if (iInfoCmd == URL_INFO_URL) {
        // An entry in urls belongs to its index; an index below urlCount that has no entry falls
        // back to the module's single URL. A test can thus raise urlCount without having to list a
        // URL for each index.
        const std::string url = iURLIndex < m.urls.size() ? m.urls[iURLIndex] : UrlOf(h);
        if (!piType || !piSize) return FAKE_RAISE(GC_ERR_INVALID_PARAMETER, "null argument");
        *piType = INFO_DATATYPE_STRING;
        return TextAnswer(url, static_cast<char*>(pBuffer), piSize);
    }
    if (iInfoCmd < URL_INFO_SCHEMA_VER_MAJOR || iInfoCmd > URL_INFO_FILE_VER_SUBMINOR)
        return FAKE_RAISE(GC_ERR_NOT_IMPLEMENTED, "iInfoCmd not implemented");
    // The five version commands follow one another, so the distance from the first one is the
    // position in the row: the file's major version is element 2. An index without a row, or with
    // a row that does not have five numbers, answers 0 for all of them.
    int32_t value = 0;
    if (iURLIndex < m.versions.size() && m.versions[iURLIndex].size() == 5)
        value = m.versions[iURLIndex][iInfoCmd - URL_INFO_SCHEMA_VER_MAJOR];
    return InfoValue(INFO_DATATYPE_INT32, value, piType, pBuffer, piSize);
}

// ---- Events ----------------------------------------------------------------------
// A device registers only its remote-device event (its message channel); a data
// stream its new-buffer event, kept by the stream's engine.

GC_ERROR RegisterOnDevice(Handle* h, EVENT_TYPE type, EVENT_HANDLE* phEvent, const char* function_) {
    if (type != EVENT_REMOTE_DEVICE)
        return FAKE_RAISE(GC_ERR_NOT_IMPLEMENTED, "only EVENT_REMOTE_DEVICE is implemented");
    if (!g_state->FindOpenedDevice(h->id)->messageChannel)
        return FAKE_RAISE(GC_ERR_NOT_AVAILABLE, "message channels size==0");
    // The insertion is both the test and the registration: a pair already present is refused and
    // no second handle is made. The event handle made below keeps type 0, so EventGetData tells it
    // by its source being a device.
    if (!g_state->events.insert({h, type}).second)
        return FAKE_RAISE(GC_ERR_RESOURCE_IN_USE, "message channel 0 is already open");
    *phEvent = g_state->NewHandle(Kind::Event, h->id, h);
    return GC_ERR_SUCCESS;
}

// The producer's data-stream module texts and lines of the trigger event.
constexpr const char* kStreamRegister = "GenTL::DataStream::RegisterEvent";
constexpr const char* kStreamUnregister = "GenTL::DataStream::UnregisterEvent";
constexpr const char* kTriggerGetData = "GenTL::NewEvsTriggerEvent::GetData";
constexpr int kTriggerNullHandleLine = 648, kTriggerInUseLine = 683, kTriggerMissingLine = 738;
constexpr int kTriggerGetDataLine = 58;  // the socket event-sensor stream's

// Raised with fixed names and lines and not through FAKE_RAISE, so the stored error reads as one
// from inside the stream module. Records pushed before the registration are kept and handed out
// after it.
GC_ERROR RegisterTrigger(Handle* h, EVENT_HANDLE* phEvent) {
    if (!phEvent)
        return RaiseError(GC_ERR_INVALID_PARAMETER, kStreamRegister, kTriggerNullHandleLine, "phEvent == nullptr");
    auto& trigger = g_state->triggers[h];
    if (trigger.registered)
        return RaiseError(GC_ERR_RESOURCE_IN_USE, kStreamRegister, kTriggerInUseLine,
                          "an event is already registered for the data stream");
    trigger.registered = true;
    Handle* event = g_state->NewHandle(Kind::Event, h->id, h);
    event->eventType = EVENT_NEW_EVS_TRIGGER;
    *phEvent = event;
    return GC_ERR_SUCCESS;
}

GC_ERROR RegisterOnStream(Handle* h, EVENT_TYPE type, EVENT_HANDLE* phEvent, const char* function_) {
    switch (type) {
        case EVENT_NEW_BUFFER:
            break;
        case EVENT_NEW_EVS_TRIGGER:
            return RegisterTrigger(h, phEvent);
        case EVENT_FEATURE_INVALIDATE:
        case EVENT_FEATURE_CHANGE:
        case EVENT_REMOTE_DEVICE:
            return FAKE_RAISE(GC_ERR_NOT_AVAILABLE, "event type not available on a data stream");
        case EVENT_ERROR:
        case EVENT_MODULE:
            return FAKE_RAISE(GC_ERR_NOT_IMPLEMENTED, "event type not implemented on a data stream");
        default:
            return FAKE_RAISE(GC_ERR_INVALID_INDEX, "iEventID is invalid");
    }
    // The engine decides whether the registration is allowed. A handle is made only after it
    // agreed, so a refused call leaves none behind.
    const auto answer = g_state->engines[h].RegisterNewBuffer();
    if (answer.code != GC_ERR_SUCCESS) return FAKE_RAISE(answer.code, answer.text);
    Handle* event = g_state->NewHandle(Kind::Event, h->id, h);
    // The type lets FreeEventHandles remove the handles of one event and leave those of the
    // stream's other event alone.
    event->eventType = type;
    *phEvent = event;
    return GC_ERR_SUCCESS;
}

// Every event handle of the source (type 0), or those of one event type.
void FreeEventHandles(Handle* source, EVENT_TYPE type = 0) {
    // Walks a copy, as FreeHandle erases from the set. Device event handles carry type 0
    // themselves and match no specific type, so they are freed only by a call without a filter.
    for (Handle* e : std::set<Handle*>(g_state->live))
        if (e->kind == Kind::Event && e->parent == source && (type == 0 || e->eventType == type))
            g_state->FreeHandle(e);
}

// A closed module's registrations, events and buffers go with its handle.
void ForgetModule(Handle* h) {
    g_state->events.erase({h, EVENT_REMOTE_DEVICE});
    // Emptied but not erased from the map: EventGetData keeps a reference to this queue while it
    // waits, and erasing the entry would leave that reference dangling.
    if (h->kind == Kind::Device) g_state->eventPackets[h->id].clear();
    g_state->engines.erase(h);
    // Waiters have to be woken when the entry goes: their condition finds the stream no longer in
    // the map, and the read then ends with the abort code instead of sleeping on.
    if (g_state->triggers.erase(h)) g_state->triggerArrived.notify_all();
    FreeEventHandles(h);
}

GC_ERROR FakeGCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) {
    FAKE_ENTER("GCRegisterEvent");
    FAKE_CHECK(hEventSrc);
    // Comes before the general null check, because a null phEvent is reported with another text
    // and origin for a trigger event.
    if (h->kind == Kind::DataStream && iEventID == EVENT_NEW_EVS_TRIGGER) return RegisterTrigger(h, phEvent);
    if (!phEvent) return FAKE_RAISE(GC_ERR_INVALID_PARAMETER, "phEvent == nullptr");
    if (h->kind == Kind::Device) return RegisterOnDevice(h, iEventID, phEvent, function_);
    if (h->kind == Kind::DataStream) return RegisterOnStream(h, iEventID, phEvent, function_);
    return FAKE_RAISE(GC_ERR_NOT_IMPLEMENTED, "events are not available on this module");
}

GC_ERROR FakeGCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID) {
    FAKE_ENTER("GCUnregisterEvent");
    FAKE_CHECK(hEventSrc);
    if (h->kind == Kind::Device) {
        if (iEventID != EVENT_REMOTE_DEVICE)
            return FAKE_RAISE(GC_ERR_NOT_IMPLEMENTED, "only GenTL::EVENT_REMOTE_DEVICE is implemented");
        if (!g_state->FindOpenedDevice(h->id)->messageChannel)
            return FAKE_RAISE(GC_ERR_NOT_AVAILABLE, "no message channels were found");
        if (!g_state->events.erase({h, iEventID}))
            return FAKE_RAISE(GC_ERR_NOT_INITIALIZED, "the message channel 0 is not open");
        g_state->eventPackets[h->id].clear();  // not fetched: dropped
    } else if (h->kind == Kind::DataStream && iEventID == EVENT_NEW_BUFFER) {
        const auto answer = g_state->engines[h].UnregisterNewBuffer();
        if (answer.code != GC_ERR_SUCCESS) return FAKE_RAISE(answer.code, answer.text);
    } else if (h->kind == Kind::DataStream && iEventID == EVENT_NEW_EVS_TRIGGER) {
        auto& trigger = g_state->triggers[h];
        if (!trigger.registered)
            return RaiseError(GC_ERR_NOT_INITIALIZED, kStreamUnregister, kTriggerMissingLine,
                              "m_pNewEvsTriggerEvent == nullptr when EVENT_TYPE is EVENT_NEW_EVS_TRIGGER");
        trigger.registered = false;
        // A count and not a flag: a wait remembers the value it began with, so it ends even if the
        // event has been registered again by the time its thread runs.
        ++trigger.unregistrations;
        g_state->triggerArrived.notify_all();
    } else {
        return FAKE_RAISE(GC_ERR_NOT_IMPLEMENTED, "event type not implemented on this module");
    }
    // A device has one kind of event, so all its event handles go. A stream may have both of its
    // events registered, so only the handles of the type named are freed.
    FreeEventHandles(h, h->kind == Kind::DataStream ? iEventID : 0);
    return GC_ERR_SUCCESS;
}

// A failed trigger read: the pop's bare error, the event's line on top.
GC_ERROR TriggerReadFailed(GC_ERROR code) {
    StoreBareError(code);
    return ChainError(code, kTriggerGetData, kTriggerGetDataLine, ErrorCodeToName(code));
}

// The trigger event's data: the oldest scripted record, waiting for one up to the
// timeout (all ones: no limit; another with bit 63 set: -1009); a kill ends one
// wait (or the next read) with -1012, and so does the event's unregistration.
GC_ERROR TriggerGetData(std::unique_lock<std::mutex>& lock, Handle* source, void* pBuffer, size_t* piSize,
                        uint64_t iTimeout) {
    constexpr size_t kRecord = 24;
    if (!piSize) return StoreBareError(GC_ERR_INVALID_PARAMETER);
    // Answers the size at once, without waiting and without using up a record.
    if (!pBuffer) return (*piSize = kRecord, GC_ERR_SUCCESS);
    if (*piSize < kRecord) return StoreBareError(GC_ERR_BUFFER_TOO_SMALL);
    // Taken before the wait, to be compared after it: a different count means the event was
    // unregistered while this call slept.
    const uint64_t unregistrations = g_state->triggers[source].unregistrations;
    // The stream's record may go while this waits (its stream closed): looked up anew.
    const auto ready = [&] {
        auto it = g_state->triggers.find(source);
        return it == g_state->triggers.end() || it->second.killed || !it->second.records.empty() ||
               it->second.unregistrations != unregistrations;
    };
    // Both waits test the condition before they sleep, so with a timeout of 0 a record already
    // there is returned and an empty queue times out at once. A value with bit 63 set would become
    // negative as a signed millisecond count, so it is refused before it reaches wait_for.
    if (iTimeout == GENTL_INFINITE)
        g_state->triggerArrived.wait(lock, ready);
    else if ((iTimeout >> 63) != 0)
        return TriggerReadFailed(GC_ERR_INVALID_PARAMETER);
    else if (!g_state->triggerArrived.wait_for(lock, std::chrono::milliseconds(iTimeout), ready))
        return TriggerReadFailed(GC_ERR_TIMEOUT);
    // The entry is looked up anew because the wait gave up the lock. The order matters: a closed
    // or unregistered stream comes first, then a kill, then the data. A pending kill therefore
    // wins over records already queued, is used up by this read, and leaves those records for the
    // next one.
    auto it = g_state->triggers.find(source);
    if (it == g_state->triggers.end() || it->second.unregistrations != unregistrations)
        return TriggerReadFailed(GC_ERR_ABORT);
    if (it->second.killed) {
        it->second.killed = false;
        return TriggerReadFailed(GC_ERR_ABORT);
    }
    std::memcpy(pBuffer, it->second.records.front().data(), kRecord);
    it->second.records.pop_front();
    *piSize = kRecord;
    return GC_ERR_SUCCESS;
}

GC_ERROR FakeEventGetData(EVENT_HANDLE hEvent, void* pBuffer, size_t* piSize, uint64_t iTimeout) {
    Enter("EventGetData");
    // A unique_lock instead of the guard that FAKE_ENTER declares, since the waits below must be
    // able to release it while they sleep. The two names after it are the ones FAKE_CHECK expects
    // in scope.
    std::unique_lock<std::mutex> lock(g_state->mutex);
    GC_ERROR scripted_ = 0;
    const char* function_ = "EventGetData";
    FAKE_CHECK(hEvent, Kind::Event);
    Handle* source = h->parent;
    if (h->eventType == EVENT_NEW_EVS_TRIGGER) return TriggerGetData(lock, source, pBuffer, piSize, iTimeout);
    if (!piSize) return FAKE_RAISE(GC_ERR_INVALID_PARAMETER, "piSize==nullptr");
    // The largest record each source can give. The caller's buffer must have room for that much
    // even if the message waiting is shorter, and a null buffer is told this size.
    const size_t most = source->kind == Kind::Device ? 576 : 16;
    if (!pBuffer) return (*piSize = most, GC_ERR_SUCCESS);
    if (*piSize < most) return FAKE_RAISE(GC_ERR_BUFFER_TOO_SMALL, "piSize is smaller than EVENT_SIZE_MAX");
    if (source->kind == Kind::DataStream) {
        // The engine is given the held lock because its wait has to release it; otherwise no test
        // thread could deliver the buffer being waited for.
        const auto answer = g_state->engines[source].Wait(lock, pBuffer, iTimeout);
        if (answer.code != GC_ERR_SUCCESS) return FAKE_RAISE(answer.code, answer.text);
        *piSize = 16;
        return GC_ERR_SUCCESS;
    }
    auto& packets = g_state->eventPackets[source->id];
    const auto ready = [&] { return !packets.empty(); };
    if (iTimeout == GENTL_INFINITE)
        g_state->eventArrived.wait(lock, ready);
    else if ((iTimeout >> 63) != 0)
        return FAKE_RAISE(GC_ERR_INVALID_PARAMETER, "iTimeout is invalid");
    else if (!g_state->eventArrived.wait_for(lock, std::chrono::milliseconds(iTimeout), ready))
        return FAKE_RAISE(GC_ERR_TIMEOUT, "no event message within the timeout");
    // The bytes copied and the length reported are limited separately. A packet of 600 bytes gives
    // 576 and reports 576 at most; one of 40 bytes pushed with length 20 copies all 40 and reports
    // 20.
    const auto packet = std::move(packets.front());
    packets.pop_front();
    std::memcpy(pBuffer, packet.bytes.data(), std::min(packet.bytes.size(), most));
    *piSize = std::min(packet.length, most);
    return GC_ERR_SUCCESS;
}

// ---- Data streams ----------------------------------------------------------------

#define FAKE_STREAM_ANSWER(expr)                                                           \
    do {                                                                                   \
        const FakeStreamEngine::Answer answer_ = (expr);                                   \
        if (answer_.code != GC_ERR_SUCCESS) return FAKE_RAISE(answer_.code, answer_.text); \
        return GC_ERR_SUCCESS;                                                             \
    } while (false)

// The buffer handle comes from the engine and not from NewHandle, so it is not in live and Check
// would refuse it. Later calls therefore pass such handles to the engine unchecked and let it
// recognise its own.
GC_ERROR FakeDSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
    FAKE_ENTER("DSAllocAndAnnounceBuffer");
    FAKE_CHECK(hDataStream, Kind::DataStream);
    FAKE_STREAM_ANSWER(g_state->engines[h].Announce(iSize, pPrivate, phBuffer));
}

// A buffer of a stream's engine (the others are the fake's scripted buffers).
GC_ERROR QueueEngineBuffer(Handle* h, BUFFER_HANDLE hBuffer, const char* function_) {
    FAKE_STREAM_ANSWER(g_state->engines[h].Queue(hBuffer));
}

GC_ERROR QueueScriptedBuffer(Handle* stream, BUFFER_HANDLE hBuffer, const char* function_);

GC_ERROR FakeDSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer) {
    FAKE_ENTER("DSQueueBuffer");
    FAKE_CHECK(hDataStream, Kind::DataStream);
    // A null handle is refused as the producer refuses it: no buffer record at all.
    if (!hBuffer || g_state->buffers.count(static_cast<Handle*>(hBuffer)))
        return QueueScriptedBuffer(h, hBuffer, function_);
    return QueueEngineBuffer(h, hBuffer, function_);
}

GC_ERROR FakeDSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void** pBuffer, void** pPrivate) {
    FAKE_ENTER("DSRevokeBuffer");
    FAKE_CHECK(hDataStream, Kind::DataStream);
    // Both results are cleared before the engine is asked, so they are null after a refusal as
    // well.
    if (pBuffer) *pBuffer = nullptr;
    if (pPrivate) *pPrivate = nullptr;
    FAKE_STREAM_ANSWER(g_state->engines[h].Revoke(hBuffer));
}

GC_ERROR FakeDSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation) {
    FAKE_ENTER("DSFlushQueue");
    FAKE_CHECK(hDataStream, Kind::DataStream);
    FAKE_STREAM_ANSWER(g_state->engines[h].Flush(iOperation));
}

GC_ERROR FakeDSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE* phBuffer) {
    FAKE_ENTER("DSGetBufferID");
    FAKE_CHECK(hDataStream, Kind::DataStream);
    FAKE_STREAM_ANSWER(g_state->engines[h].BufferId(iIndex, phBuffer));
}

GC_ERROR FakeDSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) {
    FAKE_ENTER("DSStartAcquisition");
    FAKE_CHECK(hDataStream, Kind::DataStream);
    FAKE_STREAM_ANSWER(g_state->engines[h].Start(iStartFlags, iNumToAcquire));
}

GC_ERROR FakeDSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags) {
    FAKE_ENTER("DSStopAcquisition");
    FAKE_CHECK(hDataStream, Kind::DataStream);
    if (iStopFlags == ACQ_STOP_FLAGS_KILL)
        return FAKE_RAISE(GC_ERR_NOT_IMPLEMENTED, "ACQ_STOP_FLAGS_KILL is not implemented");
    FAKE_STREAM_ANSWER(g_state->engines[h].Stop());
}

// Commands 9 (the producer defines the payload size: as scripted) and 7 (that size).
GC_ERROR FakeDSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                       size_t* piSize) {
    FAKE_ENTER("DSGetInfo");
    FAKE_CHECK(hDataStream, Kind::DataStream);
    // A stream made by OpenDataStream has no device behind it and reports a payload size of 0.
    // Zero also means that the producer does not define the size: a scripted 307200 answers true
    // to command 9 and 307200 to command 7, a scripted 0 answers false and 0.
    const auto* d = h->parent ? g_state->FindOpenedDevice(h->parent->id) : nullptr;
    const uint64_t payload = d ? d->streamPayloadSize : 0;
    switch (iInfoCmd) {
        case STREAM_INFO_DEFINES_PAYLOADSIZE:
            return InfoValue<bool8_t>(INFO_DATATYPE_BOOL8, payload != 0, piType, pBuffer, piSize);
        case STREAM_INFO_PAYLOAD_SIZE:
            return InfoValue<uint64_t>(INFO_DATATYPE_UINT64, payload, piType, pBuffer, piSize);
        case STREAM_INFO_NUM_ANNOUNCED:
            return InfoValue<uint64_t>(INFO_DATATYPE_SIZET, static_cast<uint64_t>(g_state->engines[h].AnnouncedCount()),
                                       piType, pBuffer, piSize);
        default:
            return FAKE_RAISE(GC_ERR_INVALID_INDEX, "iInfoCmd is invalid; the valid commands are 3, 7 and 9");
    }
}

int FakeDSSetupResendRetryParams(void* hDataStream, uint64_t window, double frameRate, const char* serial,
                                 const char* firmware, int width, int height) {
    FAKE_ENTER("DSSetupResendRetryParams");
    FAKE_CHECK(hDataStream, Kind::DataStream);
    // A null text is recorded as an empty one, because building a std::string from a null pointer
    // is undefined.
    g_state->engines[h].SetResend({window, frameRate, serial ? serial : "", firmware ? firmware : "", width, height});
    return GC_ERR_SUCCESS;
}

void InstallStreamFunctions(Pellix::ProducerApi& api) {
    api.DSAllocAndAnnounceBuffer = &FakeDSAllocAndAnnounceBuffer;
    api.DSQueueBuffer = &FakeDSQueueBuffer;
    api.DSRevokeBuffer = &FakeDSRevokeBuffer;
    api.DSFlushQueue = &FakeDSFlushQueue;
    api.DSGetInfo = &FakeDSGetInfo;
    api.DSGetBufferID = &FakeDSGetBufferID;
    api.DSStartAcquisition = &FakeDSStartAcquisition;
    api.DSStopAcquisition = &FakeDSStopAcquisition;
    api.EventGetData = &FakeEventGetData;
    api.DSSetupResendRetryParams = &FakeDSSetupResendRetryParams;
}

// ---- System --------------------------------------------------------------------

GC_ERROR FakeTLOpen(TL_HANDLE* phTL) {
    FAKE_ENTER("TLOpen");
    if (!g_state->initialized) return NotInitialized(function_);
    if (!phTL) return FAKE_RAISE(GC_ERR_INVALID_PARAMETER, "received phTL=nullptr");
    if (g_state->systemOpen)
        return FAKE_RAISE(GC_ERR_RESOURCE_IN_USE,
                          "every call to GenTL::TLOpen() must be matched with a call to GenTL::TLClose() before "
                          "calling GenTL::TLOpen() again");
    // There is no handle to check yet, so the steps of FAKE_CHECK are done singly here. The
    // scripted failure comes before the handle is made and systemOpen is set, so a failed open can
    // simply be repeated.
    if (Scripted(function_, &scripted_)) return scripted_;
    *phTL = g_state->NewHandle(Kind::System, "", nullptr);
    g_state->systemOpen = true;
    return GC_ERR_SUCCESS;
}

GC_ERROR FakeTLClose(TL_HANDLE hTL) {
    FAKE_ENTER("TLClose");
    FAKE_CHECK(hTL, Kind::System);
    for (Handle* o : std::set<Handle*>(g_state->live))
        if (o->kind == Kind::Interface || o->kind == Kind::Device) g_state->FreeHandle(o);
    g_state->openInterfaces.clear();
    g_state->openDevices.clear();
    // With the listings gone, interfaces opened under the next system show no devices until they
    // are searched again.
    g_state->listed.clear();
    g_state->FreeHandle(h);
    g_state->systemOpen = false;
    return GC_ERR_SUCCESS;
}

GC_ERROR FakeTLGetInfo(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    FAKE_ENTER("TLGetInfo");
    FAKE_CHECK(hTL, Kind::System);
    switch (iInfoCmd) {
        case TL_INFO_ID:
            return InfoText("FakeProducer", piType, pBuffer, piSize);
        case TL_INFO_VENDOR:
            return InfoText("Tavric", piType, pBuffer, piSize);
        case TL_INFO_TLTYPE:
            return InfoText("GEV", piType, pBuffer, piSize);
        default:
            return FAKE_RAISE(GC_ERR_INVALID_INDEX, "iInfoCmd not answered");
    }
}

GC_ERROR FakeTLGetNumInterfaces(TL_HANDLE hTL, uint32_t* piNumIfaces) {
    FAKE_ENTER("TLGetNumInterfaces");
    FAKE_CHECK(hTL, Kind::System);
    if (!piNumIfaces) return FAKE_RAISE(GC_ERR_INVALID_PARAMETER, "piNumIfaces==nullptr");
    *piNumIfaces = static_cast<uint32_t>(g_state->interfaces.size());
    return GC_ERR_SUCCESS;
}

GC_ERROR FakeTLGetInterfaceID(TL_HANDLE hTL, uint32_t iIndex, char* sID, size_t* piSize) {
    FAKE_ENTER("TLGetInterfaceID");
    FAKE_CHECK(hTL, Kind::System);
    if (!piSize) return FAKE_RAISE(GC_ERR_INVALID_PARAMETER, "piSize==nullptr");
    if (iIndex >= g_state->interfaces.size()) return FAKE_RAISE(GC_ERR_INVALID_INDEX, "iIndex is invalid");
    return TextAnswer(g_state->interfaces[iIndex]->id, sID, piSize);
}

// Serves both TLGetInterfaceInfo, which finds the interface by ID without opening it, and
// IFGetInfo, which comes from an open handle, so the two always agree. MAC, address and mask are
// all answered as 64-bit integers; the ID also serves as the display name.
GC_ERROR InterfaceInfo(FakeProducer::InterfaceScript* i, INTERFACE_INFO_CMD cmd, INFO_DATATYPE* piType, void* pBuffer,
                       size_t* piSize, const char* function_) {
    switch (cmd) {
        case INTERFACE_INFO_ID:
            return InfoText(i->id, piType, pBuffer, piSize);
        case INTERFACE_INFO_DISPLAYNAME:
            return InfoText(i->id, piType, pBuffer, piSize);
        case INTERFACE_INFO_TLTYPE:
            return InfoText("GEV", piType, pBuffer, piSize);
        case INTERFACE_INFO_GEV_MAC_ADDRESS:
            return InfoValue<int64_t>(INFO_DATATYPE_INT64, static_cast<int64_t>(i->mac), piType, pBuffer, piSize);
        case INTERFACE_INFO_GEV_SUBNET_IP_ADDRESS:
            return InfoValue<int64_t>(INFO_DATATYPE_INT64, i->ip, piType, pBuffer, piSize);
        case INTERFACE_INFO_GEV_SUBNET_MASK:
            return InfoValue<int64_t>(INFO_DATATYPE_INT64, i->mask, piType, pBuffer, piSize);
        default:
            return FAKE_RAISE(GC_ERR_INVALID_INDEX, "iInfoCmd not answered");
    }
}

GC_ERROR FakeTLGetInterfaceInfo(TL_HANDLE hTL, const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                void* pBuffer, size_t* piSize) {
    FAKE_ENTER("TLGetInterfaceInfo");
    FAKE_CHECK(hTL, Kind::System);
    if (!sIfaceID) return FAKE_RAISE(GC_ERR_INVALID_PARAMETER, "sIfaceID==nullptr");
    auto* i = g_state->FindInterface(sIfaceID);
    if (!i) return FAKE_RAISE(GC_ERR_INVALID_ID, std::string("unknown interface ID=") + sIfaceID);
    return InterfaceInfo(i, iInfoCmd, piType, pBuffer, piSize, function_);
}

GC_ERROR FakeTLOpenInterface(TL_HANDLE hTL, const char* sIfaceID, IF_HANDLE* phIface) {
    FAKE_ENTER("TLOpenInterface");
    FAKE_CHECK(hTL, Kind::System);
    if (!sIfaceID || !phIface) return FAKE_RAISE(GC_ERR_INVALID_PARAMETER, "sIfaceID==nullptr or phIface==nullptr");
    if (!g_state->FindInterface(sIfaceID))
        return FAKE_RAISE(GC_ERR_INVALID_ID, std::string("unknown interface ID=") + sIfaceID);
    // The insertion tests and claims the ID in one step. The claim lasts until IFClose, TLClose or
    // GCCloseLib removes it, and a second open until then is refused.
    if (!g_state->openInterfaces.insert(sIfaceID).second)
        return FAKE_RAISE(GC_ERR_RESOURCE_IN_USE, std::string("interface ID=") + sIfaceID + " is already open");
    *phIface = g_state->NewHandle(Kind::Interface, sIfaceID, h);
    return GC_ERR_SUCCESS;
}

GC_ERROR FakeTLUpdateInterfaceList(TL_HANDLE hTL, bool8_t* pbChanged, uint64_t iTimeout) {
    FAKE_ENTER("TLUpdateInterfaceList");
    FAKE_CHECK(hTL, Kind::System);
    // Stored before a timeout of 0 is refused, so LastInterfaceListTimeout shows that 0 too.
    g_state->interfaceListTimeout = iTimeout;
    if (iTimeout == 0) return FAKE_RAISE(GC_ERR_INVALID_PARAMETER, "input iTimeout==0");
    std::vector<std::string> ids;
    for (auto& i : g_state->interfaces) ids.push_back(i->id);
    // Compares the IDs in order, so a mere change of order counts as a change. The first call
    // reports one as soon as there is any interface, because the stored list starts empty. The
    // list is updated even when the caller passes no pbChanged.
    if (pbChanged) *pbChanged = ids != g_state->reported;
    g_state->reported = ids;
    return GC_ERR_SUCCESS;
}

// ---- Interface -----------------------------------------------------------------

GC_ERROR FakeIFClose(IF_HANDLE hIface) {
    FAKE_ENTER("IFClose");
    FAKE_CHECK(hIface, Kind::Interface);
    g_state->openInterfaces.erase(h->id);
    g_state->listed[h->id] = false;  // a reopened interface lists no devices
    // Keyed by the handle's address, so it goes before the handle is freed: a later handle could
    // get the same address and would otherwise inherit these targets.
    g_state->unicastTargets.erase(h);
    g_state->FreeHandle(h);
    return GC_ERR_SUCCESS;
}

GC_ERROR FakeIFUpdateDeviceList(IF_HANDLE hIface, bool8_t* pbChanged, uint64_t iTimeout) {
    // The work is split into two locked parts with the discovery hook between them. During that
    // gap other threads can use the fake, and the hook itself can add devices or block, as in a
    // slow search. The ID and the hook are copied out because nothing of the state may be relied
    // on while it is unlocked.
    std::string id;
    std::function<void(const std::string&)> hook;
    {
        FAKE_ENTER("IFUpdateDeviceList");
        FAKE_CHECK(hIface, Kind::Interface);
        if (iTimeout == 0) return FAKE_RAISE(GC_ERR_INVALID_PARAMETER, "input iTimeout==0");
        id = h->id;
        hook = g_state->discoveryHook;
    }
    if (hook) hook(id);  // the handle stays valid: closing it needs this call's owner
    std::lock_guard<std::mutex> lock(g_state->mutex);
    const char* function_ = "IFUpdateDeviceList";
    // A producer whose interface was closed under a running discovery.
    if (!g_state->live.count(static_cast<Handle*>(hIface)))
        return FAKE_RAISE(GC_ERR_INVALID_HANDLE, "the interface was closed during its discovery");
    // Unlike the failures set by Fail, this one is not counted: it repeats with each discovery of
    // the interface until it is replaced. An entry with an empty text counts as no failure, so
    // setting one lifts it.
    auto failure = g_state->discoveryFailures.find(id);
    if (failure != g_state->discoveryFailures.end() && !failure->second.second.empty())
        return FAKE_RAISE(failure->second.first, failure->second.second);
    auto* i = g_state->FindInterface(id);
    // True for the discovery that first lists the interface, provided it has a device. Once it is
    // listed the answer stays false, also when the test has added devices since.
    const bool changed = !g_state->listed[id] && i && !i->devices.empty();
    g_state->listed[id] = true;
    if (pbChanged) *pbChanged = changed;
    return GC_ERR_SUCCESS;
}

GC_ERROR FakeIFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                       size_t* piSize) {
    FAKE_ENTER("IFGetInfo");
    g_state->infoCommands.push_back(iInfoCmd);
    FAKE_CHECK(hIface, Kind::Interface);
    auto* i = g_state->FindInterface(h->id);
    if (!i) return FAKE_RAISE(GC_ERR_NOT_AVAILABLE, "the host interface is gone");
    return InterfaceInfo(i, iInfoCmd, piType, pBuffer, piSize, function_);
}

GC_ERROR FakeIFGetNumDevices(IF_HANDLE hIface, uint32_t* piNumDevices) {
    FAKE_ENTER("IFGetNumDevices");
    FAKE_CHECK(hIface, Kind::Interface);
    if (!piNumDevices) return FAKE_RAISE(GC_ERR_INVALID_PARAMETER, "piNumDevices==nullptr");
    auto* i = g_state->FindInterface(h->id);
    *piNumDevices = i && g_state->listed[h->id] ? static_cast<uint32_t>(i->devices.size()) : 0;
    return GC_ERR_SUCCESS;
}

GC_ERROR FakeIFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char* sIDeviceID, size_t* piSize) {
    FAKE_ENTER("IFGetDeviceID");
    FAKE_CHECK(hIface, Kind::Interface);
    if (!piSize) return FAKE_RAISE(GC_ERR_INVALID_PARAMETER, "piSize==nullptr");
    auto* i = g_state->FindInterface(h->id);
    // The count is 0 both before a discovery and when the interface is gone, so the index check
    // also ensures that i is not null where it is used below.
    const size_t count = i && g_state->listed[h->id] ? i->devices.size() : 0;
    if (iIndex >= count) return FAKE_RAISE(GC_ERR_INVALID_INDEX, "iIndex==" + std::to_string(iIndex) + " is invalid");
    return TextAnswer(i->devices[iIndex].id, sIDeviceID, piSize);
}

GC_ERROR FakeIFGetDeviceInfo(IF_HANDLE hIface, const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                             void* pBuffer, size_t* piSize) {
    FAKE_ENTER("IFGetDeviceInfo");
    g_state->infoCommands.push_back(iInfoCmd);
    FAKE_CHECK(hIface, Kind::Interface);
    if (!sDeviceID) return FAKE_RAISE(GC_ERR_INVALID_PARAMETER, "sDeviceID==nullptr");
    auto* d = g_state->FindDevice(h->id, sDeviceID);
    if (!d) return FAKE_RAISE(GC_ERR_INVALID_ID, std::string("failed to find the device with ID=") + sDeviceID);
    // A command marked by the test is answered with a 64-bit integer 0 whatever its proper type,
    // which shows how a caller copes with a type it did not expect.
    if (d->answerAsInteger.count(iInfoCmd)) return InfoValue<int64_t>(INFO_DATATYPE_INT64, 0, piType, pBuffer, piSize);
    switch (iInfoCmd) {
        case DEVICE_INFO_ID:
            return InfoText(d->id, piType, pBuffer, piSize);
        case DEVICE_INFO_VENDOR:
            return InfoText(d->vendor, piType, pBuffer, piSize);
        case DEVICE_INFO_MODEL:
            return InfoText(d->model, piType, pBuffer, piSize);
        case DEVICE_INFO_USER_DEFINED_NAME:
            return InfoText(d->userName, piType, pBuffer, piSize);
        case DEVICE_INFO_SERIAL_NUMBER:
            return InfoText(d->serial, piType, pBuffer, piSize);
        case DEVICE_INFO_VERSION:
            return InfoText(d->version, piType, pBuffer, piSize);
        // Here T follows from the field, so the answer is as wide as the field is declared;
        // changing a field's type would change the byte count under the same tag. The MAC address
        // below names its type and is converted, since its tag is a signed 64-bit one.
        case DEVICE_INFO_GEV_IP_ADDRESS:
            return InfoValue(INFO_DATATYPE_UINT32, d->ip, piType, pBuffer, piSize);
        case DEVICE_INFO_GEV_SUBNET_MASK:
            return InfoValue(INFO_DATATYPE_UINT32, d->mask, piType, pBuffer, piSize);
        case DEVICE_INFO_GEV_MAC_ADDRESS:
            return InfoValue<int64_t>(INFO_DATATYPE_INT64, static_cast<int64_t>(d->mac), piType, pBuffer, piSize);
        case DEVICE_INFO_GEV_DEFAULT_GATEWAY:
            return InfoValue(INFO_DATATYPE_UINT32, d->gateway, piType, pBuffer, piSize);
        case DEVICE_INFO_GEV_CONFIG_DHCP:
            return InfoValue(INFO_DATATYPE_BOOL8, d->dhcp, piType, pBuffer, piSize);
        case DEVICE_INFO_GEV_CONFIG_PERSISTENT_IP:
            return InfoValue(INFO_DATATYPE_BOOL8, d->persistentIp, piType, pBuffer, piSize);
        case DEVICE_INFO_GEV_CONFIG_LLA:
            return InfoValue(INFO_DATATYPE_BOOL8, d->lla, piType, pBuffer, piSize);
        case DEVICE_INFO_IS_CONNECTED:
            return FAKE_RAISE(GC_ERR_NOT_AVAILABLE, "not available on an interface");
        case DEVICE_INFO_DEVICE_GROUP_VERSION_MAJOR:
            return InfoValue(INFO_DATATYPE_UINT64, d->groupMajor, piType, pBuffer, piSize);
        case DEVICE_INFO_DEVICE_GROUP_VERSION_MINOR:
            return InfoValue(INFO_DATATYPE_UINT64, d->groupMinor, piType, pBuffer, piSize);
        case DEVICE_INFO_DEVICE_GROUP_ENABLE:
            return InfoValue(INFO_DATATYPE_BOOL8, d->groupEnable, piType, pBuffer, piSize);
        case DEVICE_INFO_DEVICE_GROUP_SERIAL:
            return InfoText(d->groupSerial, piType, pBuffer, piSize);
        case DEVICE_INFO_DEVICE_GROUP_MODEL_NAME:
            return InfoText(d->groupName, piType, pBuffer, piSize);
        case DEVICE_INFO_DEVICE_GROUP_MEMBER_COUNT:
            return InfoValue(INFO_DATATYPE_UINT64, d->groupMembers, piType, pBuffer, piSize);
        default:
            return FAKE_RAISE(GC_ERR_INVALID_INDEX, "iInfoCmd must be one of : (the scripted commands)");
    }
}

GC_ERROR FakeIFOpenDevice(IF_HANDLE hIface, const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlag,
                          DEV_HANDLE* phDevice) {
    FAKE_ENTER("IFOpenDevice");
    // Logged before any check, so OpenFlags lists refused attempts too. A caller that first asks
    // for control and then for less leaves both flags here, in order.
    g_state->openFlags.push_back(iOpenFlag);
    FAKE_CHECK(hIface, Kind::Interface);
    if (!sDeviceID || !phDevice) return FAKE_RAISE(GC_ERR_INVALID_PARAMETER, "null argument");
    const auto* d = g_state->FindDevice(h->id, sDeviceID);
    if (!d) return FAKE_RAISE(GC_ERR_INVALID_ID, std::string("failed to find the device with ID=") + sDeviceID);
    // Device IDs are claimed for the whole producer and not per interface, so a device already
    // open through one handle is refused through any other.
    if (g_state->openDevices.count(sDeviceID))
        return FAKE_RAISE(GC_ERR_RESOURCE_IN_USE, std::string("device ID=") + sDeviceID + " is already open");
    // Only a request for exactly this access is refused. The same device still opens with another
    // flag, which is how a camera held by a different host behaves.
    if (d->controlRefused && iOpenFlag == DEVICE_ACCESS_CONTROL)
        return FAKE_RAISE(GC_ERR_ACCESS_DENIED,
                          std::string("device ID=") + sDeviceID + " is controlled by another host");
    g_state->openDevices.insert(sDeviceID);
    *phDevice = g_state->NewHandle(Kind::Device, sDeviceID, h);
    return GC_ERR_SUCCESS;
}

// ---- Device --------------------------------------------------------------------

GC_ERROR FakeDevClose(DEV_HANDLE hDevice) {
    FAKE_ENTER("DevClose");
    FAKE_CHECK(hDevice, Kind::Device);
    g_state->openDevices.erase(h->id);
    g_state->openStreams.erase(h);
    ForgetModule(h);
    for (Handle* o : std::set<Handle*>(g_state->live))
        if (o->parent == h) {
            ForgetModule(o);
            g_state->FreeHandle(o);
        }
    g_state->FreeHandle(h);
    return GC_ERR_SUCCESS;
}

GC_ERROR FakeDevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                        size_t* piSize) {
    FAKE_ENTER("DevGetInfo");
    FAKE_CHECK(hDevice, Kind::Device);
    auto* d = g_state->FindOpenedDevice(h->id);
    switch (iInfoCmd) {
        case DEVICE_INFO_ID:
            return InfoText(d->id, piType, pBuffer, piSize);
        case DEVICE_INFO_IS_CONNECTED:
            return InfoValue<bool8_t>(INFO_DATATYPE_BOOL8, d->connected, piType, pBuffer, piSize);
        case 1017:  // GVRSP streamable
            return InfoValue<bool8_t>(INFO_DATATYPE_BOOL8, d->gvrspStreamable, piType, pBuffer, piSize);
        default:
            return FAKE_RAISE(GC_ERR_INVALID_INDEX, "iInfoCmd not answered");
    }
}

// Each call makes a fresh port handle below the device, and all of them read and write the same
// remote-device module. The port has no close function of its own; DevClose frees it with the
// device's other handles.
GC_ERROR FakeDevGetPort(DEV_HANDLE hDevice, PORT_HANDLE* phRemoteDevice) {
    FAKE_ENTER("DevGetPort");
    FAKE_CHECK(hDevice, Kind::Device);
    if (!phRemoteDevice) return FAKE_RAISE(GC_ERR_INVALID_PARAMETER, "phRemoteDevice==nullptr");
    *phRemoteDevice = g_state->NewHandle(Kind::RemoteDevice, h->id, h);
    return GC_ERR_SUCCESS;
}

GC_ERROR FakeDevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t* piNumDataStreams) {
    FAKE_ENTER("DevGetNumDataStreams");
    FAKE_CHECK(hDevice, Kind::Device);
    if (!piNumDataStreams) return FAKE_RAISE(GC_ERR_INVALID_PARAMETER, "piNumDataStreams==nullptr");
    *piNumDataStreams = g_state->FindOpenedDevice(h->id)->streams;
    return GC_ERR_SUCCESS;
}

GC_ERROR FakeDevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char* sDataStreamID, size_t* piSize) {
    FAKE_ENTER("DevGetDataStreamID");
    FAKE_CHECK(hDevice, Kind::Device);
    if (iIndex >= g_state->FindOpenedDevice(h->id)->streams)
        return FAKE_RAISE(GC_ERR_INVALID_INDEX, "iIndex is invalid");
    return TextAnswer(std::to_string(iIndex), sDataStreamID, piSize);
}

GC_ERROR FakeDevOpenDataStream(DEV_HANDLE hDevice, const char* sDataStreamID, DS_HANDLE* phDataStream) {
    FAKE_ENTER("DevOpenDataStream");
    FAKE_CHECK(hDevice, Kind::Device);
    if (!sDataStreamID || !phDataStream) return FAKE_RAISE(GC_ERR_INVALID_PARAMETER, "null argument");
    const auto* d = g_state->FindOpenedDevice(h->id);
    const std::string id = sDataStreamID;
    g_state->streamOpens.push_back(id);
    // A stream ID is its decimal index. The digits test and the limit of nine characters keep
    // std::stoul from throwing: at most 999999999 reaches it. With one stream, "0" is accepted,
    // while "1", "-1" and an empty text are refused.
    const bool digits = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || id.size() > 9 || std::stoul(id) >= d->streams)
        return FAKE_RAISE(GC_ERR_INVALID_ID, id + " is not a valid ID");
    // Comes after the ID check and before the stream is claimed, so a scripted refusal leaves the
    // stream closed. It repeats with each attempt as long as the script holds it.
    if (auto f = d->streamOpenFailures.find(id); f != d->streamOpenFailures.end())
        return FAKE_RAISE(f->second.first, f->second.second);
    if (!g_state->openStreams[h].insert(id).second)
        return FAKE_RAISE(GC_ERR_RESOURCE_IN_USE, "stream " + id + " is already open");
    *phDataStream = g_state->NewHandle(Kind::DataStream, id, h);
    return GC_ERR_SUCCESS;
}

GC_ERROR FakeDSClose(DS_HANDLE hDataStream) {
    FAKE_ENTER("DSClose");
    FAKE_CHECK(hDataStream, Kind::DataStream);
    // Gives the ID back, so the same stream can be opened again on this device.
    g_state->openStreams[h->parent].erase(h->id);
    ForgetModule(h);
    g_state->FreeHandle(h);
    return GC_ERR_SUCCESS;
}

GC_ERROR FakeDSGetBufferChunkData(DS_HANDLE, BUFFER_HANDLE, SINGLE_CHUNK_DATA*, size_t*) {
    FAKE_ENTER("DSGetBufferChunkData");
    (void)scripted_;
    // The bare code, with neither a handle check before it nor an error text stored, unlike the
    // functions made by Unscripted.
    return GC_ERR_NOT_IMPLEMENTED;
}

// ---- Buffers -------------------------------------------------------------------

// Bytes of the answer to a buffer-information command.
size_t InfoWidth(BUFFER_INFO_CMD command) {
    switch (command) {
        case BUFFER_INFO_IS_INCOMPLETE:
        case BUFFER_INFO_IMAGEPRESENT:
        case BUFFER_INFO_DATA_LARGER_THAN_BUFFER:
        case BUFFER_INFO_CONTAINS_CHUNKDATA:
            return 1;
        case BUFFER_INFO_PIXEL_ENDIANNESS:
            return 4;
        default:
            return 8;
    }
}

// Derived from InfoWidth, so type and byte count cannot drift apart: one byte is a BOOL8, four an
// INT32, eight a UINT64, except for the buffer's base address, which is answered as a pointer. A
// new command needs its width entered above and nothing here.
INFO_DATATYPE InfoType(BUFFER_INFO_CMD command) {
    switch (InfoWidth(command)) {
        case 1:
            return INFO_DATATYPE_BOOL8;
        case 4:
            return INFO_DATATYPE_INT32;
        default:
            return command == BUFFER_INFO_BASE ? INFO_DATATYPE_PTR : INFO_DATATYPE_UINT64;
    }
}

GC_ERROR FakeDSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd,
                             INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    FAKE_ENTER("DSGetBufferInfo");
    g_state->bufferInfoCommands.push_back(iInfoCmd);
    // The stream gets a variable of its own and a direct Check, because FAKE_CHECK declares h and
    // is needed further down for the buffer handle.
    Handle* stream = nullptr;
    if (GC_ERROR rc = Check(function_, hDataStream, {Kind::DataStream}, &stream); rc != 0) return rc;
    // A buffer of the stream's own engine (announced, delivered by the test).
    if (auto engine = g_state->engines.find(stream);
        engine != g_state->engines.end() && hBuffer && engine->second.Owns(hBuffer)) {
        // This path returns before FAKE_CHECK, so the scripted failure has to be asked for here as
        // well.
        if (Scripted(function_, &scripted_)) return scripted_;
        uint64_t value = 0;
        if (!engine->second.Info(hBuffer, iInfoCmd, &value))
            return FAKE_RAISE(GC_ERR_NOT_AVAILABLE, "iInfoCmd is not available for this buffer");
        return InfoAnswer(InfoType(iInfoCmd), &value, InfoWidth(iInfoCmd), piType, pBuffer, piSize);
    }
    FAKE_CHECK(hBuffer, Kind::Buffer);
    const auto& info = g_state->buffers[h].info;
    const auto it = info.find(iInfoCmd);
    if (it == info.end()) {
        // Tells two kinds of silence apart: a command within the known range has no value for this
        // buffer, whereas one outside it does not exist.
        if (iInfoCmd >= 0 && iInfoCmd <= BUFFER_INFO_CONTAINS_CHUNKDATA)
            return FAKE_RAISE(GC_ERR_NOT_AVAILABLE, "iInfoCmd is not available for this buffer");
        return FAKE_RAISE(GC_ERR_INVALID_INDEX, "iInfoCmd is invalid");
    }
    const uint64_t value = it->second;  // little-endian: the low bytes first
    return InfoAnswer(InfoType(iInfoCmd), &value, InfoWidth(iInfoCmd), piType, pBuffer, piSize);
}

// A buffer the test scripted with AddBuffer: queued once until delivered.
GC_ERROR QueueScriptedBuffer(Handle* stream, BUFFER_HANDLE hBuffer, const char* function_) {
    // Logged before the buffer is checked, so StreamCalls contains refused attempts too. Queueing
    // an engine's buffer does not pass through here and is not in that log.
    g_state->streamCalls.emplace_back(function_, stream->id);
    Handle* h = nullptr;
    if (GC_ERROR rc = Check(function_, hBuffer, {Kind::Buffer}, &h); rc != 0) return rc;
    auto& script = g_state->buffers[h];
    // A buffer can be queued once until Deliver takes it back, so a caller that returns the same
    // buffer twice gets an error.
    if (script.queued) return FAKE_RAISE(GC_ERR_INVALID_BUFFER, "buffer is not in the announced, fill or user state");
    script.queued = true;
    return GC_ERR_SUCCESS;
}

// ---- Extensions ----------------------------------------------------------------

int FakeIFForceIp(void* hIface, uint64_t mac, uint32_t ip, uint32_t subnet, uint32_t gateway) {
    FAKE_ENTER("IFForceIp");
    FAKE_CHECK(hIface, Kind::Interface);
    // Recorded before the arguments are checked, so calls with a zero address are seen as well.
    // The thread ID lets a test find out whether the call was made on its own thread or on
    // another.
    g_state->forceIpCalls.push_back({h->id, mac, ip, subnet, gateway, std::this_thread::get_id()});
    if (mac == 0) return FAKE_RAISE(GC_ERR_INVALID_PARAMETER, "mac==0");
    if (ip == 0) return FAKE_RAISE(GC_ERR_INVALID_PARAMETER, "ip==0");
    if (subnet == 0) return FAKE_RAISE(GC_ERR_INVALID_PARAMETER, "subnet==0");
    const auto* i = g_state->FindInterface(h->id);
    // The test's scripted result is used only after the arguments have passed. A gateway of 0 is
    // accepted, unlike a zero MAC, address or mask.
    if (i && i->forceIpResult != GC_ERR_SUCCESS) return FAKE_RAISE(i->forceIpResult, i->forceIpText);
    return GC_ERR_SUCCESS;
}

int FakeIFAddUnicastDiscoveryDevice(void* hIface, uint32_t ip) {
    FAKE_ENTER("IFAddUnicastDiscoveryDevice");
    FAKE_CHECK(hIface, Kind::Interface);
    // The log keeps the address just as it was passed, repeats included; the target list below
    // holds each address once, in host order.
    g_state->unicastAdds.emplace_back(h->id, ip);
    auto& targets = g_state->unicastTargets[h];
    if (std::find(targets.begin(), targets.end(), ntohl(ip)) == targets.end()) targets.push_back(ntohl(ip));
    return GC_ERR_SUCCESS;
}

int FakeIFRemoveUnicastDiscoveryDevice(void* hIface, uint32_t ip) {
    FAKE_ENTER("IFRemoveUnicastDiscoveryDevice");
    FAKE_CHECK(hIface, Kind::Interface);
    auto& targets = g_state->unicastTargets[h];
    // All ones is the same in either byte order and empties the whole list. Any other address is
    // converted as in the adding function before it is compared; one that is not in the list
    // changes nothing.
    if (ip == 0xFFFFFFFF)
        targets.clear();
    else
        targets.erase(std::remove(targets.begin(), targets.end(), ntohl(ip)), targets.end());
    return GC_ERR_SUCCESS;
}

// The count is the room in entries on the way in and the number written on the way out. With three
// targets and room for two, two are written and 2 comes back, so an answer equal to the room may
// mean there are more. The addresses come out in host order, though they went in in network order.
int FakeIFGetUnicastDiscoveryDevices(void* hIface, uint32_t* pEntries, uint32_t* pNumEntries) {
    FAKE_ENTER("IFGetUnicastDiscoveryDevices");
    FAKE_CHECK(hIface, Kind::Interface);
    if (!pEntries || !pNumEntries) return FAKE_RAISE(GC_ERR_INVALID_PARAMETER, "null argument");
    uint32_t n = 0;
    for (uint32_t a : g_state->unicastTargets[h]) {
        if (n >= *pNumEntries) break;
        pEntries[n++] = a;
    }
    *pNumEntries = n;
    return GC_ERR_SUCCESS;
}

int FakeDevSendActionCommand(void* hDevice, uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask,
                             uint64_t actionTime) {
    FAKE_ENTER("DevSendActionCommand");
    // Written out instead of FAKE_CHECK so that the call is recorded between the handle check and
    // the scripted failure: ActionCalls then also contains the commands that were made to fail.
    Handle* h = nullptr;
    if (GC_ERROR rc = Check(function_, hDevice, {Kind::Device}, &h); rc != 0) return rc;
    g_state->actionCalls.push_back({deviceKey, groupKey, groupMask, actionTime});
    if (Scripted(function_, &scripted_)) return scripted_;
    return GC_ERR_SUCCESS;
}

int FakeDSWaitForNextLeader(void* hDataStream, uint64_t timeoutMs) {
    Enter("DSWaitForNextLeader");
    // A lock that can be released, as in EventGetData, so that SignalLeader can set the flag while
    // this call sleeps.
    std::unique_lock<std::mutex> lock(g_state->mutex);
    const char* function_ = "DSWaitForNextLeader";
    Handle* h = nullptr;
    if (GC_ERROR rc = Check(function_, hDataStream, {Kind::DataStream}, &h); rc != 0) return rc;
    g_state->streamCalls.emplace_back(function_, h->id);
    g_state->leaderTimeout = timeoutMs;
    // All ones means no limit. Any other timeout has to be below 2^32 = 4294967296 ms; it has
    // already been recorded, so LastLeaderTimeout shows a refused value too.
    if (timeoutMs != UINT64_MAX && timeoutMs >= (uint64_t{1} << 32))
        return FAKE_RAISE(GC_ERR_INVALID_PARAMETER, "timeout too large");
    // The flag, not the notification, is what counts: a leader signalled earlier ends the wait at
    // once. The waiter that sees it clears it, so one signal ends one wait and other waiters go
    // back to sleep.
    const auto pending = [] { return g_state->leaderPending; };
    if (timeoutMs == UINT64_MAX)
        g_state->leaderArrived.wait(lock, pending);
    else if (!g_state->leaderArrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), pending))
        return FAKE_RAISE(GC_ERR_TIMEOUT, "no leader within the timeout");
    g_state->leaderPending = false;
    return GC_ERR_SUCCESS;
}

int FakeDSResetWaitForNextLeader(void* hDataStream) {
    FAKE_ENTER("DSResetWaitForNextLeader");
    FAKE_CHECK(hDataStream, Kind::DataStream);
    g_state->streamCalls.emplace_back(function_, h->id);
    // Drops a leader that was signalled but not waited for, so the next wait needs a new one. A
    // wait already under way is not ended by this.
    g_state->leaderPending = false;
    return GC_ERR_SUCCESS;
}

// Every function the fake does not script: logged, -1003 with a stored text.
template <class F, const char* Name>
struct Unscripted;
// Takes a function-pointer type apart into its result and its parameters, so Call has exactly the
// signature the table entry needs. Call never looks at its arguments, a bad handle included; what
// varies is the name it logs and reports.
template <class R, class... A, const char* Name>
struct Unscripted<R (*)(A...), Name> {
    static R Call(A...) {
        FAKE_ENTER(Name);
        (void)scripted_;
        return FAKE_RAISE(GC_ERR_NOT_IMPLEMENTED, "not scripted by the fake producer");
    }
};

// The name is a static array because its address is a template argument, which needs static
// storage. decltype reads the signature off the table entry, so no signature is written here. A
// variable called api must be in scope.
#define FAKE_UNSCRIPTED(field)                 \
    static constexpr char k##field[] = #field; \
    api.field = &Unscripted<decltype(api.field), k##field>::Call

}  // namespace

FakeProducer::FakeProducer() : state_(std::make_unique<State>()) {
    auto& api = state_->api;
    api.GCInitLib = &FakeGCInitLib;
    api.GCCloseLib = &FakeGCCloseLib;
    api.GCGetLastError = &FakeGCGetLastError;
    api.GCReadPort = &FakeGCReadPort;
    api.GCWritePort = &FakeGCWritePort;
    api.GCGetPortURL = &FakeGCGetPortURL;
    api.GCRegisterEvent = &FakeGCRegisterEvent;
    api.GCUnregisterEvent = &FakeGCUnregisterEvent;
    api.GCGetNumPortURLs = &FakeGCGetNumPortURLs;
    api.TLOpen = &FakeTLOpen;
    api.TLClose = &FakeTLClose;
    api.TLGetInfo = &FakeTLGetInfo;
    api.TLGetNumInterfaces = &FakeTLGetNumInterfaces;
    api.TLGetInterfaceID = &FakeTLGetInterfaceID;
    api.TLGetInterfaceInfo = &FakeTLGetInterfaceInfo;
    api.TLOpenInterface = &FakeTLOpenInterface;
    api.TLUpdateInterfaceList = &FakeTLUpdateInterfaceList;
    api.IFClose = &FakeIFClose;
    api.IFUpdateDeviceList = &FakeIFUpdateDeviceList;
    api.IFGetInfo = &FakeIFGetInfo;
    api.IFGetNumDevices = &FakeIFGetNumDevices;
    api.IFGetDeviceID = &FakeIFGetDeviceID;
    api.IFGetDeviceInfo = &FakeIFGetDeviceInfo;
    api.IFOpenDevice = &FakeIFOpenDevice;
    api.DevClose = &FakeDevClose;
    api.DevGetInfo = &FakeDevGetInfo;
    api.DevGetPort = &FakeDevGetPort;
    api.DevGetNumDataStreams = &FakeDevGetNumDataStreams;
    api.DevGetDataStreamID = &FakeDevGetDataStreamID;
    api.DevOpenDataStream = &FakeDevOpenDataStream;
    api.DSClose = &FakeDSClose;
    api.DSGetBufferChunkData = &FakeDSGetBufferChunkData;
    api.DSGetBufferInfo = &FakeDSGetBufferInfo;
    api.DSWaitForNextLeader = &FakeDSWaitForNextLeader;
    api.DSResetWaitForNextLeader = &FakeDSResetWaitForNextLeader;
    InstallStreamFunctions(api);
    api.IFForceIp = &FakeIFForceIp;
    api.IFAddUnicastDiscoveryDevice = &FakeIFAddUnicastDiscoveryDevice;
    api.IFRemoveUnicastDiscoveryDevice = &FakeIFRemoveUnicastDiscoveryDevice;
    api.IFGetUnicastDiscoveryDevices = &FakeIFGetUnicastDiscoveryDevices;
    FAKE_UNSCRIPTED(GCGetPortInfo);
    api.GCGetPortURLInfo = &FakeGCGetPortURLInfo;
    FAKE_UNSCRIPTED(GCReadPortStacked);
    FAKE_UNSCRIPTED(GCWritePortStacked);
    FAKE_UNSCRIPTED(DSAnnounceBuffer);
    FAKE_UNSCRIPTED(EventGetDataInfo);
    FAKE_UNSCRIPTED(EventGetInfo);
    FAKE_UNSCRIPTED(EventFlush);
    FAKE_UNSCRIPTED(EventKill);
    api.DevSendActionCommand = &FakeDevSendActionCommand;
    // The four producer modules get generated descriptions; the remote device stands apart because
    // its text describes a camera, with another feature and port name.
    for (Kind k : {Kind::System, Kind::Interface, Kind::Device, Kind::DataStream})
        state_->modules[k].xml = DefaultXml(k);
    state_->modules[Kind::RemoteDevice].xml = CameraXml();
    // Set before the table is installed below, so that no call arriving through the table finds a
    // null state. The table used until then is kept in previous_ for the destructor.
    g_state = state_.get();
    ErrorCache::Destroy();
    previous_ = Pellix::SetProducerApi(&state_->api);
}

FakeProducer::~FakeProducer() {
    // Done in the reverse order of the constructor: the table is taken out of use first, then the
    // handles and g_state go, so calls made through the SDK no longer lead here. If the default
    // table was in place before, null is passed instead of its address.
    Pellix::SetProducerApi(previous_ == &Pellix::DefaultProducerApi() ? nullptr : previous_);
    for (Handle* h : state_->live) delete h;
    g_state = nullptr;
    ErrorCache::Destroy();
}

const Pellix::ProducerApi& FakeProducer::Api() const { return state_->api; }

// The test may go on changing the script through the returned reference, which stays valid until
// SetInterfaces leaves the ID out. Equal IDs are not refused, but lookups find the first one.
FakeProducer::InterfaceScript& FakeProducer::AddInterface(const std::string& id, uint64_t mac, uint32_t ip,
                                                          uint32_t mask) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto script = std::make_unique<InterfaceScript>();
    script->id = id;
    script->mac = mac;
    script->ip = ip;
    script->mask = mask;
    state_->interfaces.push_back(std::move(script));
    return *state_->interfaces.back();
}

// The interface must have been added before. On an interface already listed the device is visible
// at once; otherwise it appears with the next IFUpdateDeviceList.
FakeProducer::DeviceScript& FakeProducer::AddDevice(const std::string& interfaceId, const std::string& deviceId) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    InterfaceScript* i = state_->FindInterface(interfaceId);
    i->devices.push_back(DeviceScript{});
    i->devices.back().id = deviceId;
    return i->devices.back();
}

// Makes the interfaces exactly those named, in that order. Known ones are moved over with their
// devices, so references to them stay valid; new IDs start empty, and those left out are destroyed
// with their devices.
void FakeProducer::SetInterfaces(const std::vector<std::string>& ids) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<std::unique_ptr<InterfaceScript>> next;
    for (const auto& id : ids) {
        // Entries already moved are null, hence the test of i before its ID is read. An ID named
        // twice therefore gets the existing script the first time and a new, empty one the second
        // time.
        auto it = std::find_if(state_->interfaces.begin(), state_->interfaces.end(),
                               [&](const auto& i) { return i && i->id == id; });
        if (it != state_->interfaces.end()) {
            next.push_back(std::move(*it));
        } else {
            next.push_back(std::make_unique<InterfaceScript>());
            next.back()->id = id;
        }
    }
    state_->interfaces = std::move(next);
}

void FakeProducer::RemoveDevice(const std::string& interfaceId, const std::string& deviceId) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    InterfaceScript* i = state_->FindInterface(interfaceId);
    if (!i) return;
    i->devices.erase(
        std::remove_if(i->devices.begin(), i->devices.end(), [&](const DeviceScript& d) { return d.id == deviceId; }),
        i->devices.end());
}

// The description shared by the modules of the kind. The lock covers only the lookup; what the
// test then changes through the reference is unlocked, so it should be done while no other thread
// calls the producer.
FakeProducer::ModuleScript& FakeProducer::Module(Kind kind) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->modules[kind];
}

// The first call copies the kind's shared description, memory included, and from then on this
// interface answers from the copy. Later changes through Module no longer reach it, so common
// settings have to be made before. The interface must exist.
FakeProducer::ModuleScript& FakeProducer::InterfaceModule(const std::string& interfaceId) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    InterfaceScript* i = state_->FindInterface(interfaceId);
    if (!i->description) i->description = std::make_shared<ModuleScript>(state_->modules[Kind::Interface]);
    return *i->description;
}

// This and the other log readers return copies made under the lock, so a test can look through
// them while other threads keep calling the producer.
std::vector<FakeProducer::ForceIpCall> FakeProducer::ForceIpCalls() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->forceIpCalls;
}

std::vector<DEVICE_ACCESS_FLAGS> FakeProducer::OpenFlags() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->openFlags;
}

// Works as InterfaceModule does but needs no open stream: the copy waits under the ID until one is
// opened. The key is the stream ID alone, so streams of the same ID on different devices share it.
FakeProducer::ModuleScript& FakeProducer::StreamModule(const std::string& streamId) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto& m = state_->streamModules[streamId];
    if (!m) m = std::make_shared<ModuleScript>(state_->modules[Kind::DataStream]);
    return *m;
}

std::vector<FakeProducer::ActionCall> FakeProducer::ActionCalls() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->actionCalls;
}

std::vector<std::string> FakeProducer::StreamOpens() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->streamOpens;
}

std::vector<FakeProducer::PortRead> FakeProducer::PortReads() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->portReads;
}

std::vector<std::pair<std::string, uint32_t>> FakeProducer::UnicastAdds() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->unicastAdds;
}

// The function is named without its prefix, such as "TLOpen". A new call replaces the code, the
// text and the remaining count, and times 0 cancels a failure still pending.
void FakeProducer::Fail(const std::string& function, GC_ERROR code, const std::string& text, int times) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->failures[function] = State::Failure{code, text, times};
}

// Runs at the start of each call of the function, after it was logged and before its handle is
// checked, on the calling thread. Passing an empty function removes the hook.
void FakeProducer::SetHook(const std::string& function, std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->hooks[function] = std::move(hook);
}

void FakeProducer::FailDiscovery(const std::string& interfaceId, GC_ERROR code, const std::string& text) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->discoveryFailures[interfaceId] = {code, text};
}

void FakeProducer::SetDiscoveryHook(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->discoveryHook = std::move(hook);
}

uint64_t FakeProducer::LastInterfaceListTimeout() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->interfaceListTimeout;
}

// Changes what DevGetInfo answers from its next call on; no waiting call is woken. An unknown ID
// is ignored.
void FakeProducer::SetConnected(const std::string& deviceId, bool connected) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (DeviceScript* d = state_->FindOpenedDevice(deviceId)) d->connected = connected;
}

// Affects all remote-device ports, whichever device they belong to. Passing a null HAL returns
// them to the scripted description and memory.
void FakeProducer::AttachRemoteDevice(IHALGev* hal, DeviceHandle* device) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->hal = hal;
    state_->halDevice = device;
}

// The handle has no parent, so closing a device or the library does not free it; it lives until
// the destructor. The script is copied, so later changes go through SetBufferInfo.
BUFFER_HANDLE FakeProducer::AddBuffer(const BufferScript& script) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    Handle* h = state_->NewHandle(Kind::Buffer, "", nullptr);
    state_->buffers[h] = script;
    return h;
}

void FakeProducer::SetBufferInfo(BUFFER_HANDLE buffer, BUFFER_INFO_CMD command, uint64_t value) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Here and in the two methods below, at() throws std::out_of_range for a handle that AddBuffer
    // did not return, such as one from a stream's engine.
    state_->buffers.at(static_cast<Handle*>(buffer)).info[command] = value;
}

bool FakeProducer::IsQueued(BUFFER_HANDLE buffer) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->buffers.at(static_cast<Handle*>(buffer)).queued;
}

// Only marks the buffer as being with the user, which allows it to be queued again; no event is
// raised and no waiting call is woken. DeliverBuffer is the one that goes through a stream's
// engine.
void FakeProducer::Deliver(BUFFER_HANDLE buffer) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->buffers.at(static_cast<Handle*>(buffer)).queued = false;
}

// Makes a stream handle without opening anything, for code that needs just a handle. Having no
// parent, it is passed over by EngineOf and StreamHandleOf, so DeliverBuffer, PushTrigger and
// Stream do not reach it.
DS_HANDLE FakeProducer::OpenDataStream() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->NewHandle(Kind::DataStream, "0", nullptr);
}

void FakeProducer::SignalLeader() {
    {
        // Setting the flag under the lock closes the gap between a waiter's test and its sleep, in
        // which the signal would be lost. The notification follows after the release, so the woken
        // thread need not wait for this one.
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->leaderPending = true;
    }
    state_->leaderArrived.notify_all();
}

uint64_t FakeProducer::LastLeaderTimeout() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->leaderTimeout;
}

std::vector<FakeProducer::PortWrite> FakeProducer::PortWrites() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->portWrites;
}

std::vector<std::pair<std::string, std::string>> FakeProducer::StreamCalls() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->streamCalls;
}

std::vector<int32_t> FakeProducer::BufferInfoCommands() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->bufferInfoCommands;
}

namespace {
// The engine of the open data stream with this ID (of the one open device).
FakeStreamEngine* EngineOf(FakeProducer::State& state, const std::string& streamId) {
    // The parent test leaves out handles made by OpenDataStream. The set is ordered by address, so
    // if two devices had the same stream ID open, chance would decide which one is found. A stream
    // that has no engine yet gets one here, so null means that no such stream is open.
    for (Handle* h : state.live)
        if (h->kind == Kind::DataStream && h->parent && h->id == streamId) return &state.engines[h];
    return nullptr;
}
}  // namespace

bool FakeProducer::DeliverBuffer(const std::string& streamId, const std::vector<uint8_t>& bytes,
                                 const std::map<BUFFER_INFO_CMD, uint64_t>& info) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    FakeStreamEngine* engine = EngineOf(*state_, streamId);
    // False either because no such stream is open or because the engine did not take the delivery,
    // so a test should check the result before it waits for the buffer.
    return engine && engine->Deliver(bytes, info);
}

namespace {
Handle* StreamHandleOf(FakeProducer::State& state, const std::string& streamId) {
    for (Handle* h : state.live)
        if (h->kind == Kind::DataStream && h->parent && h->id == streamId) return h;
    return nullptr;
}
}  // namespace

// The record is kept for the open stream whether or not its trigger event is registered yet.
// Closing the stream drops what has not been read; an unknown or closed stream gives false.
bool FakeProducer::PushTrigger(const std::string& streamId, const std::array<uint8_t, 24>& record) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    Handle* h = StreamHandleOf(*state_, streamId);
    if (!h) return false;
    state_->triggers[h].records.push_back(record);
    // All streams share one condition variable, so everyone is woken: a single wake-up could go to
    // a waiter on another stream, whose condition is still false, and the right one would sleep
    // on.
    state_->triggerArrived.notify_all();
    return true;
}

bool FakeProducer::KillTrigger(const std::string& streamId) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    Handle* h = StreamHandleOf(*state_, streamId);
    if (!h) return false;
    // A flag and not a count, so two kills before the next read end just one read. It stays set
    // when nobody is waiting.
    state_->triggers[h].killed = true;
    state_->triggerArrived.notify_all();
    return true;
}

// A snapshot taken in one go under the lock, so its values belong together. If the stream is not
// open, the view comes back as constructed, which tells a closed stream from an idle one.
FakeProducer::StreamView FakeProducer::Stream(const std::string& streamId) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    StreamView view;
    const FakeStreamEngine* engine = EngineOf(*state_, streamId);
    if (!engine) return view;
    view.open = true;
    view.announced = engine->AnnouncedCount();
    view.grabbing = engine->Grabbing();
    view.newBufferRegistered = engine->NewBufferRegistered();
    // Asked with count first, because the subscript would add a trigger entry for a stream that
    // has none.
    if (Handle* h = StreamHandleOf(*state_, streamId); h && state_->triggers.count(h))
        view.triggerRegistered = state_->triggers[h].registered;
    view.starts = engine->StartCount();
    view.lastStartImages = engine->LastStartImages();
    view.sizes = engine->BufferSizes();
    view.states = engine->States();
    view.announcedLog = engine->AnnouncedLog();
    view.revokedLog = engine->RevokedLog();
    view.resend = engine->Resend();
    return view;
}

// Gives a copy, so the bytes stay as they were even if the buffer is filled again. A closed
// stream, or a buffer for which the engine has no memory, yields an empty vector.
std::vector<uint8_t> FakeProducer::BufferBytes(const std::string& streamId, BUFFER_HANDLE buffer) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const FakeStreamEngine* engine = EngineOf(*state_, streamId);
    const auto* memory = engine ? engine->Memory(buffer) : nullptr;
    return memory ? *memory : std::vector<uint8_t>{};
}

void FakeProducer::PushEvent(const std::string& deviceId, const std::vector<uint8_t>& packet, size_t length) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // The length is limited to the bytes given, so EventGetData cannot report more than it
        // copied: 40 bytes pushed with length 100 are reported as 40. The message waits even if no
        // event is registered yet; unregistering the event or closing the device drops it.
        state_->eventPackets[deviceId].push_back({packet, std::min(length, packet.size())});
    }
    state_->eventArrived.notify_all();
}

std::vector<std::string> FakeProducer::Calls() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->calls;
}

std::vector<int32_t> FakeProducer::InfoCommands() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->infoCommands;
}

// Empties the logs only. Handles, scripts, hooks, pending failures and the last timeouts stay as
// they are. The call log and the port writes have to be emptied together, since each write holds
// an index into the call log.
void FakeProducer::ClearCalls() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->calls.clear();
    state_->infoCommands.clear();
    state_->bufferInfoCommands.clear();
    state_->streamCalls.clear();
    state_->forceIpCalls.clear();
    state_->openFlags.clear();
    state_->unicastAdds.clear();
    state_->actionCalls.clear();
    state_->portReads.clear();
    state_->portWrites.clear();
    state_->streamOpens.clear();
}

// Counts handles of every kind, ports, events and scripted buffers included, but not the buffers
// of the engines. Compared before and after, it shows whether code closed all it opened.
size_t FakeProducer::LiveHandles() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->live.size();
}

bool FakeProducer::IsInitialized() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->initialized;
}

// The address and the length are hex numbers without a prefix, as the URL format wants them: a
// length of 4096 is written 1000. The address repeats kDescriptionAddress as text.
std::string FakeProducer::LocalUrl(const char* kindWord, size_t length) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "%zX", length);
    return std::string("local:SFNC_GenTL") + kindWord + "_Reference_Version_1_0_0_Schema_1_1.xml;F0F00000;" + hex +
           "?SchemaVersion=1.0.0";
}

}  // namespace tavric::testing
