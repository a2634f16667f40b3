#pragma once
// The one place where a device's stream and message-channel modules are made.
// Opening a device asks for each slot by the class that fills it
// ("GenTL::DataStreamGevUDP", ..., "GenTL::MessageChannelGev"); the library that
// builds a class registers its maker under that name, and tests register fakes.
// A class without a maker gets a placeholder that answers as a module that is not
// open: a stream refuses every operation with -1006 "DataStream is not open", a
// message channel with -1006 "GEV message channel is not open".
//
// A maker may throw (an allocation failure, at least); the device maps what it
// throws to a code.
//
// Threads: any thread; the table has its own lock, not held while a maker runs.
// Ownership: the caller owns what Make* returns (deleted through the module's
// virtual destructor).

#include <cstdint>
#include <functional>
#include <string>

#include "gentl/api/gentl.h"
#include "gentl/modules/idata_stream.h"
#include "gentl/modules/imessage_channel.h"

namespace GenTL {

class IHALGev;
class DeviceHandle;

// The class names of the device's slots.
namespace ModuleClass {
inline constexpr const char* kStreamUdp = "GenTL::DataStreamGevUDP";
inline constexpr const char* kStreamTcp = "GenTL::DataStreamGevTCP";
inline constexpr const char* kStreamRdma = "GenTL::DataStreamGevRDMA";
inline constexpr const char* kStreamUdpEvs = "GenTL::DataStreamGevUDPEvs";
inline constexpr const char* kStreamLwf = "GenTL::DataStreamGevLwf";
inline constexpr const char* kStreamTcpLwf = "GenTL::DataStreamGevTCPLwf";
inline constexpr const char* kStreamEvsLwf = "GenTL::DataStreamGevEvsLwf";
inline constexpr const char* kStreamMultipartLwf = "GenTL::DataStreamGevMultipartLwf";
inline constexpr const char* kMessageChannel = "GenTL::MessageChannelGev";
}  // namespace ModuleClass

// What every stream and message-channel class is built with.
struct ModuleArgs {
    IHALGev* hal = nullptr;
    DeviceHandle* device = nullptr;
    DEV_HANDLE parentDevice = nullptr;  // the device's own handle (streams only)
    uint32_t index = 0;
    uint32_t accessFlag = 0;
};

using StreamMaker = std::function<IDataStream*(const ModuleArgs&)>;
using MessageChannelMaker = std::function<IMessageChannel*(const ModuleArgs&)>;

// Installs the maker of a class (an empty one restores the placeholder) and returns
// the one installed before.
StreamMaker RegisterStreamClass(const std::string& className, StreamMaker maker);
MessageChannelMaker RegisterMessageChannelClass(const std::string& className, MessageChannelMaker maker);

// Makes the module of a class; may throw what its maker throws.
IDataStream* MakeStream(const std::string& className, const ModuleArgs& args);
IMessageChannel* MakeMessageChannel(const std::string& className, const ModuleArgs& args);

}  // namespace GenTL
