/*
 * Interface for a node holding a 64-bit integer, with its limits, increment and unit. The
 * operators are shorthand for SetValue and GetValue with their default arguments.
 */
#pragma once
#include <GenApi/IValue.h>

namespace GenApi_3_3_TAVRIC {

class GENAPI_API IInteger : virtual public IValue {
public:
    ~IInteger() override;
    virtual void SetValue(int64_t value, bool Verify = true) = 0;
    virtual IInteger& operator=(int64_t value) {
        SetValue(value);
        return *this;
    }
    virtual int64_t GetValue(bool Verify = false, bool IgnoreCache = false) = 0;
    virtual int64_t operator()() { return GetValue(); }
    // Looks like a pointer dereference but reads the node, with Verify and IgnoreCache both false,
    // so a cached value may be returned.
    virtual int64_t operator*() { return GetValue(); }
    virtual int64_t GetMin() = 0;
    virtual int64_t GetMax() = 0;
    virtual EIncMode GetIncMode() = 0;
    virtual int64_t GetInc() = 0;
    virtual int64_autovector_t GetListOfValidValues(bool bounded = true) = 0;
    virtual ERepresentation GetRepresentation() = 0;
    virtual gcstring GetUnit() = 0;
    virtual void ImposeMin(int64_t value) = 0;
    virtual void ImposeMax(int64_t value) = 0;
};

}  // namespace GenApi_3_3_TAVRIC
