/*
 * Gives the tests their own host end of the camera link over plain UDP sockets. GvcpClient builds
 * each command by hand, sends it and waits for the acknowledge with the same id; the register and
 * memory calls are thin layers over that exchange. Description turns feature names into register
 * addresses by searching the camera's XML. GvspReceiver sorts stream packets into a Block by block
 * id, setting aside packets of another block for a later call. Addresses and ports are in host
 * byte order here and are swapped only at the socket calls.
 */
#include "host_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <pugixml.hpp>

#include <cstring>

namespace tavric::testing {

uint32_t Ip(const std::string& text) {
    in_addr a{};
    inet_pton(AF_INET, text.c_str(), &a);
    return ntohl(a.s_addr);
}
uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
// Each byte is widened before its shift, because a uint8_t promotes to int and a top byte of 0x80
// or more would reach the sign bit.
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t Be64(const uint8_t* p) { return uint64_t(Be32(p)) << 32 | Be32(p + 4); }
void Append16(std::vector<uint8_t>* v, uint16_t x) {
    v->push_back(uint8_t(x >> 8));
    v->push_back(uint8_t(x));
}
void Append32(std::vector<uint8_t>* v, uint32_t x) {
    Append16(v, uint16_t(x >> 16));
    Append16(v, uint16_t(x));
}
void Append64(std::vector<uint8_t>* v, uint64_t x) {
    Append32(v, uint32_t(x >> 32));
    Append32(v, uint32_t(x));
}

UdpPeer::UdpPeer() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // Without this option the kernel refuses sends to a broadcast address such as 255.255.255.255.
    setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // 8 MiB, so that a burst of stream packets can queue while the test is busy elsewhere; the
    // kernel may grant less.
    int buf = 8 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

UdpPeer::~UdpPeer() {
    if (fd_ >= 0) close(fd_);
}

// bind() was given port 0, so the port the kernel picked has to be asked for.
uint16_t UdpPeer::Port() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

bool UdpPeer::SendTo(uint32_t ip, uint16_t port, const std::vector<uint8_t>& bytes) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(ip);
    return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
           ssize_t(bytes.size());
}

std::optional<std::vector<uint8_t>> UdpPeer::Receive(Ms timeout, uint32_t* from_ip, uint16_t* from_port) const {
    pollfd p{fd_, POLLIN, 0};
    // A time-out and a poll error look the same to the caller. A negative time would make poll
    // wait without limit, so the deadline loops below return before passing one.
    if (poll(&p, 1, int(timeout.count())) <= 0) return std::nullopt;
    std::vector<uint8_t> buf(10000);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ssize_t n = recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&a), &len);
    if (n < 0) return std::nullopt;
    // An empty datagram gives an empty vector, not nullopt, so callers check the size themselves.
    buf.resize(size_t(n));
    if (from_ip) *from_ip = ntohl(a.sin_addr.s_addr);
    if (from_port) *from_port = ntohs(a.sin_port);
    return buf;
}

uint16_t GvcpClient::Send(uint16_t command, const std::vector<uint8_t>& payload, uint8_t flags, uint32_t to_ip,
                          int req_id) {
    // A given req_id repeats an earlier request under its old id and leaves the counter alone.
    uint16_t id = req_id >= 0 ? uint16_t(req_id) : next_id_++;
    // Id 0 is skipped when the counter wraps: 65535 is followed by 1.
    if (next_id_ == 0) next_id_ = 1;
    std::vector<uint8_t> p = {0x42, flags};
    Append16(&p, command);
    // The length counts the payload without the 8-byte header, so reading one register sends 4.
    Append16(&p, uint16_t(payload.size()));
    Append16(&p, id);
    p.insert(p.end(), payload.begin(), payload.end());
    peer_.SendTo(to_ip ? to_ip : camera_, 3956, p);
    return id;
}

std::optional<Ack> GvcpClient::Wait(uint16_t req_id, Ms timeout) {
    // The deadline is fixed once, so neither unrelated datagrams nor a PENDING_ACK lengthen the
    // wait; a caller expecting a slow command must pass a long enough timeout.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<Ms>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        uint32_t from_ip = 0;
        auto d = peer_.Receive(left, &from_ip);
        if (!d) return std::nullopt;
        if (d->size() < 8) continue;
        Ack a;
        a.status = Be16(d->data());
        a.answer = Be16(d->data() + 2);
        a.length = Be16(d->data() + 4);
        a.ack_id = Be16(d->data() + 6);
        a.payload.assign(d->begin() + 8, d->end());
        a.at = Clock::now();
        a.from_ip = from_ip;
        // Acknowledges for other ids are dropped, not kept, so a late answer to an earlier request
        // cannot be mistaken for this one, nor waited for afterwards.
        if (a.ack_id != req_id) continue;
        if (a.answer == 0x0089) {
            pendings_.push_back(a);
            continue;
        }
        return a;
    }
}

