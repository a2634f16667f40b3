#pragma once
// MaskedIntReg node: a bit field (LSB/MSB, or Bit) of a register of up to 8
// bytes. Bits are numbered from the least significant bit in a LittleEndian
// register and from the most significant bit in a BigEndian one. Writing
// reads the register, replaces the field and writes the register back.
// StructEntry elements of a StructReg become nodes of this type.

#include "nodes/RegisterBase.h"
#include "nodes/PlainPresentation.h"

namespace GenApi_3_3_TAVRIC::detail {

class MaskedIntRegNode final : public RegisterBase, public PlainIntegerPresentation {
public:
    MaskedIntRegNode(NodeMapImpl& map, std::string name) : RegisterBase(map, std::move(name)) {}

    void Resolve() override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIInteger; }
    INode* GetNode() override { return this; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& text, bool Verify = true) override;
    bool IsValueCacheValid() const override { return CacheValid(); }

    void SetValue(int64_t value, bool Verify = true) override;
    int64_t GetValue(bool Verify = false, bool IgnoreCache = false) override;
    int64_t GetMin() override;
    int64_t GetMax() override;

protected:
    bool LoadProperty(const pugi::xml_node& child) override;

private:
    // Shift of the field's lowest bit within the register value, and its width.
    void Field(int64_t length, int& shift, int& width) const;

    int lsb_ = -1, msb_ = -1;
    ESign sign_ = Unsigned;
};

}  // namespace GenApi_3_3_TAVRIC::detail
