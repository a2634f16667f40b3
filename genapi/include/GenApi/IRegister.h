/*
 * Interface for a node accessed as raw bytes through the caller's buffer, with the register's
 * address and length to query.
 */
#pragma once
#include <GenApi/IValue.h>

namespace GenApi_3_3_TAVRIC {

class GENAPI_API IRegister : virtual public IValue {
public:
    ~IRegister() override;
    virtual void Set(const uint8_t* buffer, int64_t length, bool Verify = true) = 0;
    virtual void Get(uint8_t* buffer, int64_t length, bool Verify = false, bool IgnoreCache = false) = 0;
    virtual int64_t GetLength() = 0;
    virtual int64_t GetAddress() = 0;
};

}  // namespace GenApi_3_3_TAVRIC
