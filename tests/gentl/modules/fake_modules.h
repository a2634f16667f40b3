/*
 * Supplies modules that tests can hand to the producer's code and then inspect. For closing paths,
 * a test builds an interface or device on its own journal, wraps it with HandleFor and reads the
 * order of entries afterwards. For device tests, a scoped maker is registered first, the device
 * then builds its streams and channels through that maker, and the test steers them through their
 * public fields. Streams and channels share one live count, and the scoped makers put the earlier
 * makers back on destruction.
 */
#pragma once
// The fake modules of the producer's tests:
//
//   - FakeInterface, FakeDevice: interface and device modules whose Close result
//     is chosen by the test and that note their close and destruction in a shared
//     journal (the closing paths of the C interface);
//   - FakeStream, FakeMessageChannel: stream and message-channel modules for the
//     device tests, made through the module factory: they remember how they were
//     built, count the live instances (so a test sees that a device deleted what it
//     made) and answer the two queries the device asks of them
//     (STREAM_INFO_IS_GRABBING, MC_INFO_NUM_ANNOUNCED). Every other operation is
//     the base module's -1003.

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "gentl/api/raise.h"
#include "gentl/modules/base_module.h"
#include "gentl/modules/device.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/iinterface.h"
#include "gentl/modules/module_factory.h"

namespace tavric::testing {

// A module of the given interface whose port operations are the base module's.
template <class ModuleInterface>
class BaseModulePort : public ModuleInterface, public GenTL::BaseModule {
public:
    // The module interface and BaseModule are separate bases, so a call through the interface
    // reaches the BaseModule code through these overrides. The qualified names matter: an
    // unqualified call would land in the override itself and recurse without end.
    GenTL::GC_ERROR ReadPort(uint64_t a, void* b, size_t* s) override { return BaseModule::ReadPort(a, b, s); }
    GenTL::GC_ERROR WritePort(uint64_t a, const void* b, size_t* s) override { return BaseModule::WritePort(a, b, s); }
    GenTL::GC_ERROR GetPortURL(char* u, size_t* s) override { return BaseModule::GetPortURL(u, s); }
    GenTL::GC_ERROR GetPortInfo(GenTL::PORT_INFO_CMD c, GenTL::INFO_DATATYPE* t, void* b, size_t* s) override {
        return BaseModule::GetPortInfo(c, t, b, s);
    }
    GenTL::GC_ERROR RegisterEvent(GenTL::EVENT_TYPE e, GenTL::EVENT_HANDLE* h) override {
        return BaseModule::RegisterEvent(e, h);
    }
    GenTL::GC_ERROR UnregisterEvent(GenTL::EVENT_TYPE e) override { return BaseModule::UnregisterEvent(e); }
    GenTL::GC_ERROR GetNumPortURLs(uint32_t* n) override { return BaseModule::GetNumPortURLs(n); }
    GenTL::GC_ERROR GetPortURLInfo(uint32_t i, GenTL::URL_INFO_CMD c, GenTL::INFO_DATATYPE* t, void* b,
                                   size_t* s) override {
        return BaseModule::GetPortURLInfo(i, c, t, b, s);
    }
    GenTL::GC_ERROR ReadPortStacked(GenTL::PORT_REGISTER_STACK_ENTRY* e, size_t* n) override {
        return BaseModule::ReadPortStacked(e, n);
    }
    GenTL::GC_ERROR WritePortStacked(GenTL::PORT_REGISTER_STACK_ENTRY* e, size_t* n) override {
        return BaseModule::WritePortStacked(e, n);
    }
};

// ---- Interface and device with a close journal ----

using Journal = std::vector<std::string>;

// Holds the journal by reference and still writes to it in the destructor, so the journal must
// outlive the module.
class FakeInterface final : public BaseModulePort<GenTL::IInterface> {
public:
    FakeInterface(Journal& journal, std::string name, GenTL::GC_ERROR closeResult = 0)
        : journal_(journal), name_(std::move(name)), closeResult_(closeResult) {}
    // Together with the entry from Close this shows the order: a module closed and then deleted
    // leaves "close a", "delete a" for the name "a".
    ~FakeInterface() override { journal_.push_back("delete " + name_); }

