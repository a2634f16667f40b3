#pragma once
// Datagram sequences every GVSP receiver must end the same way: the assembler's own
// tests run them through a one-block receiver made of the assembler alone, and the
// driver's and the socket threads' tests send them to the real receivers. Each row
// names the camera's blocks it must deliver complete and byte-exact, in order; a
// block not named is never delivered complete.
//
// A block is one image of Geometry::imageBytes Mono8 bytes, which is not a whole
// number of payloads: leader (id 0), payload ids 1..n (the last one short), trailer
// id n + 1.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace tavric::testing::gvsp_sequences {

struct Geometry {
    uint32_t payloadPerPacket = 56;
    uint32_t imageBytes = 300;  // five whole payloads and one of 20 bytes (5P + 20)
    // Event blocks: one pixel wide, their size in lines (leader and trailer).
    bool eventBlocks = false;

    uint32_t Payloads() const { return (imageBytes + payloadPerPacket - 1) / payloadPerPacket; }
    uint32_t TrailerId() const { return Payloads() + 1; }
    uint32_t Packets() const { return Payloads() + 2; }
    uint32_t BytesOf(uint32_t id) const {
        const uint64_t from = uint64_t(id - 1) * payloadPerPacket;
        return from >= imageBytes ? 0 : uint32_t(std::min<uint64_t>(payloadPerPacket, imageBytes - from));
    }
};

// The camera's image byte i of block b.
inline uint8_t ImageByte(uint64_t block, size_t i) { return uint8_t(block * 7 + i * 13 + (i >> 8) + 1); }

inline constexpr uint32_t kTrailer = UINT32_MAX;  // the block's trailer id
inline constexpr int32_t kReal = -1;              // the camera's payload, whole

enum class Kind : uint8_t {
    kCamera,  // the camera's packet (payload: its first `bytes` bytes, or all)
    kForged,  // the camera's header, another body of `bytes` bytes
    // The camera's packet in the other header form: no part of an image stream, which
    // drops it; an event-sensor stream reads it in the form it came in.
    kOtherForm,
    kFormat0,  // format 0 (no packet format), the camera's ids
    // The camera's header, another body, from another source port of the camera's
    // address: no datagram of the stream, which every receiver's transport (the
    // socket's sender filter, the driver's stream match) keeps out.
    kOtherSource,
};

struct Step {
    uint64_t block;
    uint8_t format;  // 1 leader, 2 trailer, 3 payload
    uint32_t packetId;
    int32_t bytes = kReal;
    Kind kind = Kind::kCamera;
};

struct Sequence {
    const char* name;
    bool extendedIds;
    std::vector<Step> steps;
    std::vector<uint64_t> complete;  // the blocks delivered complete and exact, in order
};

// The camera's whole block b in order, with the payload ids in `order` (all, in
// order, when empty) and `extra` steps after the leader.
inline std::vector<Step> Whole(uint64_t b, const Geometry& g, std::vector<uint32_t> order = {}) {
    std::vector<Step> s;
    s.push_back({b, 1, 0});
    if (order.empty())
        for (uint32_t id = 1; id <= g.Payloads(); ++id) order.push_back(id);
    for (uint32_t id : order) s.push_back({b, 3, id});
    s.push_back({b, 2, kTrailer});
    return s;
}

// The steps s sent from another source (Kind::kOtherSource).
inline std::vector<Step> FromOtherSource(std::vector<Step> s) {
    for (Step& step : s) step.kind = Kind::kOtherSource;
    return s;
}

// Payload packets ids of block b, in that order.
inline std::vector<Step> Payloads(uint64_t b, std::initializer_list<uint32_t> ids) {
    std::vector<Step> s;
    for (uint32_t id : ids) s.push_back({b, 3, id});
    return s;
}

