#pragma once
// The GigE Vision stream classes the stream register map tells apart by their
// run-time class: the two event-sensor streams (driver-assisted and socket), the
// driver-assisted multipart stream and the RDMA stream. Their receive engines fill
// them in; until then each is a GenTL::DataStreamGev under its own name.
//
// A device's slots 2 (RDMA) and 3 (socket event sensor) are made as such streams
// without an engine: they open (a second open: -1004 "<class> is already open"),
// close (refused while closed, -1004), keep the register map and the buffer
// bookkeeping, and refuse DSStartAcquisition and DSStopAcquisition with -1003
// "<class> is not available in this build". The producer registers them when it
// is loaded; RegisterStreamsWithoutEngine does it for tests that link the
// framework alone.

#include "gentl/stream/data_stream_gev.h"

namespace GenTL {

class DataStreamGevEvsLwf : public DataStreamGev {
public:
    using DataStreamGev::DataStreamGev;
};

class DataStreamGevUDPEvs : public DataStreamGev {
public:
    using DataStreamGev::DataStreamGev;
};

class DataStreamGevMultipartLwf : public DataStreamGev {
public:
    using DataStreamGev::DataStreamGev;
};

class DataStreamGevRDMA : public DataStreamGev {
public:
    using DataStreamGev::DataStreamGev;
};

void RegisterStreamsWithoutEngine();

}  // namespace GenTL
