#pragma once
// System error numbers of file, device, adapter-list and wait operations. The producer's log texts
// quote them ("... Filter driver not detected. err: 2"), so they keep the numbering
// those texts have always used.

#include <cstdint>

namespace tavric::platform {

enum SystemError : uint32_t {
    kSysOk = 0,
    kSysInvalidFunction = 1,  // a request the device does not handle
    kSysFileNotFound = 2,     // no such device or file
    kSysAccessDenied = 5,
    kSysInvalidHandle = 6,
    kSysNotEnoughMemory = 8,
    kSysInvalidData = 13,
    kSysNotReady = 21,
    kSysBadLength = 24,
    kSysGenericFailure = 31,
    kSysNotSupported = 50,
    kSysInvalidParameter = 87,
    kSysBufferOverflow = 111,
    kSysInsufficientBuffer = 122,
    kSysNoData = 232,
    kSysWaitTimeout = 258,
    kSysNoMoreItems = 259,
    kSysAbandonedWait = 735,        // the completion queue was closed while waiting
    kSysOperationAborted = 995,     // a cancelled request
    kSysIoPending = 997,            // an overlapped request that completes later
    kSysNoAccess = 998,             // invalid access to memory
    kSysDeviceNotConnected = 1167,  // the driver behind a device is gone
    kSysNotFound = 1168,            // no such request to cancel
};

}  // namespace tavric::platform