inline std::vector<Step> Join(std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

inline std::vector<Sequence> Sequences(const Geometry& g = {}) {
    return {
        {"in order", false, Join({Whole(1, g), Whole(2, g)}), {1, 2}},
        {"reordered payloads", false, Join({Whole(1, g, {2, 1, 4, 3, 6, 5}), Whole(2, g)}), {1, 2}},
        {"every packet twice",
         false,
         Join({{{1, 1, 0}, {1, 1, 0}},
               {{1, 3, 1}, {1, 3, 1}, {1, 3, 2}, {1, 3, 2}, {1, 3, 3}, {1, 3, 4}, {1, 3, 4}, {1, 3, 5}, {1, 3, 6}},
               {{1, 3, 6}, {1, 2, kTrailer}, {1, 2, kTrailer}},
               Whole(2, g)}),
         {1, 2}},
        // A short packet for a slot, then the whole one: the whole one takes it over.
        {"a short packet followed by the whole one",
         false,
         Join({{{1, 1, 0}, {1, 3, 1}, {1, 3, 2}, {1, 3, 3, 10, Kind::kForged}, {1, 3, 3}},
               {{1, 3, 4}, {1, 3, 5}, {1, 3, 6}, {1, 2, kTrailer}},
               Whole(2, g)}),
         {1, 2}},
        {"the short last packet first", false, Join({Whole(1, g, {6, 1, 2, 3, 4, 5}), Whole(2, g)}), {1, 2}},
        // A valid header with a few payload bytes (fewer than the real last packet's)
        // before each real payload packet, the last one included: none keeps its slot.
        {"short packets before each real one",
         false,
         Join({{{1, 1, 0}},
               {{1, 3, 1, 3, Kind::kForged}, {1, 3, 1}, {1, 3, 2, 6, Kind::kForged}, {1, 3, 2}},
               {{1, 3, 3, 9, Kind::kForged}, {1, 3, 3}, {1, 3, 4, 12, Kind::kForged}, {1, 3, 4}},
               {{1, 3, 5, 15, Kind::kForged}, {1, 3, 5}, {1, 3, 6, 18, Kind::kForged}, {1, 3, 6}},
               {{1, 2, kTrailer}},
               Whole(2, g)}),
         {1, 2}},
        // A forged short packet past the real last one, then the real ones.
        {"a short packet that cannot be the last",
         false,
         Join({{{1, 1, 0}, {1, 3, 1}, {1, 3, 2}, {1, 3, 5, 20, Kind::kForged}, {1, 3, 3}, {1, 3, 4}, {1, 3, 5}},
               {{1, 3, 6}, {1, 2, kTrailer}}}),
         {1}},
        // One forged leader far ahead of the stream between two of the camera's blocks.
        {"a forged leader 20000 blocks ahead",
         false,
         Join({Whole(1, g), {{20001, 1, 0, kReal, Kind::kForged}}, Whole(2, g), Whole(3, g)}),
         {1, 2, 3}},
        {"a forged leader 100 blocks ahead",
         false,
         Join({Whole(1, g), {{102, 1, 0, kReal, Kind::kForged}}, Whole(2, g), Whole(3, g)}),
         {1, 2, 3}},
        {"a forged trailer 30000 blocks ahead",
         false,
         Join({Whole(1, g), {{30002, 2, kTrailer, kReal, Kind::kForged}}, Whole(2, g), Whole(3, g)}),
         {1, 2, 3}},
        {"a forged payload 100 blocks ahead",
         false,
         Join({Whole(1, g), {{102, 3, 2, kReal, Kind::kForged}}, Whole(2, g), Whole(3, g)}),
         {1, 2, 3}},
        // A camera that jumps far: its whole block confirms the jump, nothing is lost.
        {"a far jump", false, Join({Whole(1, g), Whole(0x9003, g), Whole(0x9004, g)}), {1, 0x9003, 0x9004}},
        // The same, its first packet a payload (its leader reordered behind it): the
        // held payload is kept whole and replayed, never lost.
        {"a far jump that begins with a payload",
         false,
         Join({Whole(1, g),
               Payloads(0x9003, {1}),
               {{0x9003, 1, 0}},
               Payloads(0x9003, {2, 3, 4, 5, 6}),
               {{0x9003, 2, kTrailer}},
               Whole(0x9004, g)}),
         {1, 0x9003, 0x9004}},
        {"16-bit ids wrap past 0xFFFF to 1",
         false,
         Join({Whole(0xFFFE, g), Whole(0xFFFF, g), Whole(1, g)}),
         {0xFFFE, 0xFFFF, 1}},
        {"64-bit ids wrap to 1",
         true,
         Join({Whole(0xFFFFFFFFFFFFFFFEull, g), Whole(0xFFFFFFFFFFFFFFFFull, g), Whole(1, g)}),
         {0xFFFFFFFFFFFFFFFEull, 0xFFFFFFFFFFFFFFFFull, 1}},
        // Packets of the other header form with the camera's ids are no part of it.
        {"extended ids in a standard stream",
         false,
         Join({{{1, 1, 0}, {1, 3, 1, kReal, Kind::kOtherForm}, {1, 3, 1}, {1, 3, 2, kReal, Kind::kOtherForm}},
               {{1, 3, 2}, {1, 3, 3}, {1, 3, 4}, {1, 3, 5}, {1, 3, 6}, {1, 2, kTrailer, kReal, Kind::kOtherForm}},
               {{1, 2, kTrailer}},
               Whole(2, g)}),
         {1, 2}},
        {"packets of format 0 with the camera's ids",
         false,
         Join({{{1, 1, 0}, {1, 3, 1, kReal, Kind::kFormat0}},
               Payloads(1, {1, 2, 3, 4, 5, 6}),
               {{1, 3, 6, kReal, Kind::kFormat0}, {1, 2, kTrailer}},
               Whole(2, g)}),
         {1, 2}},
        // A forged block with the camera's next id from another port of its address,
        // before the camera's own: it never enters the stream.
        {"a block from another source port",
         false,
         Join({Whole(1, g), FromOtherSource(Whole(2, g)), Whole(2, g), Whole(3, g)}),
         {1, 2, 3}},
        {"a straggler of the block before",
         false,
         Join({Whole(1, g),
               {{2, 1, 0}},
               Payloads(2, {1, 2, 3}),
               {{1, 3, 3, kReal, Kind::kForged}},
               Payloads(2, {4, 5, 6}),
               {{2, 2, kTrailer}},
               Whole(3, g)}),
         {1, 2, 3}},
    };
}

// The GVSP datagram (header and body, no IP or UDP) of step s.
inline std::vector<uint8_t> Datagram(const Step& s, const Geometry& g, bool streamExtended) {
    const uint32_t id = s.packetId == kTrailer ? g.TrailerId() : s.packetId;
    const bool extended = s.kind == Kind::kOtherForm ? !streamExtended : streamExtended;
    const uint8_t format = s.kind == Kind::kFormat0 ? 0 : s.format;
    std::vector<uint8_t> body;
    auto put = [&body](size_t at, uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) body[at + i] = uint8_t(v >> (8 * (bytes - 1 - i)));
    };
    if (s.format == 1) {
        body.assign(36, 0);
        put(2, 1, 2);  // image
        put(4, 0x0102030405060708ull + s.block, 8);
        put(12, 0x01080001, 4);                        // Mono8
        put(16, g.eventBlocks ? 1 : g.imageBytes, 4);  // one line, or one column
        put(20, g.eventBlocks ? g.imageBytes : 1, 4);
    } else if (s.format == 2) {
        body.assign(8, 0);
        put(2, 1, 2);
        put(4, g.eventBlocks ? g.imageBytes : 1, 4);
    } else {
        const uint32_t whole = g.BytesOf(id);
        const uint32_t n = s.bytes == kReal ? (whole ? whole : g.payloadPerPacket) : uint32_t(s.bytes);
        body.resize(n);
        for (uint32_t i = 0; i < n; ++i)
            body[i] = s.kind == Kind::kCamera || s.kind == Kind::kOtherForm
                          ? ImageByte(s.block, size_t(id - 1) * g.payloadPerPacket + i)
                          : uint8_t(0xA5 ^ i ^ id);
    }
    if (s.kind != Kind::kCamera && s.kind != Kind::kOtherForm && s.format != 3)
        for (size_t i = 4; i < body.size(); ++i) body[i] ^= 0x5A;  // a forged leader or trailer lies
    std::vector<uint8_t> d(extended ? 20 : 8, 0);
    if (extended) {
        d[4] = uint8_t(0x80 | format);
        for (int i = 0; i < 8; ++i) d[8 + i] = uint8_t(s.block >> (56 - 8 * i));
        for (int i = 0; i < 4; ++i) d[16 + i] = uint8_t(id >> (24 - 8 * i));
    } else {
        d[2] = uint8_t(s.block >> 8);
        d[3] = uint8_t(s.block);
        d[4] = format;
        d[5] = uint8_t(id >> 16);
        d[6] = uint8_t(id >> 8);
        d[7] = uint8_t(id);
    }
    d.insert(d.end(), body.begin(), body.end());
    return d;
}

// The camera's image of block b.
inline std::vector<uint8_t> Image(uint64_t block, const Geometry& g) {
    std::vector<uint8_t> image(g.imageBytes);
    for (size_t i = 0; i < image.size(); ++i) image[i] = ImageByte(block, i);
    return image;
}

}  // namespace tavric::testing::gvsp_sequences