std::optional<Ack> GvcpClient::Transact(uint16_t command, const std::vector<uint8_t>& payload, Ms timeout,
                                        uint8_t flags) {
    return Wait(Send(command, payload, flags), timeout);
}

// Returns the camera's status, or 0xFFFF when no answer came; *value changes only on success.
uint16_t GvcpClient::ReadReg(uint32_t address, uint32_t* value) {
    std::vector<uint8_t> p;
    Append32(&p, address);
    auto a = Transact(0x0080, p);
    if (!a) return 0xFFFF;
    if (a->status == 0 && a->payload.size() >= 4) *value = Be32(a->payload.data());
    return a->status;
}

uint16_t GvcpClient::WriteReg(uint32_t address, uint32_t value) {
    std::vector<uint8_t> p;
    Append32(&p, address);
    Append32(&p, value);
    auto a = Transact(0x0082, p);
    return a ? a->status : 0xFFFF;
}

uint16_t GvcpClient::ReadMem(uint32_t address, uint16_t count, std::vector<uint8_t>* out) {
    std::vector<uint8_t> p;
    Append32(&p, address);
    Append16(&p, 0);
    Append16(&p, count);
    auto a = Transact(0x0084, p);
    if (!a) return 0xFFFF;
    // The acknowledge repeats the 4-byte address before the data, so it is cut off.
    if (a->status == 0 && a->payload.size() >= 4) out->assign(a->payload.begin() + 4, a->payload.end());
    return a->status;
}

uint16_t GvcpClient::WriteMem(uint32_t address, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> p;
    Append32(&p, address);
    p.insert(p.end(), data.begin(), data.end());
    auto a = Transact(0x0086, p);
    return a ? a->status : 0xFFFF;
}

// Reads 512 bytes at a time with each count rounded up to a multiple of 4, then trims the padding.
// For size 1030 the reads are 512, 512 and 8 (6 rounded up), and the 1032 bytes are cut to 1030.
// On failure, out keeps the pieces read so far.
bool GvcpClient::ReadBlock(uint32_t address, size_t size, std::vector<uint8_t>* out) {
    out->clear();
    for (size_t at = 0; at < size; at += 512) {
        size_t n = std::min<size_t>(512, size - at);
        n = (n + 3) & ~size_t(3);
        std::vector<uint8_t> part;
        if (ReadMem(uint32_t(address + at), uint16_t(n), &part) != 0) return false;
        out->insert(out->end(), part.begin(), part.end());
    }
    out->resize(size);
    return true;
}

Description::Description(const std::string& xml) : xml_(xml) {
    pugi::xml_document doc;
    valid_ = bool(doc.load_string(xml.c_str()));
}

namespace {
// Enum entries are passed over so that an entry sharing a feature's name is not taken for the
// feature. Without a match the node is null, which tests false.
pugi::xml_node Node(const pugi::xml_document& doc, const std::string& name) {
    return doc.find_node([&](const pugi::xml_node& n) {
        return n.type() == pugi::node_element && std::strcmp(n.name(), "EnumEntry") != 0 &&
               name == n.attribute("Name").value();
    });
}
}  // namespace

std::optional<FeatureRegister> Description::Register(const std::string& feature) const {
    pugi::xml_document doc;
    if (!doc.load_string(xml_.c_str())) return std::nullopt;
    pugi::xml_node n = Node(doc, feature);
    // Follows pValue links from the feature to its register, looking at no more than four nodes,
    // so a circular chain still ends.
    for (int hop = 0; n && hop < 4; ++hop) {
        std::string kind = n.name();
        if (kind == "IntReg" || kind == "FloatReg" || kind == "MaskedIntReg" || kind == "StringReg") {
            FeatureRegister r;
            r.kind = kind;
            r.address = uint32_t(std::stoul(n.child_value("Address"), nullptr, 0));
            r.length = uint32_t(std::stoul(n.child_value("Length"), nullptr, 0));
            // A single Bit is a field whose two ends coincide; both stay -1 when no bit positions
            // are given.
            if (n.child("Bit")) r.lsb = r.msb = std::stoi(n.child_value("Bit"));
            if (n.child("LSB")) r.lsb = std::stoi(n.child_value("LSB"));
            if (n.child("MSB")) r.msb = std::stoi(n.child_value("MSB"));
            return r;
        }
        n = Node(doc, n.child_value("pValue"));
    }
    return std::nullopt;
}

