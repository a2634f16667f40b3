/*
 * Interface for a node holding text; the operators forward to SetValue and GetValue.
 */
#pragma once
#include <GenApi/IValue.h>

namespace GenApi_3_3_TAVRIC {

class GENAPI_API IString : virtual public IValue {
public:
    ~IString() override;
    virtual void SetValue(const gcstring& value, bool Verify = true) = 0;
    // A literal works here too, because gcstring converts implicitly from a C string.
    virtual IString& operator=(const gcstring& value) {
        SetValue(value);
        return *this;
    }
    virtual gcstring GetValue(bool Verify = false, bool IgnoreCache = false) = 0;
    virtual gcstring operator()() { return GetValue(); }
    virtual gcstring operator*() { return GetValue(); }
    virtual int64_t GetMaxLength() = 0;
};

}  // namespace GenApi_3_3_TAVRIC
