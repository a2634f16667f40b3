#pragma once
// Names of the status codes an RDMA (Network Direct) provider returns, for log texts.

#include <cstdint>
#include <string>
#include <unordered_map>

namespace GenTL {

// The 44 status codes of the provider interface, keyed by their 32-bit value.
const std::unordered_map<int32_t, const char*>& NdStatusNames();

// The constant name of code, or null when the table lacks it.
const char* FindNdStatusName(int32_t code);

// The constant name of code, or the code as upper-case hex digits without prefix or
// leading zeros (0x12AB gives "12AB") when the table lacks it.
std::string NdStatusText(int32_t code);

}  // namespace GenTL