    // The entry is written before the result is chosen, so a failing close is in the journal too.
    // No state is kept: a second call adds a second entry and gives the same result.
    GenTL::GC_ERROR Close() override {
        journal_.push_back("close " + name_);
        if (closeResult_ != 0) return GENTL_RAISE("GenTL::FakeInterface::Close", closeResult_, "socket close failed");
        return 0;
    }
    // This and the operations below report success without touching their output arguments, so a
    // caller that reads an output sees the value it put there itself.
    GenTL::GC_ERROR Open() override { return 0; }
    GenTL::GC_ERROR UpdateDeviceList(GenTL::bool8_t*, uint64_t) override { return 0; }
    GenTL::GC_ERROR GetInfo(GenTL::INTERFACE_INFO_CMD, GenTL::INFO_DATATYPE*, void*, size_t*) override { return 0; }
    GenTL::GC_ERROR GetParentTL(GenTL::TL_HANDLE*) override { return 0; }
    GenTL::GC_ERROR GetNumDevices(uint32_t*) override { return 0; }
    GenTL::GC_ERROR GetDeviceID(uint32_t, char*, size_t*) override { return 0; }
    GenTL::GC_ERROR GetDeviceInfo(const char*, GenTL::DEVICE_INFO_CMD, GenTL::INFO_DATATYPE*, void*, size_t*) override {
        return 0;
    }
    GenTL::GC_ERROR OpenDevice(const char*, const GenTL::DEVICE_ACCESS_FLAGS&, GenTL::DEV_HANDLE*,
                               GenTL::IF_HANDLE) override {
        return 0;
    }
    GenTL::GC_ERROR ForceIp(uint64_t, uint32_t, uint32_t, uint32_t) override { return 0; }
    GenTL::GC_ERROR AddUnicastDiscoveryDevice(uint32_t) override { return 0; }
    GenTL::GC_ERROR RemoveUnicastDiscoveryDevice(uint32_t) override { return 0; }
    GenTL::GC_ERROR GetUnicastDiscoveryDevices(uint32_t*, uint32_t*) override { return 0; }

private:
    Journal& journal_;
    std::string name_;
    GenTL::GC_ERROR closeResult_;
};

// Derives from the real Device and replaces its Close, without calling the base version. The
// operations not overridden here remain those of Device. As with FakeInterface, the journal must
// outlive the object.
class FakeDevice final : public GenTL::Device {
public:
    FakeDevice(Journal& journal, std::string name, GenTL::GC_ERROR closeResult = 0)
        : journal_(journal), name_(std::move(name)), closeResult_(closeResult) {}
    ~FakeDevice() override { journal_.push_back("delete " + name_); }

    GenTL::GC_ERROR Close() override {
        journal_.push_back("close " + name_);
        if (closeResult_ != 0) return GENTL_RAISE("GenTL::FakeDevice::Close", closeResult_, "camera gone");
        return 0;
    }

private:
    Journal& journal_;
    std::string name_;
    GenTL::GC_ERROR closeResult_;
};

// The handle a module is given by its creator: the record points at the interface part.
inline GenTL::GenTLHandle* HandleFor(GenTL::IInterface* m) {
    GenTL::GenTLHandle* h = nullptr;
    // Converts to the IBaseModule part before the handle is made, because in a class with several
    // bases that part can lie at another address than the object itself.
    GenTL::CreateHandle(&h, static_cast<GenTL::IBaseModule*>(m));
    return h;
}
// The same for devices; the overload is chosen by the module's interface type, so a test can pass
// either fake without a cast.
inline GenTL::GenTLHandle* HandleFor(GenTL::IDevice* m) {
    GenTL::GenTLHandle* h = nullptr;
    GenTL::CreateHandle(&h, static_cast<GenTL::IBaseModule*>(m));
    return h;
}

// ---- Streams and message channels made through the module factory ----

inline std::atomic<int> g_liveFakeModules{0};

class FakeStream : public BaseModulePort<GenTL::IDataStream> {
public:
    // The class name and the arguments are kept as copies, so a test can check them after the
    // maker's call has returned.
    FakeStream(std::string className, const GenTL::ModuleArgs& args) : className(std::move(className)), args(args) {
        // One count serves both streams and channels: a device holding two streams and one channel
        // adds 3, and the count must drop by 3 once the device has deleted them.
        ++g_liveFakeModules;
    }
    ~FakeStream() override { --g_liveFakeModules; }

