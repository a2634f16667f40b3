#pragma once
// The GigE Vision stream class the stream register map tells apart by its run-time
// class: the driver-assisted multipart stream. Its receive engine fills it in; until
// then it is a GenTL::DataStreamGev under its own name. (The event-sensor streams,
// GenTL::DataStreamGevUDPEvs in gentl/hal/udp and GenTL::DataStreamGevEvsLwf in
// gentl/hal/lwf, the register map knows by their ITriggerSource.)

#include "gentl/stream/data_stream_gev.h"

namespace GenTL {

class DataStreamGevMultipartLwf : public DataStreamGev {
public:
    using DataStreamGev::DataStreamGev;
};

}  // namespace GenTL
