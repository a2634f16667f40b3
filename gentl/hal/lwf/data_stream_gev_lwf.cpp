/*
 * Supplies what is particular to a plain image stream received over UDP through the filter driver:
 * the message texts, the receiver type, and the calls that queue a buffer to the driver and fetch
 * a finished one. LwfImageStream is built on these pieces. The forwarding calls need a receiver in
 * m_pEngineHal, so they belong after a successful open.
 */
#include "gentl/hal/lwf/data_stream_gev_lwf.h"

#include "gentl/hal/lwf/hal_gvsp_udp_lwf.h"
#include "gentl/modules/module_factory.h"
#include "platform/system_error.h"

namespace GenTL {
namespace {

const LwfStreamTexts kPlainStreamTexts = {
    .className = "DataStreamGevLwf",
    .announce = "GenTL::DataStreamGevLwf::AnnounceBuffer",
    .alloc = "GenTL::DataStreamGevLwf::AllocAndAnnounceBuffer",
    .start = "GenTL::DataStreamGevLwf::StartAcquisition",
    .stop = "GenTL::DataStreamGevLwf::StopAcquisition",
    .setup = "GenTL::DataStreamGevLwf::SetupResendRetryParams",
    .queueFailed = "DataStreamGevLwf::QueueAllBuffersFromInputToLwf(): Failed to queue buffer to driver. Error: {0}",
    .grabStarting = "DataStreamGevLwf::GrabThreadImageAssembly(): Starting",
    .grabException = "DataStreamGevLwf::GrabThreadImageAssembly(): exception: ",
    .driverLost = "GenTL::DataStreamGevLwf::GrabThreadImageAssembly(): filter driver lost: 1167",
    .startRecord = nullptr,
};

// The cast is unchecked and relies on the receiver being of the kind that IsOwnReceiverType tests
// for and MakeReceiver builds. An empty pointer gives null, which the callers below would
// dereference.
IHALGvspUDPLwf* PlainReceiver(const std::unique_ptr<IHALGvsp>& hal) { return static_cast<IHALGvspUDPLwf*>(hal.get()); }

}  // namespace

DataStreamGevLwf::DataStreamGevLwf(IHALGev* pHALGev, DeviceHandle* pDeviceHandle, IDevice* pParentDevice,
                                   DEV_HANDLE hParentDevice, uint32_t index, uint32_t accessMode)
    : LwfImageStream(kPlainStreamTexts, pHALGev, pDeviceHandle, pParentDevice, hParentDevice, index, accessMode) {}

DataStreamGevLwf::DataStreamGevLwf(const ModuleArgs& args) : LwfImageStream(kPlainStreamTexts, args) {}

bool DataStreamGevLwf::IsOwnReceiverType(IHALGvsp* receiver) const {
    // Tests for the interface and not the concrete class, so a substitute receiver is accepted;
    // null gives false.
    return dynamic_cast<IHALGvspUDPLwf*>(receiver) != nullptr;
}

std::unique_ptr<IHALGvsp> DataStreamGevLwf::MakeReceiver() const { return std::make_unique<HALGvspUDPLwf>(); }

GC_ERROR DataStreamGevLwf::AllocateDriverIoSlots(uint32_t count) {
    return PlainReceiver(m_pEngineHal)->AllocateDriverIoSlots(count);
}

// The part length and part count stay unnamed because a plain buffer goes to the driver as one
// whole.
GC_ERROR DataStreamGevLwf::QueueToDriver(BUFFER_HANDLE buffer, uint64_t, uint64_t) {
    return PlainReceiver(m_pEngineHal)->QueueImageBufferInLwfDriver(buffer);
}

GC_ERROR DataStreamGevLwf::NextCompletion(void** buffer, uint32_t* byteCount, uint32_t timeoutMs) {
    return PlainReceiver(m_pEngineHal)->GetNextImageFromLwf(buffer, byteCount, timeoutMs);
}

bool DataStreamGevLwf::DriverLost() const {
    // The wait state belongs to the concrete class, hence the second cast. A substitute receiver
    // has none and never counts as a lost driver.
    auto* own = dynamic_cast<HALGvspUDPLwf*>(m_pEngineHal.get());
    return own && own->State().lastWaitError.load() == tavric::platform::kSysDeviceNotConnected;
}

void RegisterDataStreamGevLwf() {
    // Runs during static initialisation, so it may not lean on objects that other source files
    // initialise.
    RegisterStreamClass(ModuleClass::kStreamLwf,
                        [](const ModuleArgs& args) -> IDataStream* { return new DataStreamGevLwf(args); });
}

namespace {
// The producer library links this component whole: the class is there from the start.
const bool kPlainLwfStreamRegistered = (RegisterDataStreamGevLwf(), true);
}  // namespace

}  // namespace GenTL
