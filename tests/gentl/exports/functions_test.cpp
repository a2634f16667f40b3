// The port, event, interface, device and data-stream functions over recording
// modules: each reaches its own operation with its arguments, refuses handles of
// another kind as its frame says, and returns the module's answer; before GCInitLib
// every function refuses (the three fixed refusals answer -1003 even then).

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gentl/api/gentl.h"
#include "gentl/exports/library_state.h"
#include "gentl/modules/buffer.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/interface_gev.h"
#include "gentl/modules/system.h"
#include "recording_modules.h"
#include "support/scoped_work_dir.h"
#include "tests/gentl/modules/fake_hal.h"
#include "tests/gentl/modules/stored_error.h"

using namespace GenTL;
using tavric::testing::Calls;
using tavric::testing::IsErrorLine;
using tavric::testing::RecordingDevice;
using tavric::testing::RecordingEvent;
using tavric::testing::RecordingInterface;
using tavric::testing::RecordingStream;
using tavric::testing::StoredEntries;

namespace {

// The three texts are the part of an error line that follows the function's name. The checks pass
// name and text separately, so one text serves each function that refuses for the same reason.
constexpr const char* kNotInitialized = "GenTL::GCInitLib() must be called before any other function";
constexpr const char* kNotImplemented = "GenTL::GC_ERR_NOT_IMPLEMENTED(-1003)";
constexpr const char* kInvalidHandle = "GenTL::GC_ERR_INVALID_HANDLE(-1006)";

// Pairs a function's name with a deferred call, so that building a table runs nothing. Each call
// can then be made on its own and its stored error read before the next one overwrites or adds to
// it.
struct Call {
    const char* function;  // as its error lines name it
    std::function<GC_ERROR()> run;
};

// Every function but GCInitLib and GCGetLastError, with null or zero arguments.
std::vector<Call> AllFunctions() {
    // The null arguments are deliberate bait: a function that looked at its handle or pointers
    // before the library state would answer with a different code than GC_ERR_NOT_INITIALIZED. A
    // new exported function needs a row here to be held to that order.
    return {
        {"GCGetInfo", [] { return GCGetInfo(0, nullptr, nullptr, nullptr); }},
        {"GCCloseLib", [] { return GCCloseLib(); }},
        {"GCReadPort", [] { return GCReadPort(nullptr, 0, nullptr, nullptr); }},
        {"GCWritePort", [] { return GCWritePort(nullptr, 0, nullptr, nullptr); }},
        {"GCGetPortURL", [] { return GCGetPortURL(nullptr, nullptr, nullptr); }},
        {"GCGetPortInfo", [] { return GCGetPortInfo(nullptr, 0, nullptr, nullptr, nullptr); }},
        {"GCRegisterEvent", [] { return GCRegisterEvent(nullptr, 0, nullptr); }},
        {"GCUnregisterEvent", [] { return GCUnregisterEvent(nullptr, 0); }},
        {"GCGetNumPortURLs", [] { return GCGetNumPortURLs(nullptr, nullptr); }},
        {"GCGetPortURLInfo", [] { return GCGetPortURLInfo(nullptr, 0, 0, nullptr, nullptr, nullptr); }},
        {"GCReadPortStacked", [] { return GCReadPortStacked(nullptr, nullptr, nullptr); }},
        {"GCWritePortStacked", [] { return GCWritePortStacked(nullptr, nullptr, nullptr); }},
        {"EventGetData", [] { return EventGetData(nullptr, nullptr, nullptr, 0); }},
        {"EventGetDataInfo", [] { return EventGetDataInfo(nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr); }},
        {"EventGetInfo", [] { return EventGetInfo(nullptr, 0, nullptr, nullptr, nullptr); }},
        {"EventFlush", [] { return EventFlush(nullptr); }},
        {"EventKill", [] { return EventKill(nullptr); }},
        {"TLOpen", [] { return TLOpen(nullptr); }},
        {"TLClose", [] { return TLClose(nullptr); }},
        {"TLGetInfo", [] { return TLGetInfo(nullptr, 0, nullptr, nullptr, nullptr); }},
        {"TLGetNumInterfaces", [] { return TLGetNumInterfaces(nullptr, nullptr); }},
        {"TLGetInterfaceID", [] { return TLGetInterfaceID(nullptr, 0, nullptr, nullptr); }},
        {"TLGetInterfaceInfo", [] { return TLGetInterfaceInfo(nullptr, nullptr, 0, nullptr, nullptr, nullptr); }},
        {"TLOpenInterface", [] { return TLOpenInterface(nullptr, nullptr, nullptr); }},
        {"TLUpdateInterfaceList", [] { return TLUpdateInterfaceList(nullptr, nullptr, 0); }},
        {"IFClose", [] { return IFClose(nullptr); }},
        {"IFGetInfo", [] { return IFGetInfo(nullptr, 0, nullptr, nullptr, nullptr); }},
        {"IFGetNumDevices", [] { return IFGetNumDevices(nullptr, nullptr); }},
        {"IFGetDeviceID", [] { return IFGetDeviceID(nullptr, 0, nullptr, nullptr); }},
        {"IFUpdateDeviceList", [] { return IFUpdateDeviceList(nullptr, nullptr, 0); }},
        {"IFGetDeviceInfo", [] { return IFGetDeviceInfo(nullptr, nullptr, 0, nullptr, nullptr, nullptr); }},
        {"IFOpenDevice", [] { return IFOpenDevice(nullptr, nullptr, 0, nullptr); }},
        {"IFGetParentTL", [] { return IFGetParentTL(nullptr, nullptr); }},
        {"IFForceIp", [] { return IFForceIp(nullptr, 0, 0, 0, 0); }},
        {"IFAddUnicastDiscoveryDevice", [] { return IFAddUnicastDiscoveryDevice(nullptr, 0); }},
        {"IFRemoveUnicastDiscoveryDevice", [] { return IFRemoveUnicastDiscoveryDevice(nullptr, 0); }},
        {"IFGetUnicastDiscoveryDevices", [] { return IFGetUnicastDiscoveryDevices(nullptr, nullptr, nullptr); }},
        {"DevGetPort", [] { return DevGetPort(nullptr, nullptr); }},
        {"DevGetNumDataStreams", [] { return DevGetNumDataStreams(nullptr, nullptr); }},
        {"DevGetDataStreamID", [] { return DevGetDataStreamID(nullptr, 0, nullptr, nullptr); }},
        {"DevOpenDataStream", [] { return DevOpenDataStream(nullptr, nullptr, nullptr); }},
        {"DevGetInfo", [] { return DevGetInfo(nullptr, 0, nullptr, nullptr, nullptr); }},
        {"DevClose", [] { return DevClose(nullptr); }},
        {"DevGetParentIF", [] { return DevGetParentIF(nullptr, nullptr); }},
        {"DevSendActionCommand", [] { return DevSendActionCommand(nullptr, 0, 0, 0, 0); }},
        {"DSAnnounceBuffer", [] { return DSAnnounceBuffer(nullptr, nullptr, 0, nullptr, nullptr); }},
        {"DSAllocAndAnnounceBuffer", [] { return DSAllocAndAnnounceBuffer(nullptr, 0, nullptr, nullptr); }},
        {"DSFlushQueue", [] { return DSFlushQueue(nullptr, 0); }},
        {"DSStartAcquisition", [] { return DSStartAcquisition(nullptr, 0, 0); }},
        {"DSStopAcquisition", [] { return DSStopAcquisition(nullptr, 0); }},
        {"DSGetInfo", [] { return DSGetInfo(nullptr, 0, nullptr, nullptr, nullptr); }},
        {"DSGetBufferID", [] { return DSGetBufferID(nullptr, 0, nullptr); }},
        {"DSClose", [] { return DSClose(nullptr); }},
        {"DSRevokeBuffer", [] { return DSRevokeBuffer(nullptr, nullptr, nullptr, nullptr); }},
        {"DSQueueBuffer", [] { return DSQueueBuffer(nullptr, nullptr); }},
        {"DSGetBufferInfo", [] { return DSGetBufferInfo(nullptr, nullptr, 0, nullptr, nullptr, nullptr); }},
        {"DSGetParentDev", [] { return DSGetParentDev(nullptr, nullptr); }},
        {"DSWaitForNextLeader", [] { return DSWaitForNextLeader(nullptr, 0); }},
        {"DSResetWaitForNextLeader", [] { return DSResetWaitForNextLeader(nullptr); }},
        {"DSSetupResendRetryParams", [] { return DSSetupResendRetryParams(nullptr, 0, 0.0, nullptr, nullptr, 0, 0); }},
    };
}

// Kept out of AllFunctions because the expected code differs: these refuse with -1003 without
// asking whether the library is initialised, so they would fail the -1002 check.
const std::vector<Call> kRefusals = {
    {"DSGetBufferChunkData", [] { return DSGetBufferChunkData(nullptr, nullptr, nullptr, nullptr); }},
    {"DSGetNumBufferParts", [] { return DSGetNumBufferParts(nullptr, nullptr, nullptr); }},
    {"DSGetBufferPartInfo", [] { return DSGetBufferPartInfo(nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr); }},
};

// Demands exactly one stored entry, so it fails both when nothing was stored and when an outer
// function added a line of its own on top of the module's. The function name thus shows which
// layer refused.
void ExpectOneLine(GC_ERROR code, const std::string& function, const std::string& text) {
    const auto entries = StoredEntries();
    // The assertion guards the indexing below. It leaves only this helper, not the calling test,
    // so a table loop goes on to its next row; the streamed function name tells which row failed.
    ASSERT_EQ(entries.size(), 1u) << function;
    EXPECT_EQ(entries[0].code, code) << function;
    EXPECT_TRUE(IsErrorLine(entries[0].message, function, text)) << entries[0].message;
}

// For refusals that store the plain text of the code, with no function name and no reason. The
// message is compared whole, so a formatted line for the same code does not pass.
void ExpectBareInvalidHandle() {
    const auto entries = StoredEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].code, GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(entries[0].message, "Invalid Handle");
}

