/*
 * Converts between a register's bytes and text, leaving transfer and caching to ReadBytes and
 * WriteBytes.
 */
#include "nodes/StringRegNode.h"

#include "engine/NodeMapImpl.h"

#include <algorithm>

namespace GenApi_3_3_TAVRIC::detail {

gcstring StringRegNode::GetValue(bool Verify, bool IgnoreCache) {
    std::vector<uint8_t> bytes = ReadBytes(Verify, IgnoreCache);
    auto end = std::find(bytes.begin(), bytes.end(), uint8_t(0));
    return gcstring(std::string(bytes.begin(), end));
}

void StringRegNode::SetValue(const gcstring& value, bool Verify) {
    NodeMapImpl::Lock lock(map_);
    EvalGuard guard(*this);
    CheckWritable();
    int64_t len = Length();
    // A text of exactly len bytes fits and is stored without a NUL.
    if (static_cast<int64_t>(value.size()) > len)
        NODE_THROW(OutOfRangeException, "text of %zu characters does not fit the register's %lld bytes", value.size(),
                   static_cast<long long>(len));
    // Zeros fill the rest: "AB" in a register of 4 bytes becomes 41 42 00 00.
    std::vector<uint8_t> bytes(static_cast<size_t>(len), 0);
    std::copy(value.str().begin(), value.str().end(), bytes.begin());
    WriteBytes(bytes, Verify);
}

}  // namespace GenApi_3_3_TAVRIC::detail
