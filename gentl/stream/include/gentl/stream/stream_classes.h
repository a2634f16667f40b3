#pragma once
// The GigE Vision stream classes the stream register map tells apart by their
// run-time class: the two event-sensor streams (driver-assisted and socket) and the
// driver-assisted multipart stream. Their receive engines fill them in; until then
// each is a GenTL::DataStreamGev under its own name.
//
// A device's slot 3 (socket event sensor) is made as such a stream without an
// engine: it opens (a second open: -1004 "<class> is already open"), closes
// (refused while closed, -1004), keeps the register map and the buffer
// bookkeeping, and refuses DSStartAcquisition and DSStopAcquisition with -1003
// "<class> is not available in this build". The producer registers it when it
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

void RegisterStreamsWithoutEngine();

}  // namespace GenTL
