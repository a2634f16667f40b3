#pragma once
#include <GenApi/IValue.h>

namespace GenApi_3_3_TAVRIC {

// Its text form is "1" for true and "0" for false.
class GENAPI_API IBoolean : virtual public IValue {
public:
    ~IBoolean() override;
    virtual void SetValue(bool value, bool Verify = true) = 0;
    virtual IBoolean& operator=(bool value) {
        SetValue(value);
        return *this;
    }
    virtual bool GetValue(bool Verify = false, bool IgnoreCache = false) const = 0;
    virtual bool operator()() const { return GetValue(); }
};

}  // namespace GenApi_3_3_TAVRIC
