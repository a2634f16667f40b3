#pragma once
// The host side of the tests: a minimal GVCP client and GVSP receiver written
// for the tests alone, and a lookup of feature registers in the camera's own
// GenICam description. Sockets are made in the calling thread's namespace.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavric::testing {

using Ms = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

uint32_t Ip(const std::string& text);
uint16_t Be16(const uint8_t* p);
uint32_t Be32(const uint8_t* p);
uint64_t Be64(const uint8_t* p);
void Append16(std::vector<uint8_t>* v, uint16_t x);
void Append32(std::vector<uint8_t>* v, uint32_t x);
void Append64(std::vector<uint8_t>* v, uint64_t x);

class UdpPeer {
public:
    UdpPeer();  // bound to an ephemeral port on every address
    ~UdpPeer();
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;
    uint16_t Port() const;
    bool SendTo(uint32_t ip, uint16_t port, const std::vector<uint8_t>& bytes) const;
    // One datagram, or nothing before the deadline.
    std::optional<std::vector<uint8_t>> Receive(Ms timeout, uint32_t* from_ip = nullptr,
                                                uint16_t* from_port = nullptr) const;

private:
    int fd_ = -1;
};

struct Ack {
    uint16_t status = 0;
    uint16_t answer = 0;
    uint16_t length = 0;
    uint16_t ack_id = 0;
    std::vector<uint8_t> payload;
    Clock::time_point at;
    uint32_t from_ip = 0;  // source address of the datagram
};

class GvcpClient {
public:
    explicit GvcpClient(uint32_t camera_ip) : camera_(camera_ip) {}

    // Sends one command; returns its request id.
    uint16_t Send(uint16_t command, const std::vector<uint8_t>& payload, uint8_t flags = 0x01, uint32_t to_ip = 0,
                  int req_id = -1);
    // Next acknowledge for req_id (PENDING_ACKs are collected in pendings()).
    std::optional<Ack> Wait(uint16_t req_id, Ms timeout = Ms(800));
    std::optional<Ack> Transact(uint16_t command, const std::vector<uint8_t>& payload, Ms timeout = Ms(800),
                                uint8_t flags = 0x01);

    uint16_t ReadReg(uint32_t address, uint32_t* value);
    uint16_t WriteReg(uint32_t address, uint32_t value);
    uint16_t ReadMem(uint32_t address, uint16_t count, std::vector<uint8_t>* out);
    uint16_t WriteMem(uint32_t address, const std::vector<uint8_t>& data);
    // Reads a whole block in READMEM-sized pieces.
    bool ReadBlock(uint32_t address, size_t size, std::vector<uint8_t>* out);

    const std::vector<Ack>& pendings() const { return pendings_; }
    UdpPeer& peer() { return peer_; }
    uint32_t camera() const { return camera_; }

private:
    uint32_t camera_;
    UdpPeer peer_;
    uint16_t next_id_ = 1;
    std::vector<Ack> pendings_;
};

// The register behind a feature of the camera's description.
struct FeatureRegister {
    uint32_t address = 0;
    uint32_t length = 0;
    std::string kind;  // IntReg, FloatReg, MaskedIntReg, StringReg
    int lsb = -1, msb = -1;
};
class Description {
public:
    explicit Description(const std::string& xml);
    bool Valid() const { return valid_; }
    std::optional<FeatureRegister> Register(const std::string& feature) const;
    std::optional<int64_t> EntryValue(const std::string& enumeration, const std::string& entry) const;

private:
    bool valid_ = false;
    std::string xml_;
};

// One received block of the stream channel.
struct Block {
    bool extended = false;
    uint64_t block_id = 0;
    uint16_t payload_type = 0;
    uint32_t pixel_format = 0, width = 0, height = 0, offset_x = 0, offset_y = 0;
    uint64_t timestamp = 0;
    bool has_leader = false, has_trailer = false;
    uint32_t trailer_id = 0;
    std::vector<uint8_t> trailer;                      // the trailer packet's bytes after the header
    std::map<uint32_t, std::vector<uint8_t>> payload;  // packet id -> data
    std::vector<uint32_t> arrival;                     // packet ids in arrival order
    // All payload packets from 1 to trailer_id - 1 present.
    bool Complete() const;
    std::vector<uint8_t> Data() const;
};

class GvspReceiver {
public:
    uint16_t Port() const { return peer_.Port(); }
    // Collects the packets of the next block until its trailer (or the time-out).
    std::optional<Block> NextBlock(Ms timeout);
    // Collects more packets of a block already started (after a resend request).
    void Fill(Block* block, Ms timeout);
    std::optional<std::vector<uint8_t>> RawPacket(Ms timeout, uint32_t* from_ip = nullptr) {
        return peer_.Receive(timeout, from_ip);
    }

private:
    bool Parse(const std::vector<uint8_t>& p, Block* b, uint64_t* block_id, uint32_t* packet_id, int* format);
    UdpPeer peer_;
    std::vector<std::vector<uint8_t>> early_;  // packets of a later block seen while waiting
};

}  // namespace tavric::testing
