#pragma once
// The send rule shared by the producer's loggers: a record is sent when its level
// number is less than or equal to the logger's threshold.

#include <cstdint>

#include "tavriclog/tavric_log.h"

namespace GenTL {

class LevelFilter : public IFilterOutFn {
public:
    // Registered on the logger's own bus; runs on the sending thread. A text that is
    // not a record of WriteLogRecord is dropped. Never throws.
    bool FilterOut(const char* text) override;
    virtual ~LevelFilter() = default;

    uint16_t OutPort() const { return outPort_; }
    int32_t Threshold() const { return threshold_; }

protected:
    uint16_t outPort_ = 0;     // "ports" / "gentl_out" or "hal_out"
    int32_t threshold_ = 400;  // "levels" / "gentl" or "hal"
};

}  // namespace GenTL
