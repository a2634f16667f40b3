/*
 * Interface for one enumeration entry, pairing its integer value with a symbolic name and a
 * numeric value.
 */
#pragma once
#include <GenApi/IValue.h>

namespace GenApi_3_3_TAVRIC {

class GENAPI_API IEnumEntry : virtual public IValue {
public:
    ~IEnumEntry() override;
    virtual int64_t GetValue() = 0;
    virtual gcstring GetSymbolic() const = 0;
    virtual double GetNumericValue() = 0;
    virtual bool IsSelfClearing() = 0;
};

}  // namespace GenApi_3_3_TAVRIC