    std::string className;
    GenTL::ModuleArgs args;
    GenTL::bool8_t grabbing = 0;
    GenTL::bool8_t multicast = 0;
    // If nonzero, GetInfo fails with this code for any command, including those it otherwise
    // answers.
    GenTL::GC_ERROR infoRc = 0;
    bool open = false;

    // A second Open without a Close in between fails, which reveals a caller that opens a stream
    // twice. The engine passed in is ignored.
    GenTL::GC_ERROR Open(GenTL::IHALGvsp*) override {
        if (open) return GenTL::RaiseError(GenTL::GC_ERR_RESOURCE_IN_USE, "FakeStream::Open", 1, "already open");
        open = true;
        return 0;
    }
    // Succeeds on a stream that is not open as well, so closing twice goes unnoticed here.
    GenTL::GC_ERROR Close() override {
        open = false;
        return 0;
    }
    GenTL::GC_ERROR AnnounceBuffer(void*, size_t, void*, GenTL::BUFFER_HANDLE*) override { return Refuse(); }
    GenTL::GC_ERROR AllocAndAnnounceBuffer(size_t, void*, GenTL::BUFFER_HANDLE*) override { return Refuse(); }
    GenTL::GC_ERROR QueueBuffer(GenTL::BUFFER_HANDLE) override { return Refuse(); }
    GenTL::GC_ERROR RevokeBuffer(GenTL::BUFFER_HANDLE, void**, void**) override { return Refuse(); }
    GenTL::GC_ERROR FlushQueue(GenTL::ACQ_QUEUE_TYPE) override { return Refuse(); }
    // The scripted failure comes first, then the two commands that have an answer; any other
    // command is refused. SetInfo fills the caller's type, buffer and size from the field.
    GenTL::GC_ERROR GetInfo(GenTL::STREAM_INFO_CMD cmd, GenTL::INFO_DATATYPE* t, void* b, size_t* s) override {
        if (infoRc) return GenTL::RaiseError(infoRc, "FakeStream::GetInfo", 1, "fake failure");
        if (cmd == 1011) return GenTL::InfoUtility().SetInfo(multicast, t, b, s);
        if (cmd != GenTL::STREAM_INFO_IS_GRABBING) return Refuse();
        return GenTL::InfoUtility().SetInfo(grabbing, t, b, s);
    }
    GenTL::GC_ERROR GetBufferID(uint32_t, GenTL::BUFFER_HANDLE*) override { return Refuse(); }
    GenTL::GC_ERROR GetBufferInfo(GenTL::BUFFER_HANDLE, GenTL::BUFFER_INFO_CMD, GenTL::INFO_DATATYPE*, void*,
                                  size_t*) override {
        return Refuse();
    }
    GenTL::GC_ERROR StartAcquisition(GenTL::ACQ_START_FLAGS, uint64_t) override { return Refuse(); }
    GenTL::GC_ERROR StopAcquisition(GenTL::ACQ_STOP_FLAGS) override { return Refuse(); }
    GenTL::GC_ERROR GetBufferChunkData(GenTL::BUFFER_HANDLE, GenTL::SINGLE_CHUNK_DATA*, size_t*) override {
        return Refuse();
    }
    // Hands back the parent the stream was built with. The pointer is not checked, so it must not
    // be null.
    GenTL::GC_ERROR GetParentDev(GenTL::DEV_HANDLE* h) override {
        *h = args.parentDevice;
        return 0;
    }
    bool IsOpen() override { return open; }
    GenTL::GC_ERROR WaitForNextLeader(uint64_t) override { return Refuse(); }
    GenTL::GC_ERROR ResetWaitForNextLeader() override { return Refuse(); }
    GenTL::GC_ERROR SetupResendRetryParams(uint64_t, double, const char*, const char*, int32_t, int32_t) override {
        return Refuse();
    }

private:
    // Returns the bare code without going through RaiseError, unlike the scripted failures.
    static GenTL::GC_ERROR Refuse() { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
};

// Most operations pass through Step, which records them and can make one fail. They change their
// state after Step has succeeded, so a scripted failure leaves the channel as it was.
class FakeMessageChannel : public BaseModulePort<GenTL::IMessageChannel> {
public:
    explicit FakeMessageChannel(const GenTL::ModuleArgs& args) : args(args) { ++g_liveFakeModules; }
    ~FakeMessageChannel() override { --g_liveFakeModules; }

