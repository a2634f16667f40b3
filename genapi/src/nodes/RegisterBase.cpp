/*
 * Loads a register's description and moves its bytes through its port. LoadProperty collects
 * address terms, length, port and access mode; Resolve then links the named nodes and rejects a
 * register without a usable port or length, so it must run before any transfer. ReadBytes and
 * WriteBytes work out the address from the linked nodes for each transfer and keep the cache in
 * step. BytesToRaw and RawToBytes convert between those bytes and an integer in the declared byte
 * order.
 */
#include "nodes/RegisterBase.h"

#include "engine/NodeMapImpl.h"
#include "nodes/IntSwissKnifeNode.h"
#include "nodes/PortNode.h"

#include <cstring>

namespace GenApi_3_3_TAVRIC::detail {

bool RegisterBase::LoadProperty(const pugi::xml_node& child) {
    const char* n = child.name();
    if (!std::strcmp(n, "Address")) {
        // Several Address elements add up; the sum is unsigned so that it wraps instead of
        // overflowing a signed value.
        constAddress_ =
            static_cast<int64_t>(static_cast<uint64_t>(constAddress_) + static_cast<uint64_t>(ParseInt(child)));
    } else if (!std::strcmp(n, "pAddress")) {
        Link l;
        l.name = Text(child);
        if (l.name.empty()) NODE_THROW(RuntimeException, "pAddress names no node");
        addressLinks_.push_back(std::move(l));
    } else if (!std::strcmp(n, "IntSwissKnife")) {
        // An address term computed in place: a node of the map under its own
        // name, or one made from the register's.
        std::string knife = child.attribute("Name").value();
        // The number of terms so far keeps generated names apart: the first term of register Gain
        // is Gain_Address0.
        if (knife.empty()) knife = name_ + "_Address" + std::to_string(addressLinks_.size());
        auto node = std::make_unique<IntSwissKnifeNode>(map_, knife);
        node->Load(child);
        map_.Add(std::move(node));
        Link l;
        l.name = knife;
        addressLinks_.push_back(std::move(l));
    } else if (!std::strcmp(n, "pIndex")) {
        IndexTerm t;
        t.index.name = Text(child);
        if (t.index.name.empty()) NODE_THROW(RuntimeException, "pIndex names no node");
        if (auto a = child.attribute("Offset")) t.offset = ParseInt(a.value(), "pIndex Offset");
        if (auto a = child.attribute("pOffset")) t.pOffset.name = a.value();
        indexTerms_.push_back(std::move(t));
    } else if (!std::strcmp(n, "Length")) {
        length_ = ParseInt(child);
        // Only a fixed length is checked here; one given by pLength is checked on each call of
        // Length.
        if (length_ < 1 || length_ > kMaxLength)
            NODE_THROW(RuntimeException, "Length %lld out of range", static_cast<long long>(length_));
    } else if (!std::strcmp(n, "pLength")) {
        TakeLink(pLength_, child);
    } else if (!std::strcmp(n, "pPort")) {
        TakeLink(port_, child);
    } else if (!std::strcmp(n, "AccessMode")) {
        access_ = ParseAccessMode(child);
    } else if (!std::strcmp(n, "Endianess")) {
        std::string v = Text(child);
        if (v == "LittleEndian")
            endianess_ = LittleEndian;
        else if (v == "BigEndian")
            endianess_ = BigEndian;
        else
            NODE_THROW(RuntimeException, "unknown Endianess '%s'", v.c_str());
    } else {
        return NodeBase::LoadProperty(child);
    }
    return true;
}

void RegisterBase::Resolve() {
    // Address terms are registered here: their vectors are final now.
    for (Link& l : addressLinks_) AddLink(l);
    for (IndexTerm& t : indexTerms_) {
        // An index term has two links, the index itself and an optional node giving its offset.
        AddLink(t.index);
        AddLink(t.pOffset);
    }
    AddLink(pLength_);
    AddLink(port_);
    NodeBase::Resolve();
    // The links have their nodes only after NodeBase::Resolve, so these checks must follow it.
    if (!port_.node) NODE_THROW(RuntimeException, "register has no pPort");
    // ReadBytes and WriteBytes static_cast the port's node to PortNode and rely on this check.
    if (!dynamic_cast<PortNode*>(port_.node)) NODE_THROW(RuntimeException, "pPort '%s' is no Port", port_.name.c_str());
    if (length_ < 0 && !pLength_.node) NODE_THROW(RuntimeException, "register has no Length");
}

// Sums all terms in unsigned arithmetic, wrapping on overflow. With Address 0x100 and an index of
// 3 at Offset 4 the result is 0x100 + 3 * 4 = 0x10C. A pOffset node takes precedence over the
// Offset attribute; with neither, the offset is 1.
int64_t RegisterBase::Address() const {
    EvalGuard guard(*this);
    uint64_t a = static_cast<uint64_t>(constAddress_);
    for (const Link& l : addressLinks_) a += static_cast<uint64_t>(ReadInt(l));
    for (const IndexTerm& t : indexTerms_) {
        int64_t offset = t.pOffset.node ? ReadInt(t.pOffset) : t.offset;
        a += static_cast<uint64_t>(ReadInt(t.index)) * static_cast<uint64_t>(offset);
    }
    return static_cast<int64_t>(a);
}

// pLength wins over a fixed Length, and unlike that one it may give 0.
int64_t RegisterBase::Length() const {
    if (!pLength_.node) return length_;
    EvalGuard guard(*this);
    int64_t l = ReadInt(pLength_);
    if (l < 0 || l > kMaxLength) NODE_THROW(OutOfRangeException, "length %lld out of range", static_cast<long long>(l));
    return l;
}

EAccessMode RegisterBase::OwnAccessMode() const { return CombineAccess(access_, LinkAccess(port_)); }

std::vector<uint8_t> RegisterBase::ReadBytes(bool verify, bool ignoreCache) const {
    NodeMapImpl::Lock lock(map_);
    EvalGuard guard(*this);
    CheckReadable(verify);
    // Tested after CheckReadable, so a valid cache does not make an unreadable register readable.
    if (cacheValid_ && !ignoreCache && GetCachingMode() != NoCache) return cache_;
    int64_t len = Length();
    std::vector<uint8_t> bytes(static_cast<size_t>(len));
    static_cast<PortNode*>(port_.node)->Read(bytes.data(), Address(), len);
    // A read with ignoreCache also lands here and refreshes the cache.
    if (GetCachingMode() != NoCache) {
        cache_ = bytes;
        cacheValid_ = true;
    }
    return bytes;
}

std::vector<uint8_t> RegisterBase::CurrentBytes() const {
    if (IsReadable(GetAccessMode())) return ReadBytes(false, false);
    if (cacheValid_) return cache_;
    return std::vector<uint8_t>(static_cast<size_t>(Length()), 0);
}

void RegisterBase::WriteBytes(const std::vector<uint8_t>& bytes, bool verify) {
    NodeMapImpl::Lock lock(map_);
    EvalGuard guard(*this);
    CheckWritable();
    static_cast<PortNode*>(port_.node)->Write(bytes.data(), Address(), static_cast<int64_t>(bytes.size()));
    Changed();  // drops the cache of this register and of everything depending on it
    // The refill must follow Changed, which would drop it again. A write shorter than the register
    // is not cached, since ReadBytes would return it as the whole content.
    if (GetCachingMode() == WriteThrough && static_cast<int64_t>(bytes.size()) == Length()) {
        cache_ = bytes;
        cacheValid_ = true;
    }
}

uint64_t RegisterBase::BytesToRaw(const std::vector<uint8_t>& bytes) const {
    uint64_t raw = 0;
    size_t n = bytes.size();
    for (size_t i = 0; i < n; ++i) {
        // Takes the most significant byte first: the bytes 34 12 give 0x1234 in little endian and
        // 0x3412 in big endian.
        size_t k = endianess_ == LittleEndian ? n - 1 - i : i;
        raw = (raw << 8) | bytes[k];
    }
    return raw;
}

std::vector<uint8_t> RegisterBase::RawToBytes(uint64_t raw, size_t length) const {
    std::vector<uint8_t> bytes(length);
    // Starts at the least significant byte; length must not exceed 8, the width of raw.
    for (size_t i = 0; i < length; ++i) {
        uint8_t b = static_cast<uint8_t>(raw >> (8 * i));
        bytes[endianess_ == LittleEndian ? i : length - 1 - i] = b;
    }
    return bytes;
}

}  // namespace GenApi_3_3_TAVRIC::detail