// Needs a process in which the library is not initialised at this moment. Tests of the fixture
// below can run before it because their TearDown calls GCCloseLib.
TEST(BeforeInitialisation, EveryFunctionRefusesWithItsOwnLine) {
    // Stops at once if an earlier test left the library open; otherwise the calls in the table
    // would run against live state, GCCloseLib among them.
    ASSERT_FALSE(IsLibInitialized());
    for (const Call& call : AllFunctions()) {
        EXPECT_EQ(call.run(), GC_ERR_NOT_INITIALIZED) << call.function;
        // The table holds bare names, and the namespace is added here: GCReadPort must store its
        // line as GenTL::GCReadPort.
        ExpectOneLine(GC_ERR_NOT_INITIALIZED, std::string("GenTL::") + call.function, kNotInitialized);
    }
    for (const Call& call : kRefusals) {
        EXPECT_EQ(call.run(), GC_ERR_NOT_IMPLEMENTED) << call.function;
        ExpectOneLine(GC_ERR_NOT_IMPLEMENTED, std::string("GenTL::") + call.function, kNotImplemented);
    }
}

// Opens the library and puts one handle on each kind of module, so a test can call the exported
// functions exactly as a consumer would. Four modules record what reaches them in one shared log;
// the buffer and the system are the producer's real classes and mostly serve as handles of the
// wrong kind.
class Functions : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp skips the test body, but TearDown still runs. It copes with
        // that because it walks only the handles made so far.
        ASSERT_TRUE(dir_.Ok());
        ASSERT_EQ(GCInitLib(), 0);
        // Each module goes in through the interface its kind is known by, and Make takes the
        // common base of that. The wrong-handle checks depend on every handle here standing for a
        // different interface.
        stream_ = Make(static_cast<IDataStream*>(&streamModule_));
        event_ = Make(static_cast<IEvent*>(&eventModule_));
        device_ = Make(static_cast<IDevice*>(&deviceModule_));
        iface_ = Make(static_cast<IInterface*>(&ifaceModule_));
        buffer_ = Make(static_cast<IBuffer*>(&bufferModule_));
        system_ = Make(static_cast<ISystem*>(&systemModule_));
    }
    void TearDown() override {
        // A test may already have freed a handle through the API, as the DSClose test does, so
        // each one is validated before it is deleted. Handles go before the library is closed, and
        // the modules they name are members that outlive both steps.
        for (void* h : handles_)
            if (ValidateHandle(h) == 0) DeleteHandle(h);
        GCCloseLib();
    }
    // Returns the handle as the untyped pointer the C functions take and remembers it for
    // TearDown. A null module is accepted and gives a valid record that names nothing. The check
    // is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
    // value.
    void* Make(IBaseModule* module) {
        GenTLHandle* h = nullptr;
        EXPECT_EQ(CreateHandle(&h, module), 0);
        handles_.push_back(h);
        return h;
    }

    tavric::testing::ScopedWorkDir dir_;
    // Must stay declared before the recording modules: members are built in declaration order and
    // destroyed in reverse, and each module is constructed from this log. Tests clear it before a
    // call and compare it whole, which proves that one operation was reached and no second one.
    Calls calls_;
    RecordingStream streamModule_{calls_};
    RecordingEvent eventModule_{calls_};
    RecordingDevice deviceModule_{calls_};
    RecordingInterface ifaceModule_{calls_};
    Buffer bufferModule_;
    System systemModule_;
    // Every handle ever made, including ones a test has since freed; entries are not removed, so a
    // pointer in here may no longer be valid.
    std::vector<void*> handles_;
    void *stream_ = nullptr, *event_ = nullptr, *device_ = nullptr, *iface_ = nullptr, *buffer_ = nullptr,
         *system_ = nullptr;
};

