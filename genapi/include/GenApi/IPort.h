#pragma once
#include <GenApi/IBase.h>

namespace GenApi_3_3_TAVRIC {

// Byte access to a device's register space. Implemented by transports and by
// the Port nodes of a node map.
class GENAPI_API IPort : virtual public IBase {
public:
    ~IPort() override;
    virtual void Read(void* buffer, int64_t address, int64_t length) = 0;
    virtual void Write(const void* buffer, int64_t address, int64_t length) = 0;
};

}  // namespace GenApi_3_3_TAVRIC