std::optional<int64_t> Description::EntryValue(const std::string& enumeration, const std::string& entry) const {
    pugi::xml_document doc;
    if (!doc.load_string(xml_.c_str())) return std::nullopt;
    pugi::xml_node e = Node(doc, enumeration);
    // An unknown enumeration is a null node without children, so it ends in nullopt too.
    for (pugi::xml_node c : e.children("EnumEntry"))
        if (entry == c.attribute("Name").value()) return std::stoll(c.child_value("Value"), nullptr, 0);
    return std::nullopt;
}

bool Block::Complete() const {
    if (!has_leader || !has_trailer) return false;
    // The trailer takes the id after the last payload packet: with trailer_id 5, packets 1 to 4
    // must be there.
    for (uint32_t id = 1; id < trailer_id; ++id)
        if (!payload.count(id)) return false;
    return true;
}

std::vector<uint8_t> Block::Data() const {
    std::vector<uint8_t> out;
    // The map runs in packet id order, so arrival order does not matter; a missing packet leaves
    // no gap, and later bytes move up.
    for (const auto& [id, bytes] : payload) out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

// Reads the ids and format from the header and, if b is given, files the contents there. With b
// null it only peeks, which lets callers check the block id first.
bool GvspReceiver::Parse(const std::vector<uint8_t>& p, Block* b, uint64_t* block_id, uint32_t* packet_id,
                         int* format) {
    if (p.size() < 8) return false;
    // The top bit of byte 4 marks extended ids: a 20-byte header with a 64-bit block id and 32-bit
    // packet id, instead of 8 bytes with 16 and 24 bits.
    const bool ei = p[4] & 0x80;
    size_t h = ei ? 20 : 8;
    if (p.size() < h) return false;
    *format = p[4] & 0x0F;
    if (ei) {
        *block_id = Be64(p.data() + 8);
        *packet_id = Be32(p.data() + 16);
    } else {
        *block_id = Be16(p.data() + 2);
        *packet_id = Be32(p.data() + 4) & 0xFFFFFF;
    }
    if (!b) return true;
    b->extended = ei;
    const uint8_t* d = p.data() + h;
    const size_t n = p.size() - h;
    if (*format == 1 && n >= 36) {
        b->has_leader = true;
        b->payload_type = Be16(d + 2);
        b->timestamp = Be64(d + 4);
        b->pixel_format = Be32(d + 12);
        b->width = Be32(d + 16);
        b->height = Be32(d + 20);
        b->offset_x = Be32(d + 24);
        b->offset_y = Be32(d + 28);
    } else if (*format == 2) {
        b->has_trailer = true;
        b->trailer_id = *packet_id;
        b->trailer.assign(d, d + n);
    } else if (*format == 3) {
        // A duplicate or resent packet replaces its earlier copy here, but is listed again in
        // arrival.
        b->payload[*packet_id].assign(d, d + n);
    }
    b->arrival.push_back(*packet_id);
    return true;
}

// The first readable packet decides which block is collected. It ends when complete, at a packet
// with another id, or on time-out, so the result may be partial; nullopt means nothing arrived.
std::optional<Block> GvspReceiver::NextBlock(Ms timeout) {
    const auto deadline = Clock::now() + timeout;
    std::optional<Block> block;
    auto take = [&](const std::vector<uint8_t>& p) -> bool {  // true: block finished
        uint64_t id;
        uint32_t pid;
        int format;
        if (!Parse(p, nullptr, &id, &pid, &format)) return false;
        if (!block) {
            block = Block{};
            block->block_id = id;
        }
        if (id != block->block_id) {
            early_.push_back(p);
            return true;
        }
        Parse(p, &*block, &id, &pid, &format);
        return false;
    };
    std::vector<std::vector<uint8_t>> early;
    // Emptied first, because take() may push onto early_ while the saved packets are being walked.
    early.swap(early_);
    for (const auto& p : early)
        if (take(p)) return block;
    for (;;) {
        if (block && block->has_trailer && block->Complete()) return block;
        auto left = std::chrono::duration_cast<Ms>(deadline - Clock::now());
        if (left.count() <= 0) return block;
        // Once the trailer is in, late packets (reordered or duplicated) get a short grace.
        auto p = peer_.Receive(block && block->has_trailer ? std::min(left, Ms(100)) : left);
        if (!p) return block;
        if (take(*p)) return block;
    }
}

// Returns nothing, so the caller checks Complete() afterwards; a missing leader or trailer is
// waited for as well.
void GvspReceiver::Fill(Block* block, Ms timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!block->Complete()) {
        auto left = std::chrono::duration_cast<Ms>(deadline - Clock::now());
        if (left.count() <= 0) return;
        auto p = peer_.Receive(left);
        if (!p) return;
        uint64_t id;
        uint32_t pid;
        int format;
        if (!Parse(*p, nullptr, &id, &pid, &format)) continue;
        if (id == block->block_id)
            Parse(*p, block, &id, &pid, &format);
        else
            early_.push_back(*p);
    }
}

}  // namespace tavric::testing