// Port functions are not tied to one kind of module, so the same rows run on a stream and on an
// interface. Each row's number comes back in the log, which shows that the argument was forwarded
// and not replaced.
TEST_F(Functions, PortFunctionsReachTheirOperationOfAnyModule) {
    const struct {
        // Takes the handle as a parameter so that one row can be run on several handles, good and
        // bad.
        std::function<GC_ERROR(void*)> run;
        // The one log entry expected. Port addresses are logged in hex without a prefix: address
        // 0x10 gives "ReadPort 10".
        const char* reached;
    } rows[] = {
        {[](void* h) { return GCReadPort(h, 0x10, nullptr, nullptr); }, "ReadPort 10"},
        {[](void* h) { return GCWritePort(h, 0x20, nullptr, nullptr); }, "WritePort 20"},
        {[](void* h) { return GCGetPortURL(h, nullptr, nullptr); }, "GetPortURL"},
        {[](void* h) { return GCGetPortInfo(h, 3, nullptr, nullptr, nullptr); }, "GetPortInfo 3"},
        {[](void* h) { return GCRegisterEvent(h, 1, nullptr); }, "RegisterEvent 1"},
        {[](void* h) { return GCUnregisterEvent(h, 2); }, "UnregisterEvent 2"},
        {[](void* h) { return GCGetNumPortURLs(h, nullptr); }, "GetNumPortURLs"},
        {[](void* h) { return GCGetPortURLInfo(h, 4, 5, nullptr, nullptr, nullptr); }, "GetPortURLInfo 4 5"},
        {[](void* h) { return GCReadPortStacked(h, nullptr, nullptr); }, "ReadPortStacked"},
        {[](void* h) { return GCWritePortStacked(h, nullptr, nullptr); }, "WritePortStacked"},
    };
    for (void* handle : {stream_, iface_}) {
        for (const auto& row : rows) {
            calls_.clear();
            EXPECT_EQ(row.run(handle), 0) << row.reached;
            EXPECT_EQ(calls_, Calls{row.reached});
        }
    }
    // A record that names no module.
    void* empty = Make(nullptr);
    // The handle itself is valid here, but there is no module behind it to call. That case stores
    // the bare error, unlike a null handle, which stores two entries.
    for (const auto& row : rows) {
        EXPECT_EQ(row.run(empty), GC_ERR_INVALID_HANDLE) << row.reached;
        ExpectBareInvalidHandle();
    }
}

