/*
 * Stands in for the real event, stream, device and interface modules, so that a test can check
 * which call arrived and with which values. An override turns its call into one line of text, the
 * operation's name and then chosen arguments separated by spaces, and appends it through Note to a
 * list that the test owns. Modules built on the same list therefore leave one sequence in the
 * order of the calls. The lines carry no module name, so a "Close" from a stream and one from a
 * device read the same. Output arguments are not written, even when the answer is 0.
 */
#pragma once
// Modules of every kind that note each operation the C functions reach, with its
// telling arguments, in a shared list, and answer 0 unless told otherwise. The port
// operations of the event answer -1003 with the event's own line, as real events do.

#include <string>
#include <vector>

#include "gentl/api/raise.h"
#include "gentl/modules/base_module.h"
#include "gentl/modules/device.h"
#include "gentl/modules/idata_stream.h"
#include "gentl/modules/ievent.h"
#include "gentl/modules/iinterface.h"

namespace tavric::testing {

using Calls = std::vector<std::string>;

// The ten port operations, each noted under its name.
#define TAVRIC_RECORDING_PORT(calls)                                                                            \
    GenTL::GC_ERROR ReadPort(uint64_t a, void*, size_t*) override { return Note(calls, "ReadPort " + Hex(a)); } \
    GenTL::GC_ERROR WritePort(uint64_t a, const void*, size_t*) override {                                      \
        return Note(calls, "WritePort " + Hex(a));                                                              \
    }                                                                                                           \
    GenTL::GC_ERROR GetPortURL(char*, size_t*) override { return Note(calls, "GetPortURL"); }                   \
    GenTL::GC_ERROR GetPortInfo(GenTL::PORT_INFO_CMD c, GenTL::INFO_DATATYPE*, void*, size_t*) override {       \
        return Note(calls, "GetPortInfo " + std::to_string(c));                                                 \
    }                                                                                                           \
    GenTL::GC_ERROR RegisterEvent(GenTL::EVENT_TYPE e, GenTL::EVENT_HANDLE*) override {                         \
        return Note(calls, "RegisterEvent " + std::to_string(e));                                               \
    }                                                                                                           \
    GenTL::GC_ERROR UnregisterEvent(GenTL::EVENT_TYPE e) override {                                             \
        return Note(calls, "UnregisterEvent " + std::to_string(e));                                             \
    }                                                                                                           \
    GenTL::GC_ERROR GetNumPortURLs(uint32_t*) override { return Note(calls, "GetNumPortURLs"); }                \
    GenTL::GC_ERROR GetPortURLInfo(uint32_t i, GenTL::URL_INFO_CMD c, GenTL::INFO_DATATYPE*, void*, size_t*)    \
        override {                                                                                              \
        return Note(calls, "GetPortURLInfo " + std::to_string(i) + " " + std::to_string(c));                    \
    }                                                                                                           \
    GenTL::GC_ERROR ReadPortStacked(GenTL::PORT_REGISTER_STACK_ENTRY*, size_t*) override {                      \
        return Note(calls, "ReadPortStacked");                                                                  \
    }                                                                                                           \
    GenTL::GC_ERROR WritePortStacked(GenTL::PORT_REGISTER_STACK_ENTRY*, size_t*) override {                     \
        return Note(calls, "WritePortStacked");                                                                 \
    }

// Appends the line and gives the success code, so an override can record and answer in one return
// statement. The list has no lock: calls that reach modules sharing it must not overlap, and the
// test should read it once they are done.
inline GenTL::GC_ERROR Note(Calls& calls, std::string call) {
    calls.push_back(std::move(call));
    return 0;
}
// Lower-case hexadecimal without a prefix or leading zeros: 0x0A00 becomes "a00" and 0 becomes
// "0". Expected lines in a test must be written in the same form.
inline std::string Hex(uint64_t v) {
    char b[24];
    // A 64-bit value needs at most 16 digits and the terminating zero, so 24 bytes hold any input.
    // The cast makes the argument match %llx where uint64_t is a different type, such as unsigned
    // long.
    std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(v));
    return b;
}

