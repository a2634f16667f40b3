/*
 * Routes byte transfers to an attached chunk buffer, a delivered event or a connected IPort. A
 * ChunkID always selects the chunk; an EventID selects the event only while no port is connected;
 * otherwise the port is used. Connect, AttachChunk and DeliverEvent supply the backing and call
 * Changed. Until the selected backing exists, the access mode is NA and transfers throw.
 */
#include "nodes/PortNode.h"

#include "engine/NodeMapImpl.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace GenApi_3_3_TAVRIC::detail {

std::vector<PortNode*> PortsOf(const NodeMapImpl& map) {
    std::vector<PortNode*> ports;
    // The returned pointers are borrowed: the map keeps ownership, so they last only as long as
    // its nodes.
    for (auto& n : map.Nodes())
        if (auto* p = dynamic_cast<PortNode*>(n.get())) ports.push_back(p);
    return ports;
}

bool ParseHexId(const std::string& text, uint64_t& out) {
    std::string t = text;
    // A bare "0x" keeps its prefix and then fails, since parsing stops at the x.
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
    // 16 hexadecimal digits fill the 64 bits of out.
    if (t.empty() || t.size() > 16) return false;
    auto r = std::from_chars(t.data(), t.data() + t.size(), out, 16);
    // Parsing must reach the end of the text. "1G" returns false but has already stored 1 in out,
    // so out is meaningful only on true.
    return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

bool PortNode::LoadProperty(const pugi::xml_node& child) {
    const char* n = child.name();
    if (!std::strcmp(n, "ChunkID")) {
        if (!ParseHexId(Text(child), chunkId_))
            NODE_THROW(RuntimeException, "ChunkID '%s' is no hexadecimal id", Text(child).c_str());
        hasChunkId_ = true;
        return true;
    }
    if (!std::strcmp(n, "SwapEndianess")) {
        swapEndianess_ = ParseYesNo(child);
        return true;
    }
    // Unlike the branches above this one does not return, so the base class receives the EventID
    // element too.
    if (!std::strcmp(n, "EventID")) {
        if (!ParseHexId(Text(child), eventId_))
            NODE_THROW(RuntimeException, "EventID '%s' is no hexadecimal id", Text(child).c_str());
        hasEventId_ = true;
    }
    return NodeBase::LoadProperty(child);
}

EAccessMode PortNode::OwnAccessMode() const {
    if (hasChunkId_) return chunk_ ? RW : NA;
    if (hasEventId_ && !port_) return eventDelivered_ ? RW : NA;
    if (!port_) return NA;
    EAccessMode m = port_->GetAccessMode();
    // A connected port that reports no defined mode is treated as readable and writable.
    return m == _UndefinedAccesMode ? RW : m;
}

void PortNode::Connect(IPort* port) {
    NodeMapImpl::Lock lock(map_);
    port_ = port;
    Changed();
}

void PortNode::AttachChunk(uint8_t* data, int64_t length) {
    // The buffer is not copied. It must stay alive until DetachChunk or another attach, and Write
    // changes it in place. Null data forces the length to 0.
    chunk_ = data;
    chunkLength_ = data ? length : 0;
    Changed();
}

void PortNode::DetachChunk() { AttachChunk(nullptr, 0); }

void PortNode::DeliverEvent(const uint8_t* data, size_t length) {
    // The event is copied, so the caller may release its data afterwards, and later writes change
    // only this copy.
    event_.assign(data, data + length);
    eventDelivered_ = true;
    Changed();
}

void PortNode::CheckRange(int64_t address, int64_t length, int64_t size) const {
    // Comparing length with size - address avoids the overflow that address + length could cause,
    // and the earlier tests keep the difference from going negative. With size 16 and address 12,
    // 4 bytes pass and 5 throw.
    if (address < 0 || length < 0 || address > size || length > size - address)
        NODE_THROW(OutOfRangeException, "access of %lld bytes at 0x%llx lies outside its %lld bytes",
                   static_cast<long long>(length), static_cast<unsigned long long>(address),
                   static_cast<long long>(size));
}

void PortNode::Read(void* buffer, int64_t address, int64_t length) {
    NodeMapImpl::Lock lock(map_);
    if (hasChunkId_) {
        if (!chunk_) NODE_THROW(AccessException, "no chunk attached");
        CheckRange(address, length, chunkLength_);
        std::memcpy(buffer, chunk_ + address, static_cast<size_t>(length));
    } else if (hasEventId_ && !port_) {
        if (!eventDelivered_) NODE_THROW(AccessException, "no event delivered");
        CheckRange(address, length, static_cast<int64_t>(event_.size()));
        std::memcpy(buffer, event_.data() + address, static_cast<size_t>(length));
    } else {
        if (!port_) NODE_THROW(AccessException, "port not connected");
        port_->Read(buffer, address, length);
    }
    // The whole transfer is reversed as one unit, whatever its length: 01 02 03 04 becomes 04 03
    // 02 01.
    if (swapEndianess_) std::reverse(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + length);
}

void PortNode::Write(const void* buffer, int64_t address, int64_t length) {
    NodeMapImpl::Lock lock(map_);
    // Declared outside the if because buffer may point into it until the write is done; the
    // caller's const data is never reversed in place.
    std::vector<uint8_t> swapped;
    if (swapEndianess_) {
        swapped.assign(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + length);
        std::reverse(swapped.begin(), swapped.end());
        buffer = swapped.data();
    }
    if (hasChunkId_) {
        if (!chunk_) NODE_THROW(AccessException, "no chunk attached");
        CheckRange(address, length, chunkLength_);
        std::memcpy(chunk_ + address, buffer, static_cast<size_t>(length));
    } else if (hasEventId_ && !port_) {
        if (!eventDelivered_) NODE_THROW(AccessException, "no event delivered");
        CheckRange(address, length, static_cast<int64_t>(event_.size()));
        std::memcpy(event_.data() + address, buffer, static_cast<size_t>(length));
    } else {
        if (!port_) NODE_THROW(AccessException, "port not connected");
        port_->Write(buffer, address, length);
    }
}

}  // namespace GenApi_3_3_TAVRIC::detail
