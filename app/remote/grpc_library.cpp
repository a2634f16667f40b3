/*
 * Initialises gRPC once per process, with no matching shutdown.
 */
#include "app/remote/grpc_library.h"

#include <grpc/grpc.h>

#include <mutex>

namespace remote {

void KeepGrpcLibrary() {
    static std::once_flag held;
    std::call_once(held, [] { grpc_init(); });
}

}  // namespace remote
