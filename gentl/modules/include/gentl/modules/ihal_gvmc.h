#pragma once
// GenTL::IHALGvmc: the transport half of a GigE Vision message channel. Start points
// the camera's message channel (MCDA, MCP) at a socket of its own, Receive hands the
// listener one datagram at a time with its sender, Send answers the sender from that
// socket (the acknowledges of EVENT and EVENTDATA), Stop turns the camera's channel off
// and closes the socket. The slot order of the virtual operations is part of the
// interface.
//
// The message channel makes its receiver through MakeGvmc when Open is given none; the
// library that builds the real receiver installs its maker (tests install fakes).
//
// Threads: Start and Stop on the thread that starts or stops listening, Receive and
//          Send only on the listener thread, never at the same time as Start or Stop.

#include <cstdint>
#include <functional>

#include "gentl/api/gc_error.h"
#include "platform/ipv4.h"

namespace GenTL {

class IHALGev;
class DeviceHandle;

class IHALGvmc {
public:
    virtual ~IHALGvmc() = default;
    // accessMode: the GenTL device access flag the device was opened with.
    virtual GC_ERROR Start(IHALGev* hal, DeviceHandle* device, bool multicast, int32_t accessMode) = 0;
    virtual GC_ERROR Stop(IHALGev* hal, DeviceHandle* device, int32_t accessMode) = 0;
    // 0 with one datagram copied and *length written (*from, when not null, the
    // sender); -1011 when nothing arrived within timeoutMs; another code otherwise.
    virtual GC_ERROR Receive(void* buffer, uint32_t capacity, uint32_t* length, uint32_t timeoutMs,
                             tavric::platform::Ipv4Endpoint* from) = 0;
    // 0 only when the whole datagram went out.
    virtual GC_ERROR Send(const void* data, uint32_t length, const tavric::platform::Ipv4Endpoint& to) = 0;
};

using GvmcMaker = std::function<IHALGvmc*()>;
// Installs the maker of the default receiver and returns the one installed before.
GvmcMaker RegisterGvmcMaker(GvmcMaker maker);
// A new receiver from the installed maker; null when none is installed.
IHALGvmc* MakeGvmc();

}  // namespace GenTL