TEST_F(Functions, PortFunctionsReturnTheModulesAnswerUnchanged) {
    size_t size = 4;
    uint32_t value = 0;
    // The refusal comes from the module, and its line names RecordingEvent::ReadPort. Since only
    // one entry may be stored, this also shows that GCReadPort adds no line of its own to a
    // module's failure.
    EXPECT_EQ(GCReadPort(event_, 0, &value, &size), GC_ERR_NOT_IMPLEMENTED);
    ExpectOneLine(GC_ERR_NOT_IMPLEMENTED, "GenTL::RecordingEvent::ReadPort", kNotImplemented);

    // Starts at 7 so that the zero expected below can only have been written by the call.
    uint32_t urls = 7;
    ASSERT_EQ(GCGetNumPortURLs(buffer_, &urls), 0);
    EXPECT_EQ(urls, 0u);

    EVENT_HANDLE event = nullptr;
    EXPECT_EQ(GCRegisterEvent(system_, EVENT_NEW_BUFFER, &event), GC_ERR_NOT_IMPLEMENTED);
    ExpectOneLine(GC_ERR_NOT_IMPLEMENTED, "GenTL::System::RegisterEvent", kNotImplemented);
    tavric::testing::FakeHal hal;
    AdapterHandle* adapter = nullptr;
    // A real interface module needs an open adapter; the fake HAL supplies it, so no network
    // hardware is involved.
    ASSERT_EQ(hal.OpenInterface("aabbccddeeff", &adapter), 0);
    InterfaceGev gev(&hal, nullptr, adapter);
    void* gevHandle = Make(static_cast<IInterface*>(&gev));
    EXPECT_EQ(GCRegisterEvent(gevHandle, EVENT_NEW_BUFFER, &event), GC_ERR_NOT_IMPLEMENTED);
    ExpectOneLine(GC_ERR_NOT_IMPLEMENTED, "GenTL::InterfaceGev::RegisterEvent", kNotImplemented);
    // Neither of the two refused registrations may have written to the output handle.
    EXPECT_EQ(event, nullptr);
    hal.CloseInterface(adapter);

    EXPECT_EQ(GCReadPort(nullptr, 0, &value, &size), GC_ERR_INVALID_HANDLE);
    const auto entries = StoredEntries();
    // A null handle fails in the exported function's own conversion. The outer line, naming the
    // function and the code, is stored first, and the cause follows it.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(IsErrorLine(entries[0].message, "GenTL::GCReadPort", kInvalidHandle));
    EXPECT_EQ(entries[1].message, "failed to cast handle to a GenTLHandle*");
}

