/*
 * Converts the bytes of a whole register to an int64 and back. A read runs through ReadBytes,
 * BytesToRaw and FieldValue; a write passes the access, length and range checks before RawToBytes
 * and WriteBytes. The free functions for sign, limits and sign extension work on any bit width,
 * and the masked register node uses them for its bit fields too.
 */
#include "nodes/IntRegNode.h"

#include "engine/NodeMapImpl.h"
#include "nodes/IntegerNode.h"

#include <cstring>
#include <limits>

namespace GenApi_3_3_TAVRIC::detail {

// The match is exact: any other text, an empty one included, yields Unsigned without an error.
ESign ParseSign(const std::string& t) { return t == "Signed" ? Signed : Unsigned; }

int64_t FieldMin(int bits, ESign sign) {
    if (sign == Unsigned) return 0;
    // 64 bits are handled apart because the shift below cannot form 2^63 as a positive int64. For
    // 8 signed bits it gives -(1 << 7) = -128.
    if (bits >= 64) return std::numeric_limits<int64_t>::min();
    return -(int64_t(1) << (bits - 1));
}

int64_t FieldMax(int bits, ESign sign) {
    if (sign == Signed) return bits >= 64 ? std::numeric_limits<int64_t>::max() : (int64_t(1) << (bits - 1)) - 1;
    // 63 unsigned bits already reach the int64 maximum, and 64 bits would exceed it, so both are
    // clipped here.
    if (bits >= 63) return std::numeric_limits<int64_t>::max();
    return (int64_t(1) << bits) - 1;
}

int64_t FieldValue(uint64_t raw, int bits, ESign sign) {
    if (bits < 64) raw &= (uint64_t(1) << bits) - 1;
    // The mask above drops stray upper bits first, then a set top bit is copied upwards. With 8
    // bits, raw 0xFF becomes -1 when signed and stays 255 when unsigned. At 64 bits both steps are
    // skipped, as a shift by 64 is undefined.
    if (sign == Signed && bits < 64 && (raw >> (bits - 1)) & 1) raw |= ~((uint64_t(1) << bits) - 1);
    return static_cast<int64_t>(raw);
}

bool IntRegNode::LoadProperty(const pugi::xml_node& child) {
    const char* n = child.name();
    if (!std::strcmp(n, "Sign"))
        sign_ = ParseSign(Text(child));
    else if (LoadPresentation(n, [&] { return Text(child); })) {
    } else
        return RegisterBase::LoadProperty(child);
    return true;
}

void IntRegNode::Resolve() {
    RegisterBase::Resolve();
    // A length that can vary is not checked here; GetValue and SetValue test it on each call.
    if (!LengthIsConstant()) return;
    int64_t len = Length();
    if (len < 1 || len > 8)
        NODE_THROW(RuntimeException, "integer register of %lld bytes (1 to 8 allowed)", static_cast<long long>(len));
}

int64_t IntRegNode::GetValue(bool Verify, bool IgnoreCache) {
    NodeMapImpl::Lock lock(map_);
    std::vector<uint8_t> bytes = ReadBytes(Verify, IgnoreCache);
    if (bytes.empty() || bytes.size() > 8) NODE_THROW(RuntimeException, "integer register of %zu bytes", bytes.size());
    return FieldValue(BytesToRaw(bytes), static_cast<int>(bytes.size() * 8), sign_);
}

void IntRegNode::SetValue(int64_t value, bool Verify) {
    NodeMapImpl::Lock lock(map_);
    EvalGuard guard(*this);
    CheckWritable();
    int64_t len = Length();
    if (len < 1 || len > 8) NODE_THROW(RuntimeException, "integer register of %lld bytes", static_cast<long long>(len));
    // Step 1 leaves only the two limits to check, since CheckIntRange tests the grid for
    // increments above 1.
    if (Verify) CheckIntRange(name_, value, GetMin(), GetMax(), 1);
    WriteBytes(RawToBytes(static_cast<uint64_t>(value), static_cast<size_t>(len)), Verify);
}

int64_t IntRegNode::GetMin() { return FieldMin(static_cast<int>(Length() * 8), sign_); }
int64_t IntRegNode::GetMax() { return FieldMax(static_cast<int>(Length() * 8), sign_); }

gcstring IntRegNode::ToString(bool Verify, bool IgnoreCache) {
    return gcstring(std::to_string(GetValue(Verify, IgnoreCache)));
}

void IntRegNode::FromString(const gcstring& text, bool Verify) {
    int64_t v;
    if (!TextToInt(text.str(), v)) NODE_THROW(InvalidArgumentException, "'%s' is no integer", text.c_str());
    SetValue(v, Verify);
}

}  // namespace GenApi_3_3_TAVRIC::detail
