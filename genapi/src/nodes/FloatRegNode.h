/*
 * Declares a register node that shows its bytes as a float. Register access comes from
 * RegisterBase and the display properties from PlainFloatPresentation, so this class keeps no data
 * of its own and adds only the conversion and the limits.
 */
#pragma once
// FloatReg node: an IEEE 754 register of 4 or 8 bytes in its byte order.

#include "nodes/RegisterBase.h"
#include "nodes/PlainPresentation.h"

#include <optional>

namespace GenApi_3_3_TAVRIC::detail {

class FloatRegNode final : public RegisterBase, public PlainFloatPresentation {
public:
    FloatRegNode(NodeMapImpl& map, std::string name) : RegisterBase(map, std::move(name)) {}

    void Resolve() override;
    EInterfaceType GetPrincipalInterfaceType() const override { return intfIFloat; }
    INode* GetNode() override { return this; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& text, bool Verify = true) override;
    // The value is decoded from the bytes on each read, so it is as current as the register's
    // cache.
    bool IsValueCacheValid() const override { return CacheValid(); }

    void SetValue(double value, bool Verify = true) override;
    double GetValue(bool Verify = false, bool IgnoreCache = false) override;
    double GetMin() override;
    double GetMax() override;
    double GetInc() override;

protected:
    bool LoadProperty(const pugi::xml_node& child) override;

private:
};

}  // namespace GenApi_3_3_TAVRIC::detail