TEST_F(Functions, EventFunctionsNeedAnEventHandle) {
    const struct {
        std::function<GC_ERROR(void*)> run;
        const char* reached;
    } rows[] = {
        {[](void* h) { return EventGetData(h, nullptr, nullptr, 250); }, "GetData 250"},
        {[](void* h) { return EventGetDataInfo(h, nullptr, 12, 3, nullptr, nullptr, nullptr); }, "GetDataInfo 12 3"},
        {[](void* h) { return EventGetInfo(h, 2, nullptr, nullptr, nullptr); }, "GetInfo 2"},
        {[](void* h) { return EventFlush(h); }, "Flush"},
        {[](void* h) { return EventKill(h); }, "Kill"},
    };
    for (const auto& row : rows) {
        calls_.clear();
        EXPECT_EQ(row.run(event_), 0) << row.reached;
        EXPECT_EQ(calls_, Calls{row.reached});
        // These are all live handles of other kinds, so the refusal must come from the check of
        // the kind and not from a failed handle lookup.
        for (void* other : {stream_, device_, buffer_, system_}) {
            EXPECT_EQ(row.run(other), GC_ERR_INVALID_HANDLE) << row.reached;
            ExpectBareInvalidHandle();
        }
        // The log was last cleared before the good call, so a size of one means that the four
        // refused calls reached no recording module.
        EXPECT_EQ(calls_.size(), 1u) << "no other module was touched";
    }
    // The handle is right but the command is unknown to the module. The code and the single line
    // are the module's own, passed through unchanged.
    EXPECT_EQ(EventGetInfo(event_, 99, nullptr, nullptr, nullptr), GC_ERR_INVALID_INDEX);
    ExpectOneLine(GC_ERR_INVALID_INDEX, "GenTL::RecordingEvent::GetInfo", "bad command");
    EXPECT_EQ(EventGetData(nullptr, nullptr, nullptr, 0), GC_ERR_INVALID_HANDLE);
    EXPECT_TRUE(IsErrorLine(StoredEntries()[0].message, "GenTL::EventGetData", kInvalidHandle));
}

