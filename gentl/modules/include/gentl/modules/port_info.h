#pragma once
// The two records every module's base part carries about its GenTL port:
// GenTL::PortInfo (what GetPortInfo answers) and GenTL::UrlInfo (the schema version
// GetPortURLInfo answers). Built with the defaults below; a module's constructor
// overwrites what describes it, and nothing changes them afterwards, so they are
// read without a lock.

#include <cstdint>
#include <string>

#include "gentl/api/gentl.h"
#include "gentl/modules/producer_info.h"

namespace GenTL {

struct PortInfo {
    std::string id = "Unknown ID";
    std::string vendor = kProducerVendor;
    std::string model = kProducerModel;
    std::string tlType = kProducerTlType;
    std::string module = "Unknown Module";
    bool8_t littleEndian = true;
    bool8_t bigEndian = false;
    bool8_t accessRead = true;
    bool8_t accessWrite = true;
    bool8_t accessNotAvailable = false;
    bool8_t accessNotImplemented = false;
    std::string version = kProducerVersion;
    std::string portName = "Unknown Port Name";
};

struct UrlInfo {
    int32_t schemaVersionMajor = 0;
    int32_t schemaVersionMinor = 0;
};

}  // namespace GenTL
