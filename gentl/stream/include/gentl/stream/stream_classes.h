#pragma once
// The GigE Vision stream classes the stream register map tells apart by their
// run-time class: the driver-assisted event-sensor stream and the driver-assisted
// multipart stream. Their receive engines fill them in; until then each is a
// GenTL::DataStreamGev under its own name. (The socket event-sensor stream,
// GenTL::DataStreamGevUDPEvs, lives in gentl/hal/udp; the register map knows
// event-sensor streams by their ITriggerSource.)

#include "gentl/stream/data_stream_gev.h"

namespace GenTL {

class DataStreamGevEvsLwf : public DataStreamGev {
public:
    using DataStreamGev::DataStreamGev;
};

class DataStreamGevMultipartLwf : public DataStreamGev {
public:
    using DataStreamGev::DataStreamGev;
};

}  // namespace GenTL