TEST_F(Functions, DeviceFunctionsReachTheirOperation) {
    const struct {
        std::function<GC_ERROR(void*)> run;
        const char* reached;
    } rows[] = {
        {[](void* h) { return DevGetPort(h, nullptr); }, "GetPort"},
        {[](void* h) { return DevGetNumDataStreams(h, nullptr); }, "GetNumDataStreams"},
        {[](void* h) { return DevGetDataStreamID(h, 3, nullptr, nullptr); }, "GetDataStreamID 3"},
        {[](void* h) { return DevOpenDataStream(h, "1abc", nullptr); }, "OpenDataStream 1abc"},
        {[](void* h) { return DevGetInfo(h, 1004, nullptr, nullptr, nullptr); }, "GetInfo 1004"},
        {[](void* h) { return DevGetParentIF(h, nullptr); }, "GetParentIF"},
        {[](void* h) { return DevSendActionCommand(h, 1, 2, 3, 4000000000ull); }, "SendActionCommand 1 2 3 4000000000"},
    };
    // Each row runs once on the device and once on an interface handle. The action command's time,
    // 4000000000, is above the signed 32-bit limit of 2147483647, so a time narrowed to int on the
    // way would not match its row.
    for (const auto& row : rows) {
        calls_.clear();
        EXPECT_EQ(row.run(device_), 0) << row.reached;
        EXPECT_EQ(calls_, Calls{row.reached});
        EXPECT_EQ(row.run(iface_), GC_ERR_INVALID_HANDLE) << row.reached;
        ExpectBareInvalidHandle();
        EXPECT_EQ(calls_.size(), 1u);
    }
}

