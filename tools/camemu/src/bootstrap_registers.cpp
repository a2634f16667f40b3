/*
 * Describes each bootstrap register of the emulated camera in one constant table and looks
 * registers up by address. Table hands out the whole array with its length, while Find searches
 * the same array by halving and returns a pointer to the row that covers an address. The only
 * shared state is the table itself, which is fixed at compile time, so both functions need no lock
 * or set-up call and their pointers stay valid for the program's whole run.
 */
#include "bootstrap_registers.h"

#include <algorithm>
#include <iterator>

namespace tavric::camemu::bootstrap {
namespace {

// Rows must stay in ascending address order and must not overlap, because Find searches by start
// address and then looks at a single row. A new register therefore goes in at its address, not at
// the end. The size covers the whole field: the manifest rows are 8 bytes, so the word at 0x9004
// belongs to the row at 0x9000.
constexpr Register kTable[] = {
    {kVersion, 4, Access::RO, "Version"},
    {kDeviceMode, 4, Access::RO, "Device Mode"},
    {kMacHigh, 4, Access::RO, "Device MAC address - High"},
    {kMacLow, 4, Access::RO, "Device MAC address - Low"},
    {kIpConfigOptions, 4, Access::RO, "Network interface capability"},
    {kIpConfigCurrent, 4, Access::RW, "Network interface configuration"},
    {kCurrentIp, 4, Access::RO, "Current IP address"},
    {kCurrentMask, 4, Access::RO, "Current subnet mask"},
    {kCurrentGateway, 4, Access::RO, "Current default gateway"},
    {kManufacturerName, 32, Access::RO, "Manufacturer name"},
    {kModelName, 32, Access::RO, "Model name"},
    {kDeviceVersion, 32, Access::RO, "Device version"},
    {kManufacturerInfo, 48, Access::RO, "Manufacturer specific information"},
    {kSerialNumber, 16, Access::RO, "Serial number"},
    {kUserName, 16, Access::RW, "User-defined name"},
    {kFirstUrl, kUrlSize, Access::RO, "First URL"},
    {kSecondUrl, kUrlSize, Access::RO, "Second URL"},
    {kNumberOfInterfaces, 4, Access::RO, "Number of network interfaces"},
    {kPersistentIp, 4, Access::RW, "Persistent IP address"},
    {kPersistentMask, 4, Access::RW, "Persistent subnet mask"},
    {kPersistentGateway, 4, Access::RW, "Persistent default gateway"},
    {kLinkSpeed, 4, Access::RO, "Link speed"},
    {kNumberOfMessageChannels, 4, Access::RO, "Number of message channels"},
    {kNumberOfStreamChannels, 4, Access::RO, "Number of stream channels"},
    {kNumberOfActionSignals, 4, Access::RO, "Number of action signals"},
    {kActionDeviceKey, 4, Access::WO, "Action device key"},
    {kNumberOfActiveLinks, 4, Access::RO, "Number of active links"},
    {kGvspCapability, 4, Access::RO, "GVSP capability"},
    {kMessageChannelCapability, 4, Access::RO, "Message channel capability"},
    {kGvcpCapability, 4, Access::RO, "GVCP capability"},
    {kHeartbeatTimeout, 4, Access::RW, "Heartbeat timeout"},
    {kTickFrequencyHigh, 4, Access::RO, "Timestamp tick frequency - High"},
    {kTickFrequencyLow, 4, Access::RO, "Timestamp tick frequency - Low"},
    {kTimestampControl, 4, Access::WO, "Timestamp control"},
    {kTimestampValueHigh, 4, Access::RO, "Timestamp value (latched) - High"},
    {kTimestampValueLow, 4, Access::RO, "Timestamp value (latched) - Low"},
    {kDiscoveryAckDelay, 4, Access::RW, "Discovery ACK delay"},
    {kGvcpConfiguration, 4, Access::RW, "GVCP configuration"},
    {kPendingTimeout, 4, Access::RO, "Pending timeout"},
    {kControlSwitchoverKey, 4, Access::WO, "Control switchover key"},
    {kGvspConfiguration, 4, Access::RW, "GVSP configuration"},
    {kPhysicalLinkCapability, 4, Access::RO, "Physical link configuration capability"},
    {kPhysicalLinkConfiguration, 4, Access::RW, "Physical link configuration"},
    {kIeee1588Status, 4, Access::RO, "IEEE 1588 status"},
    {kScheduledActionQueueSize, 4, Access::RO, "Scheduled action command queue size"},
    {kCcp, 4, Access::RW, "Control channel privilege"},
    {kPrimaryAppPort, 4, Access::RO, "Primary application port"},
    {kPrimaryAppIp, 4, Access::RO, "Primary application IP address"},
    {kMcp, 4, Access::RW, "Message channel port"},
    {kMcda, 4, Access::RW, "Message channel destination address"},
    {kMctt, 4, Access::RW, "Message channel transmission timeout"},
    {kMcrc, 4, Access::RW, "Message channel retry count"},
    {kMcsp, 4, Access::RO, "Message channel source port"},
    {kScp0, 4, Access::RW, "Stream channel port 0"},
    {kScps0, 4, Access::RW, "Stream channel packet size 0"},
    {kScpd0, 4, Access::RW, "Stream channel packet delay 0"},
    {kScda0, 4, Access::RW, "Stream channel destination address 0"},
    {kScsp0, 4, Access::RO, "Stream channel source port 0"},
    {kScc0, 4, Access::RO, "Stream channel capability 0"},
    {kSccfg0, 4, Access::RW, "Stream channel configuration 0"},
    {kScMaxBlockSizeHigh0, 4, Access::RO, "Stream channel maximum block size 0 - High"},
    {kScMaxBlockSizeLow0, 4, Access::RO, "Stream channel maximum block size 0 - Low"},
    {kManifestHeader, 8, Access::RO, "Manifest header"},
    {kManifestEntry0, 8, Access::RO, "Manifest entry 0"},
    {kManifestEntry1, 8, Access::RO, "Manifest entry 1"},
};

}  // namespace

// The count comes from the array itself, so it follows the rows when some are added or removed.
// count is written without a check and must point to an int.
const Register* Table(int* count) {
    *count = int(std::size(kTable));
    return kTable;
}

const Register* Find(uint32_t address) {
    // Finds the first row that starts after address, so the row before it is the last one starting
    // at or below it. For 0x0070 this is kDeviceVersion at 0x0088, and the step back gives
    // kModelName at 0x0068.
    auto it = std::upper_bound(std::begin(kTable), std::end(kTable), address,
                               [](uint32_t a, const Register& r) { return a < r.address; });
    // Guards the decrement, which is not allowed on the first element.
    if (it == std::begin(kTable)) return nullptr;
    --it;
    // The end is exclusive, which turns gaps into null: 0x0018 steps back to the row at 0x0014,
    // whose 4 bytes end at 0x0018.
    return address < it->address + it->size ? &*it : nullptr;
}

}  // namespace tavric::camemu::bootstrap