// The two halves of this class behave differently: the port operations refuse and leave no entry
// in the list, while the event operations below them are noted.
class RecordingEvent final : public GenTL::IEvent, public GenTL::BaseModule {
public:
    explicit RecordingEvent(Calls& calls) : calls_(calls) {}

// A macro and not a function, because __LINE__ must expand where it is used: each operation then
// reports the line of its own body. The op argument has to be a string literal, since it is joined
// to the prefix at compile time.
#define TAVRIC_EVENT_REFUSE(op)                                                              \
    GenTL::RaiseError(GenTL::GC_ERR_NOT_IMPLEMENTED, "GenTL::RecordingEvent::" op, __LINE__, \
                      GenTL::ErrorCodeToName(GenTL::GC_ERR_NOT_IMPLEMENTED))
    GenTL::GC_ERROR ReadPort(uint64_t, void*, size_t*) override { return TAVRIC_EVENT_REFUSE("ReadPort"); }
    GenTL::GC_ERROR WritePort(uint64_t, const void*, size_t*) override { return TAVRIC_EVENT_REFUSE("WritePort"); }
    GenTL::GC_ERROR GetPortURL(char*, size_t*) override { return TAVRIC_EVENT_REFUSE("GetPortURL"); }
    GenTL::GC_ERROR GetPortInfo(GenTL::PORT_INFO_CMD, GenTL::INFO_DATATYPE*, void*, size_t*) override {
        return TAVRIC_EVENT_REFUSE("GetPortInfo");
    }
    GenTL::GC_ERROR RegisterEvent(GenTL::EVENT_TYPE, GenTL::EVENT_HANDLE*) override {
        return TAVRIC_EVENT_REFUSE("RegisterEvent");
    }
    GenTL::GC_ERROR UnregisterEvent(GenTL::EVENT_TYPE) override { return TAVRIC_EVENT_REFUSE("UnregisterEvent"); }
    GenTL::GC_ERROR GetNumPortURLs(uint32_t*) override { return TAVRIC_EVENT_REFUSE("GetNumPortURLs"); }
    GenTL::GC_ERROR GetPortURLInfo(uint32_t, GenTL::URL_INFO_CMD, GenTL::INFO_DATATYPE*, void*, size_t*) override {
        return TAVRIC_EVENT_REFUSE("GetPortURLInfo");
    }
    GenTL::GC_ERROR ReadPortStacked(GenTL::PORT_REGISTER_STACK_ENTRY*, size_t*) override {
        return TAVRIC_EVENT_REFUSE("ReadPortStacked");
    }
    GenTL::GC_ERROR WritePortStacked(GenTL::PORT_REGISTER_STACK_ENTRY*, size_t*) override {
        return TAVRIC_EVENT_REFUSE("WritePortStacked");
    }
#undef TAVRIC_EVENT_REFUSE

    // The time-out is noted in decimal, so an infinite wait (all 64 bits set) reads "GetData
    // 18446744073709551615". It returns at once whatever the time-out, and leaves the caller's
    // buffer and size as they were.
    GenTL::GC_ERROR GetData(void*, size_t*, uint64_t timeout) override {
        return Note(calls_, "GetData " + std::to_string(timeout));
    }
    // Notes the input size before the command: a size of 16 with command 2 gives "GetDataInfo 16
    // 2". The data pointer is not read, so a null one is fine here.
    GenTL::GC_ERROR GetDataInfo(const void*, size_t inSize, GenTL::EVENT_DATA_INFO_CMD c, GenTL::INFO_DATATYPE*, void*,
                                size_t*) override {
        return Note(calls_, "GetDataInfo " + std::to_string(inSize) + " " + std::to_string(c));
    }
    // Command 99 is outside the event's table.
    GenTL::GC_ERROR GetInfo(GenTL::EVENT_INFO_CMD c, GenTL::INFO_DATATYPE*, void*, size_t*) override {
        // Gives a test a way to make a noted operation fail with an error text. The return comes
        // before Note, so this command adds nothing to the list.
        if (c == 99) return GENTL_RAISE("GenTL::RecordingEvent::GetInfo", GenTL::GC_ERR_INVALID_INDEX, "bad command");
        return Note(calls_, "GetInfo " + std::to_string(c));
    }
    GenTL::GC_ERROR Flush() override { return Note(calls_, "Flush"); }
    GenTL::GC_ERROR Kill() override { return Note(calls_, "Kill"); }

private:
    // A reference, not a copy: the list must outlive the module, and the test sees each entry as
    // soon as the call returns.
    Calls& calls_;
};

