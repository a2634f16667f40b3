#pragma once
// Register node: the raw bytes of a register. Its text is "0x" and two
// hexadecimal digits per byte, in address order.

#include "nodes/RegisterBase.h"

namespace GenApi_3_3_TAVRIC::detail {

class RegisterNode final : public RegisterBase, public IRegister {
public:
    RegisterNode(NodeMapImpl& map, std::string name) : RegisterBase(map, std::move(name)) {}

    EInterfaceType GetPrincipalInterfaceType() const override { return intfIRegister; }
    INode* GetNode() override { return this; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& text, bool Verify = true) override;
    bool IsValueCacheValid() const override { return CacheValid(); }

    void Set(const uint8_t* buffer, int64_t length, bool Verify = true) override;
    void Get(uint8_t* buffer, int64_t length, bool Verify = false, bool IgnoreCache = false) override;
    int64_t GetLength() override { return Length(); }
    int64_t GetAddress() override { return Address(); }
};

}  // namespace GenApi_3_3_TAVRIC::detail
