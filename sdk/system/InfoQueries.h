#pragma once
// The typed information queries of the system's listings: one producer call each,
// IFGetDeviceInfo for a device an interface lists, IFGetInfo for the interface
// itself. The result starts at 0 and the buffer size is the result's width; the
// answer's type and the size written back are not looked at, so a narrower answer
// fills the low bytes and one of other signedness is taken bit for bit.
//
// Instances: device form uint32_t, uint64_t, bool; interface form uint64_t only
// (callers narrow addresses themselves).
// Failures: own checks "Interface is null" (first) and "pDevId is null"; a failed
// call through the GenTL error translation, "Unable to get device information" or
// "Unable to get interface information". Source "System", function
// "`anonymous-namespace'::GetInfo". Threads: no state, no lock.

#include <cstdint>
#include <type_traits>

#include "sdk/foundation/GenTLError.h"
#include "sdk/foundation/TLInterface.h"

namespace Pellix {

namespace info_queries {
inline constexpr const char* kFile = "System";
inline constexpr const char* kFunction = PELLIX_ANONYMOUS_FUNCTION("GetInfo");
}  // namespace info_queries

template <class T>
T GetInfo(TLInterface* iface, const char* pDevId, int32_t command) {
    static_assert(std::is_same_v<T, uint32_t> || std::is_same_v<T, uint64_t> || std::is_same_v<T, bool>,
                  "device information comes as uint32_t, uint64_t or bool");
    using namespace info_queries;
    if (!iface) ThrowOwnCheck(ExceptionClass::InvalidArgument, "Interface is null", kFile, kFunction, __LINE__);
    if (!pDevId) ThrowOwnCheck(ExceptionClass::InvalidArgument, "pDevId is null", kFile, kFunction, __LINE__);
    T value{};
    GenTL::INFO_DATATYPE type = 0;
    size_t size = sizeof value;
    const GenTL::GC_ERROR rc = iface->IFGetDeviceInfo(pDevId, command, &type, &value, &size);
    if (rc != GenTL::GC_ERR_SUCCESS)
        ThrowGenTLError(rc, "Unable to get device information", kFile, kFunction, "IFGetDeviceInfo", __LINE__);
    return value;
}

template <class T>
T GetInfo(TLInterface* iface, int32_t command) {
    static_assert(std::is_same_v<T, uint64_t>, "interface information comes as uint64_t");
    using namespace info_queries;
    if (!iface) ThrowOwnCheck(ExceptionClass::InvalidArgument, "Interface is null", kFile, kFunction, __LINE__);
    T value{};
    GenTL::INFO_DATATYPE type = 0;
    size_t size = sizeof value;
    const GenTL::GC_ERROR rc = iface->IFGetInfo(command, &type, &value, &size);
    if (rc != GenTL::GC_ERR_SUCCESS)
        ThrowGenTLError(rc, "Unable to get interface information", kFile, kFunction, "IFGetInfo", __LINE__);
    return value;
}

}  // namespace Pellix
