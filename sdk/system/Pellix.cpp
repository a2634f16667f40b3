// The SDK's entry points.
#include <Pellix/Pellix.h>

#include <GCBase/GCException.h>

#include <mutex>
#include <new>

#include "platform/memory_status.h"
#include "sdk/foundation/GenTLError.h"
#include "sdk/foundation/ProducerApi.h"
#include "sdk/system/AvailableMemory.h"
#include "sdk/system/System.h"

namespace Pellix {
namespace {

constexpr const char* kFile = "Pellix";
constexpr const char* kOpen = "Pellix::OpenSystem";

std::mutex g_memoryMutex;
AvailableMemorySource g_memorySource;  // guarded by g_memoryMutex; empty: the host's

}  // namespace

// The swap leaves the previous source in the parameter, so the return value is what the caller
// passes back in later to restore it. An empty source puts the host's own figure back in use.
AvailableMemorySource SetAvailableMemorySource(AvailableMemorySource source) {
    std::lock_guard<std::mutex> lock(g_memoryMutex);
    std::swap(g_memorySource, source);
    return source;
}

uint64_t AvailablePhysicalMemoryBytes() {
    // The source is copied under the lock and called after it is released, so a slow source blocks
    // nobody and one that calls SetAvailableMemorySource does not deadlock.
    AvailableMemorySource source;
    {
        std::lock_guard<std::mutex> lock(g_memoryMutex);
        source = g_memorySource;
    }
    const std::optional<uint64_t> bytes = source ? source() : tavric::platform::AvailablePhysicalMemory();
    // An unknown amount becomes 0, which CalculateMaximumNumberOfBuffers reports as insufficient
    // memory.
    return bytes.value_or(0);
}

ISystem* OpenSystem() {
    const GenTL::GC_ERROR rc = Producer().GCInitLib();
    // This call did not initialise the library, so this path throws without GCCloseLib; closing
    // here would end the use of whoever did.
    if (rc == GenTL::GC_ERR_RESOURCE_IN_USE) {
        const std::string text = LastErrorText();
        throw GenICam::RuntimeException(("RuntimeException (GenTL::GC_ERR_RESOURCE_IN_USE): Library already "
                                         "initialized (must initialize only once) (Pellix, Pellix::OpenSystem; "
                                         "GenTL::GCInitLib); " +
                                         text)
                                            .c_str(),
                                        kFile, __LINE__);
    }
    if (rc != GenTL::GC_ERR_SUCCESS)
        ThrowGenTLError(rc, "Unable to initialize library", kFile, kOpen, "GCInitLib", __LINE__);

    // The nothrow form gives a null to test, so that the library can be closed again before the
    // exception leaves.
    TLSystem* wrapper = new (std::nothrow) TLSystem();
    if (!wrapper) {
        (void)Producer().GCCloseLib();
        ThrowOwnCheck(ExceptionClass::BadAlloc, "Library failed to allocate resources", kFile, kOpen, __LINE__);
    }
    const GenTL::GC_ERROR opened = wrapper->TLOpen();
    if (opened != GenTL::GC_ERR_SUCCESS) {
        // The text first: closing the library discards the stored error. Closing it
        // lets a later OpenSystem start afresh.
        const std::string text = LastErrorText();
        delete wrapper;
        (void)Producer().GCCloseLib();
        ThrowGenTLErrorWithText(opened, text, "Unable to open system", kFile, kOpen, "TLOpen", __LINE__);
    }
    try {
        // A throwing System constructor has already closed and deleted the wrapper. Only
        // GCCloseLib remains to be undone here, and deleting the wrapper again would be a double
        // delete.
        return new System(wrapper);  // closes what it opened when it throws
    } catch (...) {
        (void)Producer().GCCloseLib();
        throw;
    }
}

void CloseSystem(ISystem* system) {
    // The cast yields null both for a null pointer and for an ISystem that is not a System, so
    // both get the same error.
    auto* own = dynamic_cast<System*>(system);
    if (!own) ThrowOwnCheck(ExceptionClass::InvalidArgument, "System is null", kFile, "Pellix::CloseSystem", __LINE__);
    // The destructor still calls into the producer to close interfaces and the system handle, so
    // it must run before GCCloseLib. The object is gone even when GCCloseLib then fails, so the
    // caller must not pass the pointer again.
    delete own;
    const GenTL::GC_ERROR rc = Producer().GCCloseLib();
    if (rc != GenTL::GC_ERR_SUCCESS)
        ThrowGenTLError(rc, "Unable to close library", kFile, "Pellix::CloseSystem", "GCCloseLib", __LINE__);
}

uint64_t CalculateMaximumNumberOfBuffers(uint64_t payloadSize) {
    if (payloadSize == 0)
        throw GenICam::RuntimeException("Cannot calculate maximum number of buffers with a packet size of 0", kFile,
                                        __LINE__);
    const uint64_t memory = AvailablePhysicalMemoryBytes();
    // Four fifths of the available memory, divided by the payload and rounded down. With 1000000
    // bytes and a payload of 1500: 4000000 / 5 = 800000, and 800000 / 1500 gives 533 buffers.
    const uint64_t count = memory * 4 / 5 / payloadSize;
    if (count == 0)
        throw GenICam::BadAllocException(
            "Insufficient memory found while calculating maximum number of buffers (maximum number of buffers is 0)",
            kFile, __LINE__);
    return count;
}

GenICam::gcstring GetVersion() { return GenICam::gcstring("1.0.65.17"); }

}  // namespace Pellix
