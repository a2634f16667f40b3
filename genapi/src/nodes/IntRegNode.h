#pragma once
// IntReg node: an integer register of 1 to 8 bytes with its byte order and sign.

#include "nodes/RegisterBase.h"
#include "nodes/PlainPresentation.h"

namespace GenApi_3_3_TAVRIC::detail {

class IntRegNode final : public RegisterBase, public PlainIntegerPresentation {
public:
    IntRegNode(NodeMapImpl& map, std::string name) : RegisterBase(map, std::move(name)) {}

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
    ESign sign_ = Unsigned;
};

// Limits of a two's-complement or unsigned field of `bits` bits (1..64),
// clipped to int64.
int64_t FieldMin(int bits, ESign sign);
int64_t FieldMax(int bits, ESign sign);
// The field's value as int64: sign-extended when signed.
int64_t FieldValue(uint64_t raw, int bits, ESign sign);
ESign ParseSign(const std::string& text);

}  // namespace GenApi_3_3_TAVRIC::detail