class RecordingStream final : public GenTL::IDataStream, public GenTL::BaseModule {
public:
    explicit RecordingStream(Calls& calls) : calls_(calls) {}
    // Set by the test itself. StartAcquisition and StopAcquisition below only note their calls and
    // do not change it; Close is its one reader here.
    bool acquiring = false;

    // Expands to the ten port overrides, writing to this object's list. The macro calls Note and
    // Hex by their plain names, so both must be declared before this class.
    TAVRIC_RECORDING_PORT(calls_)

    GenTL::GC_ERROR Open(GenTL::IHALGvsp*) override { return Note(calls_, "Open"); }
    // Refuses while acquiring, as the stream engines do.
    GenTL::GC_ERROR Close() override {
        // Noted before the answer is chosen, so a refused close appears in the list too, and a
        // retry adds a second "Close".
        Note(calls_, "Close");
        return acquiring ? GenTL::StoreBareError(GenTL::GC_ERR_RESOURCE_IN_USE) : 0;
    }
    GenTL::GC_ERROR AnnounceBuffer(void*, size_t size, void*, GenTL::BUFFER_HANDLE*) override {
        return Note(calls_, "AnnounceBuffer " + std::to_string(size));
    }
    GenTL::GC_ERROR AllocAndAnnounceBuffer(size_t size, void*, GenTL::BUFFER_HANDLE*) override {
        return Note(calls_, "AllocAndAnnounceBuffer " + std::to_string(size));
    }
    // The handle is turned into text and never followed, so a test may pass any made-up pointer
    // value.
    GenTL::GC_ERROR QueueBuffer(GenTL::BUFFER_HANDLE h) override { return Note(calls_, "QueueBuffer " + Ptr(h)); }
    GenTL::GC_ERROR RevokeBuffer(GenTL::BUFFER_HANDLE h, void**, void**) override {
        return Note(calls_, "RevokeBuffer " + Ptr(h));
    }
    GenTL::GC_ERROR FlushQueue(GenTL::ACQ_QUEUE_TYPE op) override {
        return Note(calls_, "FlushQueue " + std::to_string(op));
    }
    GenTL::GC_ERROR GetInfo(GenTL::STREAM_INFO_CMD c, GenTL::INFO_DATATYPE*, void*, size_t*) override {
        return Note(calls_, "GetInfo " + std::to_string(c));
    }
    GenTL::GC_ERROR GetBufferID(uint32_t i, GenTL::BUFFER_HANDLE*) override {
        return Note(calls_, "GetBufferID " + std::to_string(i));
    }
    GenTL::GC_ERROR GetBufferInfo(GenTL::BUFFER_HANDLE h, GenTL::BUFFER_INFO_CMD c, GenTL::INFO_DATATYPE*, void*,
                                  size_t*) override {
        return Note(calls_, "GetBufferInfo " + Ptr(h) + " " + std::to_string(c));
    }
    // Flags first, then the number of frames, both in decimal: flags 0 with a count of 10 gives
    // "StartAcquisition 0 10".
    GenTL::GC_ERROR StartAcquisition(GenTL::ACQ_START_FLAGS f, uint64_t n) override {
        return Note(calls_, "StartAcquisition " + std::to_string(f) + " " + std::to_string(n));
    }
    GenTL::GC_ERROR StopAcquisition(GenTL::ACQ_STOP_FLAGS f) override {
        return Note(calls_, "StopAcquisition " + std::to_string(f));
    }
    GenTL::GC_ERROR GetBufferChunkData(GenTL::BUFFER_HANDLE, GenTL::SINGLE_CHUNK_DATA*, size_t*) override {
        return Note(calls_, "GetBufferChunkData");
    }
    GenTL::GC_ERROR GetParentDev(GenTL::DEV_HANDLE*) override { return Note(calls_, "GetParentDev"); }
    // Constant and not noted: it stays true after Close, and asking leaves no trace in the
    // expected sequence.
    bool IsOpen() override { return true; }
    GenTL::GC_ERROR WaitForNextLeader(uint64_t t) override {
        return Note(calls_, "WaitForNextLeader " + std::to_string(t));
    }
    GenTL::GC_ERROR ResetWaitForNextLeader() override { return Note(calls_, "ResetWaitForNextLeader"); }
    GenTL::GC_ERROR SetupResendRetryParams(uint64_t window, double rate, const char* serial, const char* firmware,
                                           int32_t width, int32_t height) override {
        // std::to_string writes a double with six decimals, so a rate of 0.5 reads "0.500000". The
        // serial and firmware texts are appended as C strings and must not be null.
        return Note(calls_, "SetupResendRetryParams " + std::to_string(window) + " " + std::to_string(rate) + " " +
                                serial + " " + firmware + " " + std::to_string(width) + " " + std::to_string(height));
    }

