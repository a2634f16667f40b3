#pragma once
// StringReg node: a text register; the text ends at the first NUL or at the
// register's end, and is written NUL-padded to the register's length.

#include "nodes/RegisterBase.h"

namespace GenApi_3_3_TAVRIC::detail {

class StringRegNode final : public RegisterBase, public IString {
public:
    StringRegNode(NodeMapImpl& map, std::string name) : RegisterBase(map, std::move(name)) {}

    EInterfaceType GetPrincipalInterfaceType() const override { return intfIString; }
    INode* GetNode() override { return this; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override { return GetValue(Verify, IgnoreCache); }
    void FromString(const gcstring& text, bool Verify = true) override { SetValue(text, Verify); }
    bool IsValueCacheValid() const override { return CacheValid(); }

    void SetValue(const gcstring& value, bool Verify = true) override;
    gcstring GetValue(bool Verify = false, bool IgnoreCache = false) override;
    int64_t GetMaxLength() override { return Length(); }
};

}  // namespace GenApi_3_3_TAVRIC::detail
