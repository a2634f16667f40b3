#pragma once
// GenTL::DataStreamGevLwf: the GigE Vision data stream whose blocks the packet
// filter driver reassembles straight into the consumer's buffers, one block a buffer
// (stream slot 0 of a device whose interface has the driver). Its receiver is a
// GenTL::IHALGvspUDPLwf; what it does is GenTL::LwfImageStream's.

#include "gentl/hal/lwf/lwf_image_stream.h"

namespace GenTL {

class DataStreamGevLwf : public LwfImageStream {
public:
    DataStreamGevLwf(IHALGev* pHALGev, DeviceHandle* pDeviceHandle, IDevice* pParentDevice, DEV_HANDLE hParentDevice,
                     uint32_t index, uint32_t accessMode);
    explicit DataStreamGevLwf(const ModuleArgs& args);

private:
    bool IsOwnReceiverType(IHALGvsp* receiver) const override;
    std::unique_ptr<IHALGvsp> MakeReceiver() const override;
    GC_ERROR AllocateDriverIoSlots(uint32_t count) override;
    GC_ERROR QueueToDriver(BUFFER_HANDLE buffer, uint64_t partLength, uint64_t parts) override;
    GC_ERROR NextCompletion(void** buffer, uint32_t* byteCount, uint32_t timeoutMs) override;
    bool DriverLost() const override;
};

// Installs DataStreamGevLwf as the maker of the device's stream slot 0 with the
// driver (the producer does it when loaded; tests that link the component call it).
void RegisterDataStreamGevLwf();

}  // namespace GenTL