    // Handles are noted by address, which changes from run to run, so a test builds its expected
    // line with this same function. It is public and static because RecordingInterface uses it
    // too.
    static std::string Ptr(const void* p) { return Hex(reinterpret_cast<uintptr_t>(p)); }

private:
    Calls& calls_;
};

// Derives from the Device class itself, not from a bare interface, so whatever is not overridden
// here keeps Device's behaviour. Of the port operations only ReadPort is noted.
class RecordingDevice final : public GenTL::Device {
public:
    explicit RecordingDevice(Calls& calls) : calls_(calls) {}

    GenTL::GC_ERROR ReadPort(uint64_t a, void*, size_t*) override { return Note(calls_, "ReadPort " + Hex(a)); }
    // Does not call Device::Close, so a close through this override records the call and does none
    // of the base class's closing work.
    GenTL::GC_ERROR Close() override { return Note(calls_, "Close"); }
    GenTL::GC_ERROR GetInfo(GenTL::DEVICE_INFO_CMD c, GenTL::INFO_DATATYPE*, void*, size_t*) override {
        return Note(calls_, "GetInfo " + std::to_string(c));
    }
    GenTL::GC_ERROR GetPort(GenTL::PORT_HANDLE*) override { return Note(calls_, "GetPort"); }
    GenTL::GC_ERROR GetNumDataStreams(uint32_t*) override { return Note(calls_, "GetNumDataStreams"); }
    GenTL::GC_ERROR GetDataStreamID(uint32_t i, char*, size_t*) override {
        return Note(calls_, "GetDataStreamID " + std::to_string(i));
    }
    // The id goes into the line as it is, and must not be null because it is appended as a C
    // string.
    GenTL::GC_ERROR OpenDataStream(const char* id, GenTL::DS_HANDLE*) override {
        return Note(calls_, std::string("OpenDataStream ") + id);
    }
    GenTL::GC_ERROR GetParentIF(GenTL::IF_HANDLE*) override { return Note(calls_, "GetParentIF"); }
    // All four values are in decimal, unlike the hexadecimal addresses of ReadPort: a third
    // argument of 0xffffffff reads "4294967295".
    GenTL::GC_ERROR SendActionCommand(uint32_t d, uint32_t g, uint32_t m, uint64_t t) override {
        return Note(calls_, "SendActionCommand " + std::to_string(d) + " " + std::to_string(g) + " " +
                                std::to_string(m) + " " + std::to_string(t));
    }

private:
    Calls& calls_;
};

