// The RDMA HAL's services of the host adapter: the packet size from its RoCE frame
// size, and the watch that tears the connection down when the adapter goes away.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "gentl/api/raise.h"
#include "gentl/gvcp/hal_handles.h"
#include "gentl/gvcp/hal_log.h"
#include "gentl/gvcp/ihal_gev.h"
#include "gentl/hal/rdma/hal_gvsp_rdma.h"
#include "gentl/hal/stream_channel_negotiation.h"
#include "gentl/log/format_string.h"
#include "platform/host_adapters.h"

namespace GenTL {
namespace {

namespace log = hal_log;
namespace plat = tavric::platform;

constexpr int32_t kDefaultFrameSize = 1024;
constexpr uint32_t kPacketHeaders = 48;
// The largest frame size whose packet size still fits SCPS's 16 bits.
constexpr long kMaxFrameSize = 0xFFFF - kPacketHeaders;
// The adapter properties that may hold the RoCE frame size, in the order asked.
const std::vector<std::string> kFrameSizeKeywords = {"RoceFrameSize", "RoCEMtu", "*NetworkDirectRoCEFrameSize"};

// The host adapter that has the address; false when there is none.
bool FindAdapter(const std::vector<plat::HostAdapter>& adapters, uint32_t addressNbo, plat::HostAdapter* found) {
    for (const plat::HostAdapter& a : adapters)
        for (const plat::HostAdapter::Ipv4& ip : a.ipv4)
            if (ip.addressNbo == addressNbo) {
                *found = a;
                return true;
            }
    return false;
}

// A registration failure: logged with -1001, stored with text, returned.
GC_ERROR RegistrationFailed(const std::string& line, const std::string& text) {
    log::ErrorWithCode("HALGvspRDMA::RegisterNicStateChangeHandler(): " + line, GC_ERR_ERROR);
    return GENTL_RAISE("GenTL::HALGvspRDMA::RegisterNicStateChangeHandler", GC_ERR_ERROR, text);
}

}  // namespace

void HALGvspRDMA::GetNICPacketSize(plat::Ipv4Endpoint local, int32_t& frameSize) {
    std::vector<plat::HostAdapter> adapters;
    if (plat::ListHostAdapters(&adapters) != 0) {
        log::Info("HALGvspRDMA::GetNICPacketSize(): No supported addresses found.");
        return;
    }
    plat::HostAdapter adapter;
    std::vector<std::string> values;
    // Without an adapter of the address there is nothing to ask about.
    if (FindAdapter(adapters, local.addressNbo, &adapter)) {
        if (const plat::NdStatus s = plat::NdQueryAdapterProperties(local, kFrameSizeKeywords, &values);
            plat::NdFailed(s)) {
            log::Error(FormatString("HALGvspRDMA::GetNICPacketSize(): Query for {0} failed. Error code = {1}.",
                                    {adapter.name.c_str(), std::to_string(uint32_t(s)).c_str()}));
            return;
        }
    }
    if (values.empty()) {
        log::Info("HALGvspRDMA::GetNICPacketSize(): No more entries.");
        return;
    }
    // Leading digits as a decimal number, 0 without any.
    const long value = std::strtol(values.front().c_str(), nullptr, 10);
    log::Info(FormatString("HALGvspRDMA::GetNICPacketSize(): DisplayValue: {0}.", {std::to_string(value).c_str()}));
    if (value <= 0 || value > kMaxFrameSize) {
        // A packet size of 48 bytes or one cut to 16 bits would be no packet size.
        log::Error(FormatString("HALGvspRDMA::GetNICPacketSize(): frame size {0} out of range, keeping {1}.",
                                {std::to_string(value).c_str(), std::to_string(frameSize).c_str()}));
        return;
    }
    frameSize = int32_t(value);
}

GC_ERROR ConfigureRdmaPacketSize(IHALGev* hal, DeviceHandle* device, const plat::Ipv4Endpoint& local,
                                 uint32_t& packetSize) {
    int32_t frameSize = kDefaultFrameSize;
    std::thread query([&] { HALGvspRDMA::GetNICPacketSize(local, frameSize); });
    query.join();
    packetSize = uint32_t(frameSize) + kPacketHeaders;
    if (const GC_ERROR rc =
            hal->WriteReg(device, gvsp_reg::kScps, (packetSize & 0xFFFF) | gvsp_reg::kScpsDoNotFragment);
        rc)
        return GENTL_CHAIN(
            "GenTL::ConfigureRdmaPacketSize", rc,
            "failed to set the datastream register to the max packetsize of " + std::to_string(packetSize));
    return GC_ERR_SUCCESS;
}

GC_ERROR HALGvspRDMA::RegisterNicStateChangeHandler(DeviceHandle* device) {
    if (!device || !device->socket) {
        log::ErrorWithCode(
            "HALGvspRDMA::RegisterNicStateChangeHandler():  Failed to to cast device handle to "
            "AdapterHandle*.",
            GC_ERR_INVALID_HANDLE);
        return GENTL_RAISE("GenTL::HALGvspRDMA::RegisterNicStateChangeHandler", GC_ERR_INVALID_HANDLE,
                           "failed to cast device handle to AdapterHandle*");
    }
    const uint32_t addressNbo = device->socket->Local().addressNbo;
    std::vector<plat::HostAdapter> adapters;
    if (const uint32_t e = plat::ListHostAdapters(&adapters); e != 0)
        return RegistrationFailed("Failed to get adapter address list. Err: " + std::to_string(e),
                                  "Failed to get adapter address list.");
    plat::HostAdapter adapter;
    if (!FindAdapter(adapters, addressNbo, &adapter))
        return RegistrationFailed("Failed to find target IP address entry.", "Failed to find target IP address entry.");
    ClearNicContext(nicContext_);
    NicStateChangeContext* context = &nicContext_;
    {
        // Armed before the watch runs, so that no removal passes unseen.
        std::lock_guard<std::mutex> lock(context->mutex);
        context->hal = this;
        context->deviceFile = adapter.index;
    }
    std::unique_ptr<plat::AdapterRemovalWatch> watch;
    const int e = plat::AdapterRemovalWatch::Start(
        adapter.index, addressNbo,
        [context](plat::AdapterAction action) {
            const NicEventData data{kNicFilterTypeDeviceHandle};
            HostInterfaceStatusEventHandler(nullptr, context, uint32_t(action), &data, sizeof data);
        },
        &watch);
    if (e != 0) {
        ClearNicContext(*context);
        return RegistrationFailed("Failed register for removal notification. Error: " + std::to_string(e) + ".",
                                  "Failed register for removal notification. Error: " + std::to_string(e));
    }
    context->notification = std::move(watch);
    return GC_ERR_SUCCESS;
}

uint32_t HALGvspRDMA::HostInterfaceStatusEventHandler(void* /*notification*/, NicStateChangeContext* context,
                                                      uint32_t action, const NicEventData* data, uint32_t /*size*/) {
    constexpr uint32_t kQueryRemove = 2, kRemovePending = 4, kRemoveComplete = 5;
    const uint32_t filterType = data ? data->filterType : 0;
    if (filterType != kNicFilterTypeDeviceHandle) {
        log::Write(log::Level::kFatal,
                   FormatString("HALGvspRDMA::HostInterfaceStatusEventHandler(): Untracked event: {0}, action: {1}",
                                {std::to_string(filterType).c_str(), std::to_string(action).c_str()}));
        return 0;
    }
    if ((action != kQueryRemove && action != kRemovePending && action != kRemoveComplete) || !context) return 0;
    HALGvspRDMA* hal = nullptr;
    {
        // The first removal disarms the watch: a later one finds nothing to do.
        std::lock_guard<std::mutex> lock(context->mutex);
        std::swap(hal, context->hal);
        context->deviceFile = 0;
    }
    if (hal) {
        log::Write(log::Level::kFatal,
                   "HALGvspRDMA::HostInterfaceStatusEventHandler(): NIC removal detected. Aborting RDMA stream.");
        hal->RdmaCleanup();
    }
    return 0;
}

void HALGvspRDMA::ClearNicContext(NicStateChangeContext& context) {
    // Stopping the watch waits for a notification in progress, which takes the
    // context's lock: never stopped under it.
    if (context.notification) context.notification->Stop();
    context.notification.reset();
    std::lock_guard<std::mutex> lock(context.mutex);
    context.hal = nullptr;
    context.deviceFile = 0;
}

void HALGvspRDMA::CleanupNicStateChangeContext() {
    log::Debug("HALGvspRDMA::CleanupNicStateChangeContext(): Enter.");
    ClearNicContext(nicContext_);
}

}  // namespace GenTL
