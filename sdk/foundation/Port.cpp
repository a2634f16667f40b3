/*
 * Forwards GenApi register access to the wrapped module's port calls and turns any return code but
 * success into an exception. The module pointer must be set before the first Read or Write.
 */
#include "sdk/foundation/Port.h"

#include "sdk/foundation/GenTLError.h"

namespace Pellix {

namespace {
constexpr const char* kFile = "Port";
}

Port::~Port() = default;

GenApi::EAccessMode Port::GetAccessMode() const { return GenApi::RW; }

void Port::Read(void* buffer, int64_t address, int64_t length) {
    // The producer takes the length by address, so a local copy is passed and the caller's value
    // stays unchanged.
    size_t size = static_cast<size_t>(length);
    const GenTL::GC_ERROR rc = module->GCReadPort(static_cast<uint64_t>(address), buffer, &size);
    if (rc != GenTL::GC_ERR_SUCCESS)
        ThrowGenTLErrorPrefixed(rc, "Unable to read port: ", kFile, "Pellix::Port::Read", "GCReadPort", __LINE__);
}

void Port::Write(const void* buffer, int64_t address, int64_t length) {
    size_t size = static_cast<size_t>(length);
    const GenTL::GC_ERROR rc = module->GCWritePort(static_cast<uint64_t>(address), buffer, &size);
    if (rc != GenTL::GC_ERR_SUCCESS)
        ThrowGenTLErrorPrefixed(rc, "Unable to write port: ", kFile, "Pellix::Port::Write", "GCWritePort", __LINE__);
}

}  // namespace Pellix
