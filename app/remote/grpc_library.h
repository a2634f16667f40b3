#pragma once
// The gRPC library's lifetime: held for the whole process.
//
// The library shuts itself down when the last of its users (a server, a
// channel) goes, on that thread and without a deadline: it joins its executor
// threads, one of which may be polling for up to 10 s (as after a request over
// the size a server takes). Held once and never let go, the library outlives
// every server and channel, so a server's Stop or a client's close never waits
// on it; the system takes it back at exit.

namespace remote {

// Takes the process's hold on the library; later calls do nothing.
void KeepGrpcLibrary();

}  // namespace remote
