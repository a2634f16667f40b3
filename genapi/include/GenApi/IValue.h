#pragma once
#include <GenApi/IBase.h>

namespace GenApi_3_3_TAVRIC {

class INode;

// A node whose value can be read and written as text.
class GENAPI_API IValue : virtual public IBase {
public:
    ~IValue() override;
    virtual INode* GetNode() = 0;
    virtual gcstring ToString(bool Verify = false, bool IgnoreCache = false) = 0;
    virtual void FromString(const gcstring& text, bool Verify = true) = 0;
    virtual bool IsValueCacheValid() const = 0;
};

}  // namespace GenApi_3_3_TAVRIC
