#pragma once
// Socket error numbers. The producer's texts and logs quote the Windows Sockets
// numbers (10060 for a receive time-out, ...), so every POSIX errno of a socket call
// is turned into that numbering here, in one place.

namespace tavric::platform {

enum SocketError : int {
    kSocketOk = 0,
    kSocketInterrupted = 10004,      // WSAEINTR
    kSocketBadDescriptor = 10009,    // WSAEBADF
    kSocketAccessDenied = 10013,     // WSAEACCES
    kSocketFault = 10014,            // WSAEFAULT
    kSocketInvalidArgument = 10022,  // WSAEINVAL
    kSocketTooManyOpen = 10024,      // WSAEMFILE
    kSocketWouldBlock = 10035,       // WSAEWOULDBLOCK
    kSocketNotASocket = 10038,       // WSAENOTSOCK
    kSocketMessageTooLong = 10040,   // WSAEMSGSIZE
    kSocketProtocolNotSupported = 10043,
    kSocketOperationNotSupported = 10045,
    kSocketFamilyNotSupported = 10047,
    kSocketAddressInUse = 10048,         // WSAEADDRINUSE
    kSocketAddressNotAvailable = 10049,  // WSAEADDRNOTAVAIL
    kSocketNetworkDown = 10050,
    kSocketNetworkUnreachable = 10051,  // WSAENETUNREACH
    kSocketConnectionReset = 10054,
    kSocketNoBuffers = 10055,  // WSAENOBUFS
    kSocketNotConnected = 10057,
    kSocketShutDown = 10058,
    kSocketTimedOut = 10060,  // WSAETIMEDOUT
    kSocketConnectionRefused = 10061,
    kSocketHostUnreachable = 10065,
    kSocketNotInitialised = 10093,  // WSANOTINITIALISED
};

// The socket error number for a POSIX errno of a socket call. A receive time-out
// (EAGAIN/EWOULDBLOCK on a socket with SO_RCVTIMEO) is kSocketTimedOut. An errno
// without a counterpart comes back as 20000 + errno, so it stays recognisable in
// logs and never collides with a real socket error number.
int SocketErrorFromErrno(int posixErrno);

// "WSAETIMEDOUT" style name of a socket error number ("" when unknown).
const char* SocketErrorName(int socketError);

}  // namespace tavric::platform
