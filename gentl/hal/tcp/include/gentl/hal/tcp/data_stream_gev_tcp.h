#pragma once
// GenTL::DataStreamGevTCP: the GenTL data stream of a camera that sends each image
// as one block over a TCP connection. Every buffer carries a 60-byte header area in
// front of its data pointer; one receive thread reads each block (block header into
// the header area, image bytes at the data pointer) straight into the oldest queued
// buffer, or into a spare when none is queued.
//
// Block header (big-endian): data length (4), the extended GVSP header (20; its
// block id at bytes 12..19), the image leader's payload type (at 26), timestamp,
// pixel format, size x/y, offset x/y, padding x/y (to byte 59). The data length
// frames the block: exactly that many bytes follow, whatever the buffer's size;
// what does not fit is read and dropped (data larger than buffer, incomplete). An
// image block is complete only when its width x height x bits per pixel fits the
// bytes it filled.
//
// Threads: consumer threads call in at any time; the receive thread is the only user
//          of the connection while the stream grabs. StopAcquisition and the
//          destructor interrupt and join it (it notices within one 200 ms receive).
// Ownership: the stream owns its engine HAL (DataStreamGevConnected) and, while it
//          grabs, the spare buffer.
// Failures: GC_ERROR codes with the texts stored for the calling thread; a receive
//          thread failure is logged once and ends the reading.

#include <cstdint>

#include "gentl/hal/data_stream_gev_connected.h"

namespace GenTL {

class Buffer;
class IHALGvspTCP;

class DataStreamGevTCP : public DataStreamGevConnected {
public:
    DataStreamGevTCP(IHALGev* pHALGev, DeviceHandle* pDeviceHandle, IDevice* pParentDevice, DEV_HANDLE hParentDevice,
                     uint32_t index, uint32_t accessMode);
    explicit DataStreamGevTCP(const ModuleArgs& args);
    ~DataStreamGevTCP() override;

    // A given HAL must be a GenTL::IHALGvspTCP (-1009 otherwise, the stream stays
    // closed and the caller keeps it); the stream owns it from then on.
    GC_ERROR Open(IHALGvsp* pReceiver) override;
    // Buffers of 60 bytes or less have no image area: -1009.
    GC_ERROR AnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) override;
    GC_ERROR AllocAndAnnounceBuffer(size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) override;
    GC_ERROR RevokeBuffer(BUFFER_HANDLE hBuffer, void** ppBuffer, void** ppPrivate) override;
    GC_ERROR GetBufferInfo(BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                           size_t* piSize) override;
    GC_ERROR StartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) override;
    GC_ERROR StopAcquisition(ACQ_STOP_FLAGS iStopFlags) override;

private:
    void GrabThread();
    void CompleteBuffer(Buffer& buffer);
    IHALGvspTCP* EngineHal() const;
};

// Installs the TCP stream as the maker of its class in the device's module factory.
void RegisterTcpStreamClass();

}  // namespace GenTL
