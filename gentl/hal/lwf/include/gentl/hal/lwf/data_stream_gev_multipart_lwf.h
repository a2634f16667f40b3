#pragma once
// GenTL::DataStreamGevMultipartLwf: the driver-assisted stream of a camera that
// sends one image as N consecutive GVSP blocks, each an ordinary image block with one
// horizontal stripe (stream slot 4 of a device whose interface has the driver). N is
// the stream's number of parts (StreamMultipartNumParts; 0, never written, counts as
// 1). Each buffer goes to the driver as N part requests; the buffer is delivered,
// as one image N stripes high, when all N have completed. Its receiver is a
// GenTL::IHALGvspUDPMultipartLwf; the rest is GenTL::LwfImageStream's.
//
// Every announced buffer must have the size of the first, a whole number of parts:
// a start refuses other buffers with -1013 before the camera is touched.

#include "gentl/hal/lwf/lwf_image_stream.h"
#include "gentl/stream/stream_classes.h"

namespace GenTL {

class DataStreamGevMultipartLwf : public LwfImageStream, public IStripedImageStream {
public:
    DataStreamGevMultipartLwf(IHALGev* pHALGev, DeviceHandle* pDeviceHandle, IDevice* pParentDevice,
                              DEV_HANDLE hParentDevice, uint32_t index, uint32_t accessMode);
    explicit DataStreamGevMultipartLwf(const ModuleArgs& args);

private:
    bool IsOwnReceiverType(IHALGvsp* receiver) const override;
    std::unique_ptr<IHALGvsp> MakeReceiver() const override;
    uint64_t PartsForStart() const override;
    GC_ERROR AllocateDriverIoSlots(uint32_t count) override;
    GC_ERROR QueueToDriver(BUFFER_HANDLE buffer, uint64_t partLength, uint64_t parts) override;
    GC_ERROR NextCompletion(void** buffer, uint32_t* byteCount, uint32_t timeoutMs) override;
    bool DriverLost() const override;
};

// Installs DataStreamGevMultipartLwf as the maker of the device's stream slot 4 with
// the driver (the producer does it when loaded; tests that link the component call it).
void RegisterDataStreamGevMultipartLwf();

}  // namespace GenTL
