#pragma once
// FloatReg node: an IEEE 754 register of 4 or 8 bytes in its byte order.

#include "nodes/RegisterBase.h"

#include <optional>

namespace GenApi_3_3_TAVRIC::detail {

class FloatRegNode final : public RegisterBase, public IFloat {
public:
    FloatRegNode(NodeMapImpl& map, std::string name) : RegisterBase(map, std::move(name)) {}

    void Resolve() override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIFloat; }
    INode* GetNode() override { return this; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& text, bool Verify = true) override;
    bool IsValueCacheValid() const override { return CacheValid(); }

    void SetValue(double value, bool Verify = true) override;
    double GetValue(bool Verify = false, bool IgnoreCache = false) override;
    double GetMin() override;
    double GetMax() override;
    bool HasInc() override { return false; }
    EIncMode GetIncMode() override { return noIncrement; }
    double GetInc() override;
    double_autovector_t GetListOfValidValues(bool) override { return {}; }
    ERepresentation GetRepresentation() override { return representation_; }
    gcstring GetUnit() const override { return unit_; }
    EDisplayNotation GetDisplayNotation() const override { return notation_; }
    int64_t GetDisplayPrecision() const override { return precision_; }
    void ImposeMin(double) override {}
    void ImposeMax(double) override {}

protected:
    bool LoadProperty(const pugi::xml_node& child) override;

private:
    std::string unit_;
    ERepresentation representation_ = PureNumber;
    EDisplayNotation notation_ = fnAutomatic;
    int64_t precision_ = 6;
};

}  // namespace GenApi_3_3_TAVRIC::detail
