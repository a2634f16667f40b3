/*
 * Carries text commands and images between processes of one host as UDP datagrams on the loopback
 * address. The sending side goes from OpenSender and AddDestination to SendCommand or SendImage;
 * an image travels as a 12-byte header, an 8-byte pixel format and then its data in pieces, and
 * ReceiveImage expects that same order. Receives go through ReceiveDatagram, which works with
 * CloseListener and OpenListener through the listener slot, its mutex and the close counter. The
 * closing_ flag turns the errors of a deliberate close into empty results.
 */
#include <Pellix/ImageFactory.h>
#include <Pellix/PixelFormat.h>
#include <Pellix/Socket.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "platform/socket_error.h"
#include "sdk/foundation/GenTLError.h"
#include "sdk/image/ImageFactoryChecks.h"
#include "sdk/image/SocketBody.h"

namespace Pellix {

namespace {

using tavric::platform::Ipv4Endpoint;
using tavric::platform::UdpSocket;

constexpr const char* kFile = "Socket";
constexpr size_t kHeaderBytes = 12, kFormatBytes = 8, kDataChunk = 1024, kDataBuffer = 8192, kMessageBuffer = 4096;
constexpr uint32_t kLoopback = 0x7F000001;

[[noreturn]] void Fail(ExceptionClass cls, const std::string& text, const char* function, int line) {
    ThrowOwnCheck(cls, text, kFile, function, line);
}

// The system's error number of a failed call on `socket`.
int SystemCode(const UdpSocket& socket, int rc) {
    // An oversized message is told by the return code alone, before the socket is asked. The
    // fallback to EIO keeps the result non-zero, because SendOne and ReceiveDatagram use 0 for
    // success.
    if (rc == tavric::platform::kSocketMessageTooLong) return EMSGSIZE;
    if (!socket.IsOpen()) return ENOTSOCK;
    const int code = socket.LastSystemError();
    return code ? code : EIO;
}

void PutLE32(uint8_t* p, uint32_t v) {
    // Low byte first whatever the host's byte order: 640 is 0x280 and becomes 80 02 00 00.
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t GetLE32(const uint8_t* p) {
    // The casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit
    // a signed 32-bit int.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// One send; the system's error number, 0 when it went.
int SendOne(UdpSocket& socket, const void* data, size_t length, const Ipv4Endpoint& to, size_t* sent) {
    const int rc = socket.SendTo(data, length, to, sent);
    return rc == tavric::platform::kSocketOk ? 0 : SystemCode(socket, rc);
}

// One datagram from the listener: 0 or the system's error number. A close of the
// listener while the receive waited is an error too (a shut-down socket reads as
// an empty datagram).
int ReceiveDatagram(Socket_t& body, void* buffer, size_t size, size_t* length) {
    // The local shared_ptr keeps the socket alive during the receive, which runs without the
    // mutex; otherwise a blocked receive would keep CloseListener from taking the slot and waking
    // it.
    std::shared_ptr<UdpSocket> listener;
    uint64_t closes;
    {
        std::lock_guard<std::mutex> lock(body.listenerSlot);
        listener = body.listener;
        closes = body.closes;
    }
    *length = 0;
    if (!listener || !listener->IsOpen()) return ENOTSOCK;
    Ipv4Endpoint from;
    const int rc = listener->ReceiveFrom(buffer, size, length, &from);
    {
        std::lock_guard<std::mutex> lock(body.listenerSlot);
        // A changed counter means the listener was closed or replaced in the meantime, so the
        // result is dropped even when the receive reported success.
        if (body.closes != closes) return EINTR;
    }
    return rc == tavric::platform::kSocketOk ? 0 : SystemCode(*listener, rc);
}

}  // namespace

Socket::Socket() : body_(new Socket_t) {}

// ReceiveDatagram takes the slot mutex in the body again after it wakes, so receives on other
// threads have to return before the object is destroyed.
Socket::~Socket() {
    CloseSender();
    bool open;
    {
        std::lock_guard<std::mutex> lock(body_->listenerSlot);
        open = body_->listener != nullptr;
    }
    if (open) CloseListener();
    delete body_;
}

void Socket::OpenSender() {
    CloseSender();
    const int rc = body_->sender.Open();
    if (rc != tavric::platform::kSocketOk)
        Fail(ExceptionClass::Runtime,
             "Socket creation failed with error: " + std::to_string(SystemCode(body_->sender, rc)),
             "Pellix::Socket::OpenSender", __LINE__);
}

void Socket::CloseSender() {
    if (body_->sender.IsOpen()) body_->sender.Close();
}

void Socket::AddDestination(uint16_t port) {
    body_->destinations.push_back(Ipv4Endpoint::FromHostOrder(kLoopback, port));
}

void Socket::SendCommand(const char* message) {
    constexpr const char* kFunction = "Pellix::Socket::SendCommand";
    if (!message) Fail(ExceptionClass::InvalidArgument, "Message pointer is null.", kFunction, __LINE__);
    const size_t length = std::strlen(message);
    // The terminating zero is not sent. The first failure throws, so destinations after it in the
    // list get nothing.
    for (const Ipv4Endpoint& to : body_->destinations) {
        size_t sent = 0;
        if (const int code = SendOne(body_->sender, message, length, to, &sent))
            Fail(ExceptionClass::Runtime, "Send failed with error: " + std::to_string(code), kFunction, __LINE__);
    }
}

void Socket::SendImage(IImage* image) {
    constexpr const char* kFunction = "Pellix::Socket::SendImage";
    if (!image) Fail(ExceptionClass::InvalidArgument, "Image is null", kFunction, __LINE__);
    const uint64_t available = image->GetBufferSize();
    const uint64_t width = image->GetWidth(), height = image->GetHeight();
    const uint8_t* data = image->GetData();
    const uint64_t pixelFormat = image->GetPixelFormat();
    // What the receiver can rebuild: the image's own bytes, not a larger buffer's.
    const std::optional<uint64_t> bytes = ExpectedImageLength(width, height, pixelFormat);
    // The count must fit a signed 32-bit integer because ReceiveImage reads it as one, and the
    // buffer must hold that many bytes since the loop below reads up to them.
    if (!bytes || *bytes > uint64_t(std::numeric_limits<int32_t>::max()) || available < *bytes ||
        width > std::numeric_limits<uint32_t>::max() || height > std::numeric_limits<uint32_t>::max())
        Fail(ExceptionClass::InvalidArgument, "Image data does not fit the image header", kFunction, __LINE__);
    uint8_t header[kHeaderBytes], format[kFormatBytes];
    PutLE32(header, uint32_t(width));
    PutLE32(header + 4, uint32_t(height));
    PutLE32(header + 8, uint32_t(*bytes));
    // Two 32-bit halves, low one first, carry the 64-bit format; ReceiveImage joins them in the
    // same order.
    PutLE32(format, uint32_t(pixelFormat));
    PutLE32(format + 4, uint32_t(pixelFormat >> 32));
    // One destination gets its whole image before the next one starts, so a failure partway leaves
    // later destinations without anything.
    for (const Ipv4Endpoint& to : body_->destinations) {
        size_t sent = 0;
        if (const int code = SendOne(body_->sender, header, sizeof header, to, &sent))
            Fail(ExceptionClass::Runtime, "Failed to send metadata: " + std::to_string(code), kFunction, __LINE__);
        if (const int code = SendOne(body_->sender, format, sizeof format, to, &sent))
            Fail(ExceptionClass::Runtime, "Failed to send pixel format data: " + std::to_string(code), kFunction,
                 __LINE__);
        for (uint64_t offset = 0; offset < *bytes;) {
            // 2500 bytes go out as 1024, 1024 and 452.
            const size_t chunk = size_t(std::min<uint64_t>(*bytes - offset, kDataChunk));
            if (const int code = SendOne(body_->sender, data + offset, chunk, to, &sent))
                Fail(ExceptionClass::Runtime, "Send failed: " + std::to_string(code), kFunction, __LINE__);
            offset += sent;
        }
    }
}

void Socket::OpenListener(uint16_t port) {
    constexpr const char* kFunction = "Pellix::Socket::OpenListener";
    auto listener = std::make_shared<UdpSocket>();
    // A listener already open is closed first, without touching the closing flag.
    std::shared_ptr<UdpSocket> old;
    {
        std::lock_guard<std::mutex> lock(body_->listenerSlot);
        // Swapping and counting under one lock lets a receive on the old socket notice the change
        // and return EINTR. The new socket is in the slot before it is open; until then
        // ReceiveDatagram answers ENOTSOCK.
        old = std::exchange(body_->listener, listener);
        if (old) ++body_->closes;
    }
    if (old) old->Shutdown();
    // Gives up this reference before the bind, so that the old socket can go first unless a
    // receive still holds it.
    old.reset();
    int rc = listener->Open();
    if (rc != tavric::platform::kSocketOk)
        Fail(ExceptionClass::Runtime, "Socket creation failed with error: " + std::to_string(SystemCode(*listener, rc)),
             kFunction, __LINE__);
    // Every peer is a process of this host: the loopback address only.
    rc = listener->Bind(Ipv4Endpoint::FromHostOrder(kLoopback, port));
    if (rc != tavric::platform::kSocketOk)
        Fail(ExceptionClass::Runtime, "Can't bind socket! " + std::to_string(SystemCode(*listener, rc)), kFunction,
             __LINE__);
}

void Socket::CloseListener() {
    // Set before the shutdown, so that a receive woken by it sees the flag and returns an empty
    // result instead of throwing.
    closing_.store(true);
    std::shared_ptr<UdpSocket> old;
    {
        std::lock_guard<std::mutex> lock(body_->listenerSlot);
        old = std::move(body_->listener);
        body_->listener.reset();
        if (old) ++body_->closes;
    }
    // Wakes a receive blocked on it; the socket closes when that receive lets go.
    if (old) old->Shutdown();
}

GenICam::gcstring Socket::ReceiveMessage() {
    char buffer[kMessageBuffer] = {};
    size_t length = 0;
    if (const int code = ReceiveDatagram(*body_, buffer, sizeof buffer, &length)) {
        if (closing_.load()) return GenICam::gcstring();
        Fail(ExceptionClass::Runtime, "Error receiving from client: " + std::to_string(code),
             "Pellix::Socket::ReceiveMessage", __LINE__);
    }
    // The length bounds the copy, as a full 4096-byte datagram leaves no terminator in the buffer;
    // c_str() then ends the text at its first zero byte.
    return GenICam::gcstring(std::string(buffer, length).c_str());
}

// Null stands for a deliberate close, a short or inconsistent datagram or incomplete data; other
// socket errors while the header or the data arrives throw. The image returned is for the caller
// to free with ImageFactory::Destroy, as ReceiveImages does on failure.
IImage* Socket::ReceiveImage() {
    constexpr const char* kFunction = "Pellix::Socket::ReceiveImage";
    uint8_t header[kHeaderBytes];
    size_t length = 0;
    if (const int code = ReceiveDatagram(*body_, header, sizeof header, &length)) {
        if (closing_.load()) return nullptr;
        Fail(ExceptionClass::Runtime, "Error receiving from client: " + std::to_string(code), kFunction, __LINE__);
    }
    if (length < kHeaderBytes) {
        std::printf("Incomplete metadata received: expected %zu bytes, got %zu\n", kHeaderBytes, length);
        std::fflush(stdout);
        return nullptr;
    }
    const uint32_t width = GetLE32(header), height = GetLE32(header + 4);
    const auto byteCount = int32_t(GetLE32(header + 8));
    uint8_t format[kFormatBytes];
    // An error here ends the image with null and does not throw, unlike one on the header or the
    // data.
    if (ReceiveDatagram(*body_, format, sizeof format, &length) || length == 0) return nullptr;
    if (length < kFormatBytes) {
        std::printf("Incomplete pixel format received: expected %zu bytes, got %zu\n", kFormatBytes, length);
        std::fflush(stdout);
        return nullptr;
    }
    const uint64_t pixelFormat = uint64_t(GetLE32(format)) | uint64_t(GetLE32(format + 4)) << 32;
    // The count comes from any process of the host: it must be the image's own.
    const std::optional<uint64_t> expected = ExpectedImageLength(width, height, pixelFormat);
    // 640 x 480 at 8 bits has to come with 307200; a count above the signed range turns negative
    // and is refused.
    if (byteCount < 0 || !expected || *expected != uint64_t(byteCount)) {
        std::printf("Incomplete metadata received: byte count %d does not match %u x %u %s\n", byteCount, width, height,
                    GetPixelFormatName(uint32_t(pixelFormat)));
        std::fflush(stdout);
        return nullptr;
    }
    const auto total = size_t(byteCount);
    std::vector<uint8_t> data;
    std::vector<uint8_t> chunk(kDataBuffer);
    while (data.size() < total) {
        if (const int code = ReceiveDatagram(*body_, chunk.data(), chunk.size(), &length)) {
            if (closing_.load()) break;
            Fail(ExceptionClass::Runtime, "Receive failed: " + std::to_string(code), kFunction, __LINE__);
        }
        if (length == 0) {
            std::printf("Connection closed by client\n");
            std::fflush(stdout);
            break;
        }
        // Surplus bytes are dropped: with 2048 of 2500 bytes stored, a 1024-byte datagram adds
        // 452.
        const size_t take = std::min(length, total - data.size());
        // Grown with what arrives, never by the claim at once.
        try {
            data.insert(data.end(), chunk.begin(), chunk.begin() + long(take));
        } catch (const std::bad_alloc&) {
            Fail(ExceptionClass::Runtime, "Failed to allocate memory for image data.", kFunction, __LINE__);
        }
    }
    if (data.size() != total) {
        std::printf("Incomplete image data received: expected %zu bytes, got %zu\n", total, data.size());
        std::fflush(stdout);
        return nullptr;
    }
    return ImageFactory::Create(data.data(), total, width, height, pixelFormat);
}

// ReceiveImage also returns null for a malformed image, so one such image ends the list just as a
// close does.
std::vector<IImage*> Socket::ReceiveImages() {
    std::vector<IImage*> images;
    try {
        while (IImage* image = ReceiveImage()) images.push_back(image);
    } catch (...) {
        // The pointers are raw, so the images collected so far are destroyed here before the
        // exception goes on.
        for (IImage* image : images) ImageFactory::Destroy(image);
        throw;
    }
    return images;
}

}  // namespace Pellix