    GenTL::ModuleArgs args;
    // Serves both as the number of buffers and as the source of handle values: the first buffer
    // gets handle 1, the second 2. These are numbers cast to pointers and must not be
    // dereferenced.
    uint64_t announced = 0;
    GenTL::GC_ERROR infoRc = 0;
    bool open = false;
    bool openedMulticast = false;
    std::vector<std::string> calls;  // operation names in order, with sizes where they matter
    std::string failing;             // the operation that fails with failRc (once)
    GenTL::GC_ERROR failRc = GenTL::GC_ERR_IO;

    GenTL::GC_ERROR RegisterEvent(GenTL::EVENT_TYPE e, GenTL::EVENT_HANDLE* h) override {
        if (auto rc = Step("RegisterEvent " + std::to_string(e))) return rc;
        // A fixed non-null value that a test can recognise; it points to nothing and must not be
        // dereferenced.
        if (h) *h = reinterpret_cast<GenTL::EVENT_HANDLE>(0xE4);
        return 0;
    }
    GenTL::GC_ERROR UnregisterEvent(GenTL::EVENT_TYPE e) override {
        return Step("UnregisterEvent " + std::to_string(e));
    }

    GenTL::GC_ERROR Open(GenTL::IHALGvmc* engine, bool multicast) override {
        if (auto rc = Step("Open")) return rc;
        open = true;
        openedMulticast = multicast;
        // Extends the entry that Step has just added, so a successful open reads "Open engine" or
        // "Open own engine", while a failed one stays "Open".
        calls.back() += engine ? " engine" : " own engine";
        return 0;
    }
    GenTL::GC_ERROR Close() override {
        // A scripted failure returns before the flag is cleared, so the channel still counts as
        // open; as the failure happens once, a second Close can succeed.
        if (auto rc = Step("Close")) return rc;
        open = false;
        return 0;
    }
    GenTL::GC_ERROR AllocAndAnnounceBuffer(size_t size, void* user, GenTL::BUFFER_HANDLE* h) override {
        // A size of 1024 with a user pointer is recorded as "Announce 1024 user", without one as
        // "Announce 1024".
        if (auto rc = Step("Announce " + std::to_string(size) + (user ? " user" : ""))) return rc;
        ++announced;
        *h = reinterpret_cast<GenTL::BUFFER_HANDLE>(announced);
        return 0;
    }
    GenTL::GC_ERROR QueueBuffer(GenTL::BUFFER_HANDLE) override { return Step("Queue"); }
    // Lowers the count whichever handle is given. It expects an earlier announcement, since the
    // count is unsigned.
    GenTL::GC_ERROR RevokeBuffer(GenTL::BUFFER_HANDLE, void**) override {
        if (auto rc = Step("Revoke")) return rc;
        --announced;
        return 0;
    }
    // Ignores the index and gives the handle announced last. With two buffers, a loop that asks
    // for an ID and revokes it gets 2 and then 1.
    GenTL::GC_ERROR GetBufferID(uint32_t, GenTL::BUFFER_HANDLE* h) override {
        if (auto rc = Step("GetBufferID")) return rc;
        *h = reinterpret_cast<GenTL::BUFFER_HANDLE>(announced);
        return 0;
    }
    GenTL::GC_ERROR GetBufferInfo(GenTL::BUFFER_HANDLE, GenTL::BUFFER_INFO_CMD, GenTL::INFO_DATATYPE*, void*,
                                  size_t*) override {
        return Refuse();
    }
    GenTL::GC_ERROR StartListening() override { return Step("StartListening"); }
    GenTL::GC_ERROR StopListening() override { return Step("StopListening"); }
    GenTL::GC_ERROR Flush() override { return Step("Flush"); }
    bool IsOpen() override { return open; }
    // Not recorded in the list of calls, so a device may ask for the count without disturbing the
    // order a test compares.
    GenTL::GC_ERROR GetInfo(int32_t cmd, GenTL::INFO_DATATYPE* t, void* b, size_t* s) override {
        if (infoRc) return GenTL::RaiseError(infoRc, "FakeMessageChannel::GetInfo", 1, "fake failure");
        if (cmd != 3) return Refuse();
        return GenTL::InfoUtility().SetInfo(announced, t, b, s);
    }

private:
    static GenTL::GC_ERROR Refuse() { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    GenTL::GC_ERROR Step(const std::string& call) {
        calls.push_back(call);
        // Matches the start of the text, so "Announce" fails an announcement of any size and
        // "Announce 1024" just those whose text starts that way. The call is recorded before this
        // check, so a failed call is in the list too.
        if (!failing.empty() && call.rfind(failing, 0) == 0) {
            // Cleared before the error is raised, so that a retry or the cleanup after the failure
            // goes through.
            failing.clear();
            return GenTL::RaiseError(failRc, "FakeMessageChannel", 1, call + " failed");
        }
        return 0;
    }
};

// Installs a stream maker for the classes named and restores the makers before it
// when it goes.
class ScopedStreamMakers {
public:
    ScopedStreamMakers(std::initializer_list<const char*> classes, const GenTL::StreamMaker& maker) {
        // Registering returns the maker that was there before, which is saved under its class
        // name. Name each class once: restoring runs in list order, so for a repeated name the
        // test's own maker would be put back last.
        for (const char* c : classes) saved_.emplace_back(c, GenTL::RegisterStreamClass(c, maker));
    }
    ~ScopedStreamMakers() {
        for (auto& [c, m] : saved_) GenTL::RegisterStreamClass(c, std::move(m));
    }

private:
    std::vector<std::pair<std::string, GenTL::StreamMaker>> saved_;
};

// Does the same for the single message-channel class. Nested scopes must end in reverse order, as
// local objects do, or an inner maker would be put back after the outer scope has restored its
// own.
class ScopedChannelMaker {
public:
    explicit ScopedChannelMaker(const GenTL::MessageChannelMaker& maker)
        : saved_(GenTL::RegisterMessageChannelClass(GenTL::ModuleClass::kMessageChannel, maker)) {}
    ~ScopedChannelMaker() {
        GenTL::RegisterMessageChannelClass(GenTL::ModuleClass::kMessageChannel, std::move(saved_));
    }

private:
    GenTL::MessageChannelMaker saved_;
};

// Passing this list to ScopedStreamMakers makes the device get a fake whichever of these eight
// classes it picks.
inline std::initializer_list<const char*> AllStreamClasses() {
    using namespace GenTL::ModuleClass;
    // Static because an initializer_list does not own its elements: the array behind a plain local
    // list would be gone once the function returned.
    static const std::initializer_list<const char*> all = {kStreamUdp,    kStreamTcp,         kStreamRdma,
                                                           kStreamUdpEvs, kStreamLwf,         kStreamTcpLwf,
                                                           kStreamEvsLwf, kStreamMultipartLwf};
    return all;
}

}  // namespace tavric::testing
