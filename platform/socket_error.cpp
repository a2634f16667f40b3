/*
 * Translates errno values into the socket error numbers used across the platform code, and those
 * numbers into Winsock-style names for messages. The first step loses detail, since several errno
 * values share one number, so a caller that needs the system's own value must keep it separately.
 * Both functions are plain switches without state and may be called from any thread.
 */
#include "platform/socket_error.h"

#include <cerrno>

namespace tavric::platform {

int SocketErrorFromErrno(int e) {
    switch (e) {
        case 0:
            return kSocketOk;
        case EINTR:
            return kSocketInterrupted;
        case EBADF:
            return kSocketBadDescriptor;
        // A permission refused and a privilege lacking look the same to callers.
        case EACCES:
        case EPERM:
            return kSocketAccessDenied;
        case EFAULT:
            return kSocketFault;
        case EINVAL:
            return kSocketInvalidArgument;
        // EMFILE is the limit of the process, ENFILE that of the whole system.
        case EMFILE:
        case ENFILE:
            return kSocketTooManyOpen;
        // EWOULDBLOCK has the same value on Linux, so a case of its own would not compile. A
        // receive that finds nothing on a non-blocking socket therefore also reads as a time-out.
        case EAGAIN:
            return kSocketTimedOut;  // == EWOULDBLOCK; time-out of SO_RCVTIMEO
        case ETIMEDOUT:
            return kSocketTimedOut;
        case ENOTSOCK:
            return kSocketNotASocket;
        case EMSGSIZE:
            return kSocketMessageTooLong;
        case EPROTONOSUPPORT:
            return kSocketProtocolNotSupported;
        // ENOTSUP has the same value on Linux and lands here too.
        case EOPNOTSUPP:
            return kSocketOperationNotSupported;
        case EAFNOSUPPORT:
            return kSocketFamilyNotSupported;
        case EADDRINUSE:
            return kSocketAddressInUse;
        case EADDRNOTAVAIL:
            return kSocketAddressNotAvailable;
        case ENETDOWN:
            return kSocketNetworkDown;
        case ENETUNREACH:
            return kSocketNetworkUnreachable;
        case ECONNRESET:
            return kSocketConnectionReset;
        case ENOBUFS:
        case ENOMEM:
            return kSocketNoBuffers;
        case ENOTCONN:
            return kSocketNotConnected;
        // EPIPE is what a send gives once the sending side has been shut down.
        case EPIPE:
        case ESHUTDOWN:
            return kSocketShutDown;
        case ECONNREFUSED:
            return kSocketConnectionRefused;
        case EHOSTUNREACH:
            return kSocketHostUnreachable;
        default:
            // Keeps an errno without a case recognisable: EPROTO, 71 on Linux, gives 20071, and
            // subtracting 20000 gives it back.
            return 20000 + e;
    }
}

// Returns string literals, so the result stays valid and must not be freed.
const char* SocketErrorName(int n) {
    switch (n) {
        case kSocketOk:
            return "NO_ERROR";
        case kSocketInterrupted:
            return "WSAEINTR";
        case kSocketBadDescriptor:
            return "WSAEBADF";
        case kSocketAccessDenied:
            return "WSAEACCES";
        case kSocketFault:
            return "WSAEFAULT";
        case kSocketInvalidArgument:
            return "WSAEINVAL";
        case kSocketTooManyOpen:
            return "WSAEMFILE";
        // SocketErrorFromErrno has no case that gives this number, as it turns EAGAIN into
        // kSocketTimedOut.
        case kSocketWouldBlock:
            return "WSAEWOULDBLOCK";
        case kSocketNotASocket:
            return "WSAENOTSOCK";
        case kSocketMessageTooLong:
            return "WSAEMSGSIZE";
        case kSocketProtocolNotSupported:
            return "WSAEPROTONOSUPPORT";
        case kSocketOperationNotSupported:
            return "WSAEOPNOTSUPP";
        case kSocketFamilyNotSupported:
            return "WSAEAFNOSUPPORT";
        case kSocketAddressInUse:
            return "WSAEADDRINUSE";
        case kSocketAddressNotAvailable:
            return "WSAEADDRNOTAVAIL";
        case kSocketNetworkDown:
            return "WSAENETDOWN";
        case kSocketNetworkUnreachable:
            return "WSAENETUNREACH";
        case kSocketConnectionReset:
            return "WSAECONNRESET";
        case kSocketNoBuffers:
            return "WSAENOBUFS";
        case kSocketNotConnected:
            return "WSAENOTCONN";
        case kSocketShutDown:
            return "WSAESHUTDOWN";
        case kSocketTimedOut:
            return "WSAETIMEDOUT";
        case kSocketConnectionRefused:
            return "WSAECONNREFUSED";
        case kSocketHostUnreachable:
            return "WSAEHOSTUNREACH";
        case kSocketNotInitialised:
            return "WSANOTINITIALISED";
        default:
            // Empty rather than null, so callers can print the result without a check.
            return "";
    }
}

}  // namespace tavric::platform