TEST_F(Functions, InterfaceFunctionsChainTheirLineAndHandTheirHandleToNewDevices) {
    // The handle as the log prints it. IFOpenDevice must pass on the handle it was called with,
    // and the OpenDevice row ends with this text to prove it.
    const std::string self = RecordingStream::Ptr(iface_);
    const struct {
        std::function<GC_ERROR(void*)> run;
        // A string and not a pointer, because one row is put together at run time from the
        // handle's address.
        std::string reached;
    } rows[] = {
        {[](void* h) { return IFGetInfo(h, 1001, nullptr, nullptr, nullptr); }, "GetInfo 1001"},
        {[](void* h) { return IFGetNumDevices(h, nullptr); }, "GetNumDevices"},
        {[](void* h) { return IFGetDeviceID(h, 2, nullptr, nullptr); }, "GetDeviceID 2"},
        {[](void* h) { return IFUpdateDeviceList(h, nullptr, 500); }, "UpdateDeviceList 500"},
        {[](void* h) { return IFGetDeviceInfo(h, "EMU0001", 5, nullptr, nullptr, nullptr); },
         "GetDeviceInfo EMU0001 5"},
        {[](void* h) { return IFOpenDevice(h, "EMU0001", DEVICE_ACCESS_CONTROL, nullptr); },
         "OpenDevice EMU0001 3 " + self},
        {[](void* h) {
             // The recording interface refuses a null output here, as the end of this test shows,
             // so this row alone passes a real variable.
             TL_HANDLE tl;
             return IFGetParentTL(h, &tl);
         },
         "GetParentTL"},
        {[](void* h) { return IFForceIp(h, 0xFFFF001122334455ull, 0xA9FE0A03, 0xFFFF0000, 0); },
         "ForceIp ffff001122334455 a9fe0a03 ffff0000 0"},
        {[](void* h) { return IFAddUnicastDiscoveryDevice(h, 0x1401A8C0); }, "AddUnicastDiscoveryDevice 1401a8c0"},
        {[](void* h) { return IFRemoveUnicastDiscoveryDevice(h, 0xFFFFFFFF); },
         "RemoveUnicastDiscoveryDevice ffffffff"},
        {[](void* h) { return IFGetUnicastDiscoveryDevices(h, nullptr, nullptr); }, "GetUnicastDiscoveryDevices"},
    };
    // The logged values also show that addresses pass through untouched: 0x1401A8C0 arrives as
    // 1401a8c0 with no byte swap, and the 64-bit MAC argument keeps the ffff above its 48 address
    // bits.
    for (const auto& row : rows) {
        calls_.clear();
        EXPECT_EQ(row.run(iface_), 0) << row.reached;
        EXPECT_EQ(calls_, Calls{row.reached});
        for (void* other : {system_, device_}) {
            EXPECT_EQ(row.run(other), GC_ERR_INVALID_HANDLE) << row.reached;
            const auto entries = StoredEntries();
            ASSERT_EQ(entries.size(), 1u);
            // Only the reason is searched for, since a row does not carry its function's name. The
            // call after the loop checks one complete line, name included.
            EXPECT_NE(entries[0].message.find(": failed to cast hIface to IInterface*"), std::string::npos)
                << entries[0].message;
        }
    }
    EXPECT_EQ(IFAddUnicastDiscoveryDevice(system_, 1), GC_ERR_INVALID_HANDLE);
    ExpectOneLine(GC_ERR_INVALID_HANDLE, "GenTL::IFAddUnicastDiscoveryDevice", "failed to cast hIface to IInterface*");

    // Interface functions add their own line when the module fails, unlike the port, event and
    // device functions. So two entries are expected: the exported function with the code first,
    // then the module with its reason.
    EXPECT_EQ(IFGetParentTL(iface_, nullptr), GC_ERR_INVALID_PARAMETER);
    const auto entries = StoredEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(IsErrorLine(entries[0].message, "GenTL::IFGetParentTL", "GenTL::GC_ERR_INVALID_PARAMETER(-1009)"));
    EXPECT_TRUE(IsErrorLine(entries[1].message, "GenTL::RecordingInterface::GetParentTL", "pParentTL==nullptr"));
}

TEST_F(Functions, StreamFunctionsReachTheirOperation) {
    // The stream must receive the buffer's handle itself, not the module behind it, so the rows
    // that take a buffer expect this printed handle.
    const std::string buffer = RecordingStream::Ptr(buffer_);
    const struct {
        // The parameters are the stream handle and a buffer handle; rows for functions without a
        // buffer ignore the second.
        std::function<GC_ERROR(void*, void*)> run;
        std::string reached;
    } rows[] = {
        {[](void* s, void*) { return DSAnnounceBuffer(s, nullptr, 64, nullptr, nullptr); }, "AnnounceBuffer 64"},
        {[](void* s, void*) { return DSAllocAndAnnounceBuffer(s, 128, nullptr, nullptr); },
         "AllocAndAnnounceBuffer 128"},
        {[](void* s, void*) { return DSFlushQueue(s, ACQ_QUEUE_ALL_DISCARD); }, "FlushQueue 4"},
        {[](void* s, void*) { return DSStartAcquisition(s, 1, 10); }, "StartAcquisition 1 10"},
        {[](void* s, void*) { return DSStopAcquisition(s, 1); }, "StopAcquisition 1"},
        {[](void* s, void*) { return DSGetInfo(s, 7, nullptr, nullptr, nullptr); }, "GetInfo 7"},
        {[](void* s, void*) { return DSGetBufferID(s, 2, nullptr); }, "GetBufferID 2"},
        {[](void* s, void* b) { return DSRevokeBuffer(s, b, nullptr, nullptr); }, "RevokeBuffer " + buffer},
        {[](void* s, void* b) { return DSQueueBuffer(s, b); }, "QueueBuffer " + buffer},
        {[](void* s, void* b) { return DSGetBufferInfo(s, b, 3, nullptr, nullptr, nullptr); },
         "GetBufferInfo " + buffer + " 3"},
        {[](void* s, void*) { return DSGetParentDev(s, nullptr); }, "GetParentDev"},
        {[](void* s, void*) { return DSWaitForNextLeader(s, 0); }, "WaitForNextLeader 0"},
        {[](void* s, void*) { return DSResetWaitForNextLeader(s); }, "ResetWaitForNextLeader"},
        {[](void* s, void*) { return DSSetupResendRetryParams(s, 3, 30.0, "EMU0001", "1.0", 64, 48); },
         "SetupResendRetryParams 3 30.000000 EMU0001 1.0 64 48"},
    };
    for (const auto& row : rows) {
        calls_.clear();
        EXPECT_EQ(row.run(stream_, buffer_), 0) << row.reached;
        EXPECT_EQ(calls_, Calls{row.reached});
        // The buffer handle stays valid in this call, so the refusal can only be due to the first
        // argument.
        EXPECT_EQ(row.run(device_, buffer_), GC_ERR_INVALID_HANDLE) << row.reached;
        ExpectBareInvalidHandle();
        EXPECT_EQ(calls_.size(), 1u);
    }
}

