#pragma once
// The mark the stream register map tells the driver-assisted multipart stream by.
// (The event-sensor streams, GenTL::DataStreamGevUDPEvs in gentl/hal/udp and
// GenTL::DataStreamGevEvsLwf in gentl/hal/lwf, the register map knows by their
// ITriggerSource.)

#include "gentl/stream/data_stream_gev.h"

namespace GenTL {

// Carried by GenTL::DataStreamGevMultipartLwf (gentl/hal/lwf) alone, the stream
// that stripes one image over several blocks: only there does the register map offer
// the number of parts.
class IStripedImageStream {
public:
    virtual ~IStripedImageStream() = default;
};

}  // namespace GenTL