class RecordingInterface final : public GenTL::IInterface, public GenTL::BaseModule {
public:
    explicit RecordingInterface(Calls& calls) : calls_(calls) {}

    TAVRIC_RECORDING_PORT(calls_)

    GenTL::GC_ERROR Open() override { return Note(calls_, "Open"); }
    GenTL::GC_ERROR Close() override { return Note(calls_, "Close"); }
    // The changed flag is left alone, so a caller that reads it afterwards sees its own starting
    // value.
    GenTL::GC_ERROR UpdateDeviceList(GenTL::bool8_t*, uint64_t t) override {
        return Note(calls_, "UpdateDeviceList " + std::to_string(t));
    }
    GenTL::GC_ERROR GetInfo(GenTL::INTERFACE_INFO_CMD c, GenTL::INFO_DATATYPE*, void*, size_t*) override {
        return Note(calls_, "GetInfo " + std::to_string(c));
    }
    // A null out pointer is refused, as the interface module does.
    GenTL::GC_ERROR GetParentTL(GenTL::TL_HANDLE* p) override {
        // Checked before Note, so a refused call is missing from the list and only one with a
        // usable pointer appears as "GetParentTL".
        if (!p)
            return GENTL_RAISE("GenTL::RecordingInterface::GetParentTL", GenTL::GC_ERR_INVALID_PARAMETER,
                               "pParentTL==nullptr");
        return Note(calls_, "GetParentTL");
    }
    GenTL::GC_ERROR GetNumDevices(uint32_t*) override { return Note(calls_, "GetNumDevices"); }
    GenTL::GC_ERROR GetDeviceID(uint32_t i, char*, size_t*) override {
        return Note(calls_, "GetDeviceID " + std::to_string(i));
    }
    GenTL::GC_ERROR GetDeviceInfo(const char* id, GenTL::DEVICE_INFO_CMD c, GenTL::INFO_DATATYPE*, void*,
                                  size_t*) override {
        return Note(calls_, std::string("GetDeviceInfo ") + id + " " + std::to_string(c));
    }
    // Answers 0 without storing a device handle, so the caller's variable keeps what it held
    // before. The flags are noted by value: id "cam", flags 3 and a null parent give "OpenDevice
    // cam 3 0".
    GenTL::GC_ERROR OpenDevice(const char* id, const GenTL::DEVICE_ACCESS_FLAGS& f, GenTL::DEV_HANDLE*,
                               GenTL::IF_HANDLE parent) override {
        return Note(calls_,
                    std::string("OpenDevice ") + id + " " + std::to_string(f) + " " + RecordingStream::Ptr(parent));
    }
    // The values are in hexadecimal without padding, so the address 0x0A000001 is noted as
    // "a000001", seven digits and not eight.
    GenTL::GC_ERROR ForceIp(uint64_t mac, uint32_t ip, uint32_t subnet, uint32_t gateway) override {
        return Note(calls_, "ForceIp " + Hex(mac) + " " + Hex(ip) + " " + Hex(subnet) + " " + Hex(gateway));
    }
    // Nothing is remembered apart from the line: adding the same address twice gives two equal
    // entries, and GetUnicastDiscoveryDevices does not report it back.
    GenTL::GC_ERROR AddUnicastDiscoveryDevice(uint32_t ip) override {
        return Note(calls_, "AddUnicastDiscoveryDevice " + Hex(ip));
    }
    GenTL::GC_ERROR RemoveUnicastDiscoveryDevice(uint32_t ip) override {
        return Note(calls_, "RemoveUnicastDiscoveryDevice " + Hex(ip));
    }
    GenTL::GC_ERROR GetUnicastDiscoveryDevices(uint32_t*, uint32_t*) override {
        return Note(calls_, "GetUnicastDiscoveryDevices");
    }

private:
    Calls& calls_;
};

#undef TAVRIC_RECORDING_PORT

}  // namespace tavric::testing
