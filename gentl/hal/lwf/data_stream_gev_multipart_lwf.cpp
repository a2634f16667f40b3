/*
 * Adapts LwfImageStream to blocks made of several parts, received over UDP through the filter
 * driver. It differs from a one-part stream in two ways: PartsForStart tells how many parts a
 * buffer is divided into, and QueueToDriver passes the part length and count on to the receiver.
 * The forwarding calls need a receiver in m_pEngineHal.
 */
#include "gentl/hal/lwf/data_stream_gev_multipart_lwf.h"

#include "gentl/hal/lwf/hal_gvsp_udp_lwf.h"
#include "gentl/modules/module_factory.h"
#include "platform/system_error.h"

namespace GenTL {
namespace {

const LwfStreamTexts kMultipartStreamTexts = {
    .className = "DataStreamGevMultipartLwf",
    .announce = "GenTL::DataStreamGevMultipartLwf::AnnounceBuffer",
    .alloc = "GenTL::DataStreamGevMultipartLwf::AllocAndAnnounceBuffer",
    .start = "GenTL::DataStreamGevMultipartLwf::StartAcquisition",
    .stop = "GenTL::DataStreamGevMultipartLwf::StopAcquisition",
    .setup = "GenTL::DataStreamGevMultipartLwf::SetupResendRetryParams",
    .queueFailed =
        "DataStreamGevMultipartLwf::QueueAllBuffersFromInputToLwf(): Failed to queue buffer to driver. Error: {0}",
    .grabStarting = nullptr,
    .grabException = "DataStreamGevMultipartLwf::GrabThreadImageAssembly(): exception: ",
    .driverLost = "GenTL::DataStreamGevMultipartLwf::GrabThreadImageAssembly(): filter driver lost: 1167",
    .startRecord = "Multipart StartAcquisition()",
};

// Unchecked cast: it holds because the multipart interface is what IsOwnReceiverType demands and
// what MakeReceiver's class implements. No caller tests the result for null, so a receiver must be
// in place.
IHALGvspUDPMultipartLwf* MultipartReceiver(const std::unique_ptr<IHALGvsp>& hal) {
    return static_cast<IHALGvspUDPMultipartLwf*>(hal.get());
}

}  // namespace

DataStreamGevMultipartLwf::DataStreamGevMultipartLwf(IHALGev* pHALGev, DeviceHandle* pDeviceHandle,
                                                     IDevice* pParentDevice, DEV_HANDLE hParentDevice, uint32_t index,
                                                     uint32_t accessMode)
    : LwfImageStream(kMultipartStreamTexts, pHALGev, pDeviceHandle, pParentDevice, hParentDevice, index, accessMode) {}

DataStreamGevMultipartLwf::DataStreamGevMultipartLwf(const ModuleArgs& args)
    : LwfImageStream(kMultipartStreamTexts, args) {}

bool DataStreamGevMultipartLwf::IsOwnReceiverType(IHALGvsp* receiver) const {
    // A plain UDP receiver fails this test unless it also implements the multipart interface, as
    // does a null pointer.
    return dynamic_cast<IHALGvspUDPMultipartLwf*>(receiver) != nullptr;
}

std::unique_ptr<IHALGvsp> DataStreamGevMultipartLwf::MakeReceiver() const {
    return std::make_unique<HALGvspUDPMultipartLwf>();
}

uint64_t DataStreamGevMultipartLwf::PartsForStart() const {
    // A count never written would divide every buffer by zero: it runs as one part.
    const uint64_t n = m_streamInfo.m_multipartNumParts.load();
    // The result is at least 1 and can be used as a divisor: a stored 3 gives 3, a stored 0 gives
    // 1. The value is loaded once, so the test and the result cannot see different counts.
    return n == 0 ? 1 : n;
}

GC_ERROR DataStreamGevMultipartLwf::AllocateDriverIoSlots(uint32_t count) {
    return MultipartReceiver(m_pEngineHal)->AllocateDriverIoSlots(count);
}

// The driver needs both values to lay the parts out in one buffer, so they must come from the same
// division of that buffer.
GC_ERROR DataStreamGevMultipartLwf::QueueToDriver(BUFFER_HANDLE buffer, uint64_t partLength, uint64_t parts) {
    return MultipartReceiver(m_pEngineHal)->QueueImageBufferInLwfDriver(buffer, partLength, parts);
}

GC_ERROR DataStreamGevMultipartLwf::NextCompletion(void** buffer, uint32_t* byteCount, uint32_t timeoutMs) {
    return MultipartReceiver(m_pEngineHal)->GetNextImageFromLwf(buffer, byteCount, timeoutMs);
}

bool DataStreamGevMultipartLwf::DriverLost() const {
    // Only the concrete receiver exposes its last wait error; for another implementation the
    // driver is taken as present.
    auto* own = dynamic_cast<HALGvspUDPMultipartLwf*>(m_pEngineHal.get());
    return own && own->State().lastWaitError.load() == tavric::platform::kSysDeviceNotConnected;
}

void RegisterDataStreamGevMultipartLwf() {
    // Executed by the initialiser of a constant in this file, at a time when objects of other
    // source files may not be constructed yet.
    RegisterStreamClass(ModuleClass::kStreamMultipartLwf,
                        [](const ModuleArgs& args) -> IDataStream* { return new DataStreamGevMultipartLwf(args); });
}

namespace {
// The producer library links this component whole: the class is there from the start.
const bool kMultipartLwfStreamRegistered = (RegisterDataStreamGevMultipartLwf(), true);
}  // namespace

}  // namespace GenTL
