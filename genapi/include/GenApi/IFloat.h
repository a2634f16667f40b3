/*
 * Interface for a node holding a double, with its limits, increment and display hints. Assignment
 * ends in SetValue, and the call and dereference operators end in GetValue, so an implementation
 * that supplies those two gets the operators with them.
 */
#pragma once
#include <GenApi/IValue.h>

namespace GenApi_3_3_TAVRIC {

class GENAPI_API IFloat : virtual public IValue {
public:
    ~IFloat() override;
    virtual void SetValue(double value, bool Verify = true) = 0;
    // Writes the node's value with Verify true; it does not rebind the reference to another node.
    virtual IFloat& operator=(double value) {
        SetValue(value);
        return *this;
    }
    virtual double GetValue(bool Verify = false, bool IgnoreCache = false) = 0;
    virtual double operator()() { return GetValue(); }
    virtual double operator*() { return GetValue(); }
    virtual double GetMin() = 0;
    virtual double GetMax() = 0;
    virtual bool HasInc() = 0;
    virtual EIncMode GetIncMode() = 0;
    virtual double GetInc() = 0;
    virtual double_autovector_t GetListOfValidValues(bool bounded = true) = 0;
    virtual ERepresentation GetRepresentation() = 0;
    virtual gcstring GetUnit() const = 0;
    virtual EDisplayNotation GetDisplayNotation() const = 0;
    virtual int64_t GetDisplayPrecision() const = 0;
    virtual void ImposeMin(double value) = 0;
    virtual void ImposeMax(double value) = 0;
};

}  // namespace GenApi_3_3_TAVRIC
