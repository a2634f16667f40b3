#pragma once
// The wire between a control device's user and the driver process that serves it:
// one SOCK_SEQPACKET connection per open handle to the socket named after the
// device ("\\.\Global\TavricLWF" → "TavricLWF") for the caller's network namespace
// (control_device_address.h says where). Each message is one datagram: a 16-byte
// header (u32 type, u32 flags, u64 key, little-endian) and a body by type.
//
//   kOpened      driver → caller  body: u32 NTSTATUS of the open (0: the handle is
//                                 open; anything else: refused, connection ends)
//   kRequest     caller → driver  key: the caller's request key; flags: kOverlapped,
//                                 kNamesEvent (the 8-byte input is the handle value of
//                                 one of the caller's live events), kOutputFollows;
//                                 body: u32 code, u32 output capacity, with
//                                 kOutputFollows u32 input length, input bytes (and
//                                 then the output buffer's bytes)
//   kPending     driver → caller  key: the request now pends; its kAnswer comes later
//   kAnswer      driver → caller  key; body: u32 NTSTATUS, u32 0, u64 Information,
//                                 output bytes (the first Information bytes of a
//                                 buffered request, the whole output of an out-direct one)
//   kCancel      caller → driver  key: cancel that pending request
//   kSetEvent    driver → caller  key: the handle value of an event to set
//   kShareMemory caller → driver  key; body: u64 base address in the caller, u64 size;
//                                 the memory file's descriptor as SCM_RIGHTS;
//                                 answered by kAnswer
//
// Threads: the encoders and decoders are plain functions.

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavric::platform::channel {

enum class MessageType : uint32_t {
    kOpened = 1,
    kRequest = 2,
    kPending = 3,
    kAnswer = 4,
    kCancel = 5,
    kSetEvent = 6,
    kShareMemory = 7,
};

inline constexpr uint32_t kOverlapped = 1;
inline constexpr uint32_t kNamesEvent = 2;
// A direct-output request: data is the input (size bytes) followed by the caller's
// output buffer as it stands, which the driver reads as well as writes.
inline constexpr uint32_t kOutputFollows = 4;

inline constexpr size_t kHeaderSize = 16;
// How many descriptors one receive takes in (and closes past the first); the
// kernel drops any beyond these itself.
inline constexpr size_t kReceivableDescriptors = 16;
inline constexpr size_t kMaxMessage = 64 * 1024;  // a request's input or an answer's output fits
// The largest output capacity a request may state: its answer, header and all, fits
// in one message. The driver refuses a larger one before it allocates anything.
inline constexpr size_t kMaxOutput = kMaxMessage - 64;

struct Message {
    MessageType type = MessageType::kOpened;
    uint32_t flags = 0;
    uint64_t key = 0;
    // By type: kOpened status; kRequest code and capacity; kAnswer status and
    // information; kShareMemory base and size.
    uint32_t status = 0;
    uint32_t code = 0;
    uint32_t capacity = 0;
    uint64_t information = 0;
    uint64_t base = 0;
    uint64_t size = 0;
    std::vector<uint8_t> data;  // kRequest input, kAnswer output
};

std::vector<uint8_t> Encode(const Message& m);
// Null for a datagram too short for its type or of an unknown type.
std::optional<Message> Decode(const uint8_t* bytes, size_t length);

// Sends m on a connected socket, with passFd as SCM_RIGHTS when it is not -1; false
// when the connection did not take it whole. Never raises SIGPIPE.
bool SendMessage(int socket, const Message& m, int passFd = -1);
// The next message of a connected socket, blocking; nullopt at the connection's end
// and for a datagram that is truncated or not of the wire. A descriptor that came
// with it lands in *passedFd (else -1), and the caller owns it. A message may carry
// one descriptor: one that brings more has all of them closed here and is refused:
// with refused given, it is returned with *refused set (and no descriptor), so
// that its sender can be answered; without, it is nullopt as a broken wire.
std::optional<Message> ReceiveMessage(int socket, std::vector<uint8_t>& buffer, int* passedFd, bool* refused = nullptr);

// The socket name of a device name or link: "\\.\Global\X", "\\.\X" and
// "\DosDevices\X" all give "X"; anything else "".
std::string AbstractName(const std::string& deviceName);

}  // namespace tavric::platform::channel
