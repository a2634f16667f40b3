#pragma once
// The GigE Vision stream classes the stream register map tells apart by their
// run-time class: the driver-assisted event-sensor stream, whose receive engine fills
// it in (until then a GenTL::DataStreamGev under its own name), and the mark of the
// driver-assisted multipart stream. (The socket event-sensor stream,
// GenTL::DataStreamGevUDPEvs, lives in gentl/hal/udp; the register map knows
// event-sensor streams by their ITriggerSource.)

#include "gentl/stream/data_stream_gev.h"

namespace GenTL {

class DataStreamGevEvsLwf : public DataStreamGev {
public:
    using DataStreamGev::DataStreamGev;
};

// Carried by GenTL::DataStreamGevMultipartLwf (gentl/hal/lwf) alone, the stream
// that stripes one image over several blocks: only there does the register map offer
// the number of parts.
class IStripedImageStream {
public:
    virtual ~IStripedImageStream() = default;
};

}  // namespace GenTL