TEST_F(Functions, BufferHandlesAreCheckedBeforeTheStreamIsCalled) {
    // The stream is among the wrong handles on purpose: it is valid as the first argument of the
    // same call and must still be refused as the second.
    for (void* notABuffer : {device_, stream_, event_}) {
        EXPECT_EQ(DSQueueBuffer(stream_, notABuffer), GC_ERR_INVALID_HANDLE);
        ExpectBareInvalidHandle();
        EXPECT_EQ(DSRevokeBuffer(stream_, notABuffer, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
        ExpectBareInvalidHandle();
        EXPECT_EQ(DSGetBufferInfo(stream_, notABuffer, 0, nullptr, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
        ExpectBareInvalidHandle();
    }
    EXPECT_EQ(DSQueueBuffer(stream_, nullptr), GC_ERR_INVALID_HANDLE);
    const auto entries = StoredEntries();
    // A null buffer handle gives two entries where a handle of the wrong kind gives one bare
    // entry, because it fails earlier, in the conversion from the raw pointer.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(IsErrorLine(entries[0].message, "GenTL::DSQueueBuffer", kInvalidHandle));
    EXPECT_EQ(entries[1].message, "failed to cast handle to a GenTLHandle*");
    // The log is not cleared in this test, so it covers all ten calls: three functions on three
    // wrong handles, and the null one.
    EXPECT_TRUE(calls_.empty()) << "nothing was queued or revoked";
}

TEST_F(Functions, ResendParametersStoreOnlyTheBareErrorForABadHandle) {
    // The cast gives the list a single element type; a plain nullptr beside void pointers would
    // not let the compiler deduce one. Null counts as just another bad handle here: it stores the
    // bare error, not the two entries DSQueueBuffer stores.
    for (void* bad : {static_cast<void*>(nullptr), device_, buffer_}) {
        EXPECT_EQ(DSSetupResendRetryParams(bad, 1, 1.0, "s", "f", 1, 1), GC_ERR_INVALID_HANDLE);
        ExpectBareInvalidHandle();
    }
    EXPECT_TRUE(calls_.empty());
}

TEST_F(Functions, CloseWhileAcquiringFreesTheHandleAndKeepsTheRefusal) {
    // Makes the recording stream refuse to close, as one that is still acquiring.
    streamModule_.acquiring = true;
    // DSClose answers success although the module refused. The refusal is left only in the
    // thread's stored error, so a caller that looks at the return value alone does not learn of
    // it.
    EXPECT_EQ(DSClose(stream_), 0);
    const auto entries = StoredEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].code, GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(entries[0].message, "The Resource is in use");
    EXPECT_EQ(calls_, Calls{"Close"});
    EXPECT_EQ(ValidateHandle(stream_), GC_ERR_INVALID_HANDLE) << "the handle is freed, the stream stays";
    // A device handle is no stream, so it is refused and stays valid; TearDown still deletes it,
    // while it skips the stream handle freed above.
    EXPECT_EQ(DSClose(device_), GC_ERR_INVALID_HANDLE);
}

}  // namespace
