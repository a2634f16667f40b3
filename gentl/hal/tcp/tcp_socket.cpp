/*
 * Connects to the camera's stream port and reads blocks of a known length from the byte stream.
 * The caller's position carries a partly read block from one GetNextResult call to the next, so a
 * time-out loses no bytes. OpenAndConnectSocket must succeed first, as it also sets the receive
 * time-out that bounds each wait.
 */
#include "gentl/hal/tcp/tcp_socket.h"

#include <cstring>
#include <string>

#include "gentl/api/raise.h"
#include "gentl/gvcp/hal_log.h"
#include "gentl/log/format_string.h"
#include "platform/socket_error.h"

namespace GenTL {
namespace {

namespace log = hal_log;
using tavric::platform::kSocketTimedOut;

// Decides whether a failed receive becomes GC_ERR_TIMEOUT, after which the block can be resumed,
// or GC_ERR_IO.
bool IsTimeout(int error) { return error == 11 || error == 138 || error == kSocketTimedOut; }

}  // namespace

TCPSocket::~TCPSocket() {
    firstBytes_ = nullptr;
    driverSlots_.clear();
}

GC_ERROR TCPSocket::OpenAndConnectSocket(const Ipv4Endpoint& device) {
    int error = socket_.Open();
    if (error == 0) error = socket_.Connect(device);
    if (error != 0) {
        log::ErrorWithCode("GenTL::TCPSocket::OpenAndConnectSocket Failed", error);
        return StoreError(GC_ERR_ABORT, "GenTL::TCPSocket::OpenAndConnectSocket Failed : " + std::to_string(error));
    }
    // Unlike the buffer size calls below, which only warn, a refused time-out ends the opening:
    // without it a receive could block without limit.
    if (const GC_ERROR rc = SetTimeout(kTcpReceiveTimeoutMs); rc) return rc;
    int current = 0;
    if (const int e = socket_.GetReceiveBufferSize(&current); e)
        log::WriteWithCode(log::Level::kWarning, "GenTL::TCPSocket::OpenAndConnectSocket Failed to retrieve SO_RCVBUF",
                           e);
    // The kernel caps the size at its limit; only a refused call is worth a warning.
    if (const int e = socket_.SetReceiveBufferSize(kTcpReceiveBufferBytes); e)
        log::WriteWithCode(log::Level::kWarning, "GenTL::TCPSocket::OpenAndConnectSocket Failed to set SO_RCVBUF", e);
    return GC_ERR_SUCCESS;
}

GC_ERROR TCPSocket::GetNextResult(void* block, int length, int* position, void* header, int headerSize,
                                  uint32_t /*timeoutMs*/) {
    // The header is copied out of the block's own first bytes, so it cannot be longer than the
    // block; a null header is accepted only with size 0.
    if (!block || !position || length < 0 || *position < 0 || headerSize < 0 || headerSize > length ||
        (headerSize > 0 && !header))
        return StoreBareError(GC_ERR_INVALID_PARAMETER);
    // Only a call that begins at 0 may signal. With length 100, a call that gets 60 bytes and then
    // times out signals once and leaves *position at 60; the next call reads the other 40 without
    // a second signal.
    const bool fromStart = *position == 0;
    bool signalled = false;
    auto* bytes = static_cast<uint8_t*>(block);
    while (*position < length) {
        size_t received = 0;
        const int error = socket_.Receive(bytes + *position, size_t(length - *position), &received);
        if (error == 0 && received > 0) {
            *position += int(received);
            if (fromStart && !signalled) {
                signalled = true;
                if (firstBytes_) firstBytes_();
            }
            continue;
        }
        const std::string total = std::to_string(length);
        const std::string read = std::to_string(*position);
        // At least one byte was asked for, so zero bytes without an error mean the end of the
        // connection.
        if (error == 0) {
            // The camera closed the connection: nothing more will come.
            log::Error("GenTL::TCPSocket::GetNextResult connection closed by the device");
            log::Error(FormatString("GenTL::TCPSocket::GetNextResult rcvBufferSize: [{0}], bytesRead: [{1}]",
                                    {total.c_str(), read.c_str()}));
            return StoreError(GC_ERR_IO, "GenTL::TCPSocket::GetNextResult connection closed by the device");
        }
        log::ErrorWithCode("GenTL::TCPSocket::GetNextResult recv Failed", error);
        log::Error(FormatString("GenTL::TCPSocket::GetNextResult rcvBufferSize: [{0}], bytesRead: [{1}]",
                                {total.c_str(), read.c_str()}));
        if (IsTimeout(error)) return StoreError(GC_ERR_TIMEOUT, "GenTL::TCPSocket::GetNextResult recv Failed: TIMEOUT");
        return StoreError(GC_ERR_IO, "GenTL::TCPSocket::GetNextResult recv Failed: " + std::to_string(error));
    }
    // Copied only once the whole block is there, so a time-out leaves header untouched.
    if (headerSize > 0) std::memcpy(header, bytes, size_t(headerSize));
    return GC_ERR_SUCCESS;
}

GC_ERROR TCPSocket::Close() {
    socket_.Close();
    return GC_ERR_SUCCESS;
}

GC_ERROR TCPSocket::SetTimeout(uint32_t timeoutMs) {
    if (const int error = socket_.SetReceiveTimeout(timeoutMs); error) {
        log::ErrorWithCode("GenTL::CommSocket::SetTimeout Failed", error);
        return StoreError(GC_ERR_ABORT, "GenTL::TCPSocket::SetTimeout Failed : " + std::to_string(error));
    }
    timeoutMs_ = timeoutMs;
    return GC_ERR_SUCCESS;
}

}  // namespace GenTL
