#pragma once
// The log bus: independent instances that exchange log texts as UDP datagrams on
// 127.0.0.1. One text per datagram, its bytes exactly, no terminator.
//
// Threads: every operation may be called from any thread. Each receiver port has its
// own receive thread; each instance has one filter thread (runs IFilterFn callbacks)
// and one log thread (runs ILogFn callbacks). IFilterOutFn callbacks run on the
// sending thread under the instance's sender lock, so they must not call operations
// of the same instance.
//
// Errors: every failing operation throws std::logic_error with a fixed text (see
// logbus/src/bus_error_texts.h); the instance stays usable.
//
// Bounds: received texts wait in two queues of bounded length on their way to the
// log callbacks (a few thousand texts each). A flood into slow callbacks drops the
// oldest waiting texts; once it is over the log callbacks get one record of module
// "TavricLog" at level 300 saying how many were dropped.
//
// Ownership: callbacks belong to the caller, stay valid until unregistered or until
// the instance is destroyed, and are never deleted by the bus. An instance is created
// by TavricLog::Init and destroyed only by TavricLog::Deinit.

#include "tavriclog/tavric_log_export.h"

// The slot order of every interface below is fixed: callers in other libraries rely
// on it. None has a virtual destructor.

class IFilterOutFn {
public:
    // false drops the text before it is sent.
    virtual bool FilterOut(const char* text) = 0;
};

class IFilterFn {
public:
    // false drops a received text.
    virtual bool Filter(const char* text) = 0;
};

class ILogFn {
public:
    // Receives every received, non-empty text that passed the filters.
    virtual void Log(const char* text) = 0;
};

class ITavricLog {
public:
    // Binds a UDP socket to 127.0.0.1:port to send from.
    virtual void AddSender(unsigned short port) = 0;
    virtual void RemoveSender(unsigned short port) = 0;
    // Appends a destination port; destinations cannot be removed.
    virtual void AddDestination(unsigned short port) = 0;
    // Runs the filter-out callbacks, then sends text from every sender to every
    // destination. Send failures are ignored.
    virtual void Send(const char* text) = 0;
    // Ids of filter-out callbacks count from 549.
    virtual int RegisterFilterOutFn(IFilterOutFn* fn) = 0;
    virtual void UnregisterFilterOutFn(int id) = 0;
    // Binds a UDP socket to 127.0.0.1:port and starts its receive thread.
    virtual void AddReceiver(unsigned short port) = 0;
    // Stops and joins the receive thread of port and closes its socket.
    virtual void RemoveReceiver(unsigned short port) = 0;
    // Ids of filter callbacks count from 37.
    virtual int RegisterFilterFn(IFilterFn* fn) = 0;
    virtual void UnregisterFilterFn(int id) = 0;
    // Ids of log callbacks count from 293.
    virtual int RegisterLogFn(ILogFn* fn) = 0;
    virtual void UnregisterLogFn(int id) = 0;
};

namespace TavricLog {

// Creates a new, independent instance with its filter and log threads running.
// Throws std::bad_alloc or std::system_error when that fails.
TAVRICLOG_API ITavricLog* Init();

// Destroys an instance made by Init: stops the receive threads still present, closes
// every socket, delivers the texts already queued to the log callbacks and joins the
// filter and log threads. Delivery goes on for at most one second (a callback already
// running is not interrupted); what is left then is dropped and told in a last
// record as above. A null pointer or an object of another type is ignored.
// Must not be called from a callback or receive thread of the same instance.
TAVRICLOG_API void Deinit(ITavricLog* bus);

}  // namespace TavricLog
