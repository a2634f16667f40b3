#pragma once
// The control device's dispatch routines: I/O controls by code (the table in
// dispatch.cpp), opens, cleanups and closes of handles, and the small handlers that
// live in the dispatcher itself.
//
// A handle owns what it registered (streams and GVCP channels record the handle's
// file object); its cleanup tears all of it down.
//
// Threads: requests at passive level on the caller's thread, any number at a time.

#include "driver/filter/filter_instance.h"
#include "driver/runtime/device.h"
#include "driver/runtime/ntstatus.h"

namespace lwf {

NTSTATUS DeviceIoControlDispatch(rt::DeviceObject* device, rt::Request* request);
NTSTATUS CreateCleanupCloseDispatch(rt::DeviceObject* device, rt::Request* request);

NTSTATUS SetGvcpRxEvent(rt::Request* request);
NTSTATUS SetStreamLeaderEvent(rt::Request* request);

GvcpChannel* FindGvcpChannelByFile(const rt::Request* request);
AssemblyStream* FindStreamByFile(const rt::Request* request);

}  // namespace lwf
