#pragma once
// GenApi's port over a producer module's ReadPort and WritePort, as the SDK's node
// maps of the producer's modules use it; a failed call becomes the exception GenApi
// expects of a port, carrying the code.

#include <GenApi/GenApi.h>

#include <string>

#include "gentl/modules/ibase_module.h"

namespace tavric::testing {

class ModulePort : public GenApi::IPort {
public:
    explicit ModulePort(GenTL::IBaseModule& module) : module_(module) {}
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    void Read(void* buffer, int64_t address, int64_t length) override {
        size_t size = static_cast<size_t>(length);
        lastRead = module_.ReadPort(static_cast<uint64_t>(address), buffer, &size);
        if (lastRead != 0)
            throw GenICam::AccessException(("ReadPort failed: " + std::to_string(lastRead)).c_str(), __FILE__,
                                           __LINE__);
    }
    void Write(const void* buffer, int64_t address, int64_t length) override {
        size_t size = static_cast<size_t>(length);
        lastWrite = module_.WritePort(static_cast<uint64_t>(address), buffer, &size);
        if (lastWrite != 0)
            throw GenICam::AccessException(("WritePort failed: " + std::to_string(lastWrite)).c_str(), __FILE__,
                                           __LINE__);
    }
    GenTL::GC_ERROR lastRead = 0;
    GenTL::GC_ERROR lastWrite = 0;

private:
    GenTL::IBaseModule& module_;
};

// The document exactly as a consumer reads it: the URL first, then 0xF0F00000 with
// the URL's length.
inline std::string ReadServedDocument(GenTL::IBaseModule& m) {
    size_t size = 0;
    if (m.GetPortURL(nullptr, &size) != 0) return {};
    std::string url(size, '\0');
    if (m.GetPortURL(url.data(), &size) != 0) return {};
    const size_t at = url.find(";F0F00000;");
    if (at == std::string::npos) return {};
    const size_t length = std::strtoull(url.c_str() + at + 10, nullptr, 16);
    std::string doc(length, '\0');
    size = length;
    if (m.ReadPort(0xF0F00000, doc.data(), &size) != 0) return {};
    return doc;
}

}  // namespace tavric::testing
