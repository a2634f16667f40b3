/*
 * Reads and replaces a run of bits inside a register of at most 8 bytes. LoadProperty gathers the
 * bit positions and sign, Resolve completes and checks them, and Field turns them into a shift and
 * width for each read, write and limit query. Sign extension and limits come from the integer
 * register's helpers, applied to the field width instead of the register width.
 */
#include "nodes/MaskedIntRegNode.h"

#include "engine/NodeMapImpl.h"
#include "nodes/IntRegNode.h"
#include "nodes/IntegerNode.h"

#include <cstring>

namespace GenApi_3_3_TAVRIC::detail {

bool MaskedIntRegNode::LoadProperty(const pugi::xml_node& child) {
    const char* n = child.name();
    auto bit = [&]() {
        int64_t b = ParseInt(child);
        // Rejecting negatives keeps -1 free to mean "not given", which Resolve relies on.
        if (b < 0 || b > 63) NODE_THROW(RuntimeException, "%s %lld out of 0..63", n, static_cast<long long>(b));
        return static_cast<int>(b);
    };
    if (!std::strcmp(n, "LSB"))
        lsb_ = bit();
    else if (!std::strcmp(n, "MSB"))
        msb_ = bit();
    else if (!std::strcmp(n, "Bit"))
        lsb_ = msb_ = bit();
    else if (!std::strcmp(n, "Sign"))
        sign_ = ParseSign(Text(child));
    else if (LoadPresentation(n, [&] { return Text(child); })) {
    } else if (!std::strcmp(n, "StructEntry")) {
    }  // the StructReg's other entries
    else
        return RegisterBase::LoadProperty(child);
    return true;
}

void MaskedIntRegNode::Resolve() {
    RegisterBase::Resolve();
    if (lsb_ < 0 && msb_ < 0) NODE_THROW(RuntimeException, "bit field has neither LSB/MSB nor Bit");
    // When only one end is given the other takes its value, which makes a field of one bit.
    if (lsb_ < 0) lsb_ = msb_;
    if (msb_ < 0) msb_ = lsb_;
    if (!LengthIsConstant()) return;
    int64_t len = Length();
    if (len < 1 || len > 8)
        NODE_THROW(RuntimeException, "bit field in a register of %lld bytes (1 to 8 allowed)",
                   static_cast<long long>(len));
    int shift, width;
    // Called only for its exception, so a field outside the register fails at load; shift and
    // width are discarded.
    Field(len, shift, width);
}

void MaskedIntRegNode::Field(int64_t length, int& shift, int& width) const {
    int bits = static_cast<int>(length * 8);
    if (endianess_ == LittleEndian) {
        shift = lsb_;
        width = msb_ - lsb_ + 1;
    } else {
        // Bit 0 is the top bit here, so LSB has the larger number. In 16 bits, LSB 15 and MSB 8
        // give shift 0 and width 8. In the LittleEndian branch, LSB 4 and MSB 7 give shift 4 and
        // width 4.
        shift = bits - 1 - lsb_;
        width = lsb_ - msb_ + 1;
    }
    // A width below 1 means LSB and MSB are in the wrong order for this byte order.
    if (width < 1 || shift < 0 || shift + width > bits)
        NODE_THROW(RuntimeException, "bits LSB %d, MSB %d do not lie in a %s register of %d bits", lsb_, msb_,
                   endianess_ == LittleEndian ? "LittleEndian" : "BigEndian", bits);
}

int64_t MaskedIntRegNode::GetValue(bool Verify, bool IgnoreCache) {
    NodeMapImpl::Lock lock(map_);
    std::vector<uint8_t> bytes = ReadBytes(Verify, IgnoreCache);
    if (bytes.empty() || bytes.size() > 8)
        NODE_THROW(RuntimeException, "bit field in a register of %zu bytes", bytes.size());
    int shift, width;
    Field(static_cast<int64_t>(bytes.size()), shift, width);
    // Register bits above the field survive the shift; FieldValue masks them off before extending
    // the sign.
    return FieldValue(BytesToRaw(bytes) >> shift, width, sign_);
}

void MaskedIntRegNode::SetValue(int64_t value, bool Verify) {
    NodeMapImpl::Lock lock(map_);
    EvalGuard guard(*this);
    CheckWritable();
    if (Verify) CheckIntRange(name_, value, GetMin(), GetMax(), 1);
    // The whole register is fetched first because the bits outside the field have to be written
    // back unchanged.
    std::vector<uint8_t> bytes = CurrentBytes();
    if (bytes.empty() || bytes.size() > 8)
        NODE_THROW(RuntimeException, "bit field in a register of %zu bytes", bytes.size());
    int shift, width;
    Field(static_cast<int64_t>(bytes.size()), shift, width);
    // Width 64 is split off because shifting by 64 is undefined. With shift 4 and width 4 the mask
    // is 0xF0, so writing 5 into 0xAB gives 0x5B. The mask also cuts an oversized value when
    // Verify is off: 0x15 stores 5 as well.
    uint64_t mask = (width >= 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1) << shift;
    uint64_t raw = (BytesToRaw(bytes) & ~mask) | ((static_cast<uint64_t>(value) << shift) & mask);
    WriteBytes(RawToBytes(raw, bytes.size()), Verify);
}

int64_t MaskedIntRegNode::GetMin() {
    int shift, width;
    // The length is asked for on each call because it need not be constant.
    Field(Length(), shift, width);
    return FieldMin(width, sign_);
}

int64_t MaskedIntRegNode::GetMax() {
    int shift, width;
    Field(Length(), shift, width);
    return FieldMax(width, sign_);
}

gcstring MaskedIntRegNode::ToString(bool Verify, bool IgnoreCache) {
    return gcstring(std::to_string(GetValue(Verify, IgnoreCache)));
}

void MaskedIntRegNode::FromString(const gcstring& text, bool Verify) {
    int64_t v;
    if (!TextToInt(text.str(), v)) NODE_THROW(InvalidArgumentException, "'%s' is no integer", text.c_str());
    SetValue(v, Verify);
}

}  // namespace GenApi_3_3_TAVRIC::detail
