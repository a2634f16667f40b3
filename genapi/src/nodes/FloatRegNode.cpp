/*
 * Converts between register bytes and a double by way of a raw 64-bit integer. Reading goes from
 * ReadBytes through BytesToRaw to the bit pattern of a float or double; writing runs the same path
 * backwards. The register length picks the format, so it is checked in Resolve when constant and
 * again at every read and write.
 */
#include "nodes/FloatRegNode.h"

#include "engine/NodeMapImpl.h"
#include "nodes/FloatNode.h"
#include "nodes/IntegerNode.h"

#include <limits>

namespace GenApi_3_3_TAVRIC::detail {

bool FloatRegNode::LoadProperty(const pugi::xml_node& child) {
    const char* n = child.name();
    if (LoadPresentation(
            n, [&] { return Text(child); }, [&] { return ParseInt(child); }))
        return true;
    return RegisterBase::LoadProperty(child);
}

void FloatRegNode::Resolve() {
    RegisterBase::Resolve();
    // A length that is not constant cannot be judged yet; GetValue and SetValue throw if it turns
    // out wrong.
    if (LengthIsConstant() && Length() != 4 && Length() != 8)
        NODE_THROW(RuntimeException, "float register of %lld bytes (4 or 8 allowed)", static_cast<long long>(Length()));
}

double FloatRegNode::GetValue(bool Verify, bool IgnoreCache) {
    NodeMapImpl::Lock lock(map_);
    std::vector<uint8_t> bytes = ReadBytes(Verify, IgnoreCache);
    uint64_t raw = BytesToRaw(bytes);
    if (bytes.size() == 4) {
        uint32_t r32 = static_cast<uint32_t>(raw);
        float f;
        // memcpy reinterprets the bits, where a cast would convert the number and a pointer cast
        // would break the aliasing rules. The bits 0x3F800000 give 1.0.
        std::memcpy(&f, &r32, 4);
        return f;
    }
    if (bytes.size() == 8) {
        double d;
        std::memcpy(&d, &raw, 8);
        return d;
    }
    NODE_THROW(RuntimeException, "float register of %zu bytes", bytes.size());
}

void FloatRegNode::SetValue(double value, bool Verify) {
    NodeMapImpl::Lock lock(map_);
    EvalGuard guard(*this);
    CheckWritable();
    if (Verify) CheckFloatRange(name_, value, GetMin(), GetMax());
    int64_t len = Length();
    uint64_t raw;
    if (len == 4) {
        // Narrowing rounds to the nearest floats' precision: 0.1 written to a 4-byte register
        // reads back as about 0.100000001. With Verify the limits have already kept the value
        // within float range.
        float f = static_cast<float>(value);
        uint32_t r32;
        std::memcpy(&r32, &f, 4);
        raw = r32;
    } else if (len == 8) {
        std::memcpy(&raw, &value, 8);
    } else {
        NODE_THROW(RuntimeException, "float register of %lld bytes", static_cast<long long>(len));
    }
    WriteBytes(RawToBytes(raw, static_cast<size_t>(len)), Verify);
}

double FloatRegNode::GetMin() {
    // Uses the negated max because numeric_limits min() is the smallest positive normal number,
    // not the lowest one.
    return Length() == 4 ? -static_cast<double>(std::numeric_limits<float>::max())
                         : -std::numeric_limits<double>::max();
}

double FloatRegNode::GetMax() {
    return Length() == 4 ? static_cast<double>(std::numeric_limits<float>::max()) : std::numeric_limits<double>::max();
}

double FloatRegNode::GetInc() { NODE_THROW(RuntimeException, "has no increment"); }

gcstring FloatRegNode::ToString(bool Verify, bool IgnoreCache) {
    return gcstring(FloatToText(GetValue(Verify, IgnoreCache)));
}

void FloatRegNode::FromString(const gcstring& text, bool Verify) {
    double v;
    if (!TextToFloat(text.str(), v)) NODE_THROW(InvalidArgumentException, "'%s' is no number", text.c_str());
    SetValue(v, Verify);
}

}  // namespace GenApi_3_3_TAVRIC::detail
