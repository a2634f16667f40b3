// A consumer that declares the producer's GenTL:: extensions itself, with exactly
// their parameter types and without the producer's header, and links against the
// built library: each resolves under its decorated name. Before GCInitLib each one
// answers -1002 (GC_ERR_NOT_INITIALIZED). The exit status is the number of failures.

#include <cstdint>
#include <cstdio>

namespace GenTL {
int IFForceIp(void* hIface, uint64_t mac, uint32_t ip, uint32_t subnet, uint32_t gateway);
int IFAddUnicastDiscoveryDevice(void* hIface, uint32_t ip);
int IFRemoveUnicastDiscoveryDevice(void* hIface, uint32_t ip);
int IFGetUnicastDiscoveryDevices(void* hIface, uint32_t* pEntries, uint32_t* pNumEntries);
int DevSendActionCommand(void* hDevice, uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask,
                         uint64_t scheduledTime);
int DSWaitForNextLeader(void* hDataStream, uint64_t timeoutMs);
int DSResetWaitForNextLeader(void* hDataStream);
int DSSetupResendRetryParams(void* hDataStream, uint64_t packetResendWindowFrames, double frameRate,
                             const char* serialNumber, const char* firmwareVersion, int width, int height);
}  // namespace GenTL

int main() {
    constexpr int kNotInitialized = -1002;
    const struct {
        const char* name;
        int result;
    } calls[] = {
        {"IFForceIp", GenTL::IFForceIp(nullptr, 0, 0, 0, 0)},
        {"IFAddUnicastDiscoveryDevice", GenTL::IFAddUnicastDiscoveryDevice(nullptr, 0)},
        {"IFRemoveUnicastDiscoveryDevice", GenTL::IFRemoveUnicastDiscoveryDevice(nullptr, 0)},
        {"IFGetUnicastDiscoveryDevices", GenTL::IFGetUnicastDiscoveryDevices(nullptr, nullptr, nullptr)},
        {"DevSendActionCommand", GenTL::DevSendActionCommand(nullptr, 0, 0, 0, 0)},
        {"DSWaitForNextLeader", GenTL::DSWaitForNextLeader(nullptr, 0)},
        {"DSResetWaitForNextLeader", GenTL::DSResetWaitForNextLeader(nullptr)},
        {"DSSetupResendRetryParams", GenTL::DSSetupResendRetryParams(nullptr, 0, 0.0, nullptr, nullptr, 0, 0)},
    };
    int failures = 0;
    for (const auto& call : calls)
        if (call.result != kNotInitialized) {
            std::fprintf(stderr, "GenTL::%s answered %d, not %d\n", call.name, call.result, kNotInitialized);
            ++failures;
        }
    return failures;
}
