/*
 * Keeps a list of opened network interfaces in step with the producer, runs device discovery on
 * them, and turns the producer's answers into interface and device records. The constructor opens
 * the interfaces and the destructor closes them before the system handle they were opened from. In
 * between, RefreshInterfaces and EnumerateInterfaces rebuild the list, reusing interfaces that are
 * still reported. The two UpdateDevices overloads copy the list's shared pointers under the inner
 * mutex and then wait for discovery without it, so listings are not blocked meanwhile. GetDevices
 * only reads what earlier discovery left in the producer, so a caller runs UpdateDevices first to
 * see current devices.
 */
#include "sdk/system/System.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include <GCBase/GCException.h>
#include <GenApi/Pointer.h>

#include "platform/host_adapters.h"
#include "platform/route_lookup.h"
#include "sdk/foundation/DeviceInfoBody.h"
#include "sdk/foundation/GenTLError.h"
#include "sdk/foundation/InterfaceInfoBody.h"
#include "sdk/foundation/NodeMapUtility.h"
#include "sdk/system/InfoQueries.h"
#include "sdk/system/InterfaceSearch.h"
#include "sdk/image/SdkInitialized.h"

namespace Pellix {
namespace {

constexpr const char* kFile = "System";
constexpr const char* kEnumerate = PELLIX_ANONYMOUS_FUNCTION("EnumerateInterfaces");
constexpr const char* kUpdate = "Pellix::System::UpdateDevices";
// The interface match of the interface-scoped update, a function of its own there.
constexpr const char* kMatch = "Pellix::System::UpdateDevices::<lambda_1>::operator ()";
constexpr size_t kInterfaceIdBuffer = 20;  // IDs of up to 19 characters

// The zero-filled buffer and strnlen bound the text to the buffer even if the producer writes no
// terminator.
GenICam::gcstring GetDeviceID(TLInterface* iface, uint32_t index) {
    constexpr size_t kSize = 50;  // IDs of up to 49 characters
    char id[kSize] = {};
    size_t size = kSize;
    const GenTL::GC_ERROR rc = iface->IFGetDeviceID(index, id, &size);
    if (rc != GenTL::GC_ERR_SUCCESS)
        ThrowGenTLError(rc, "Unable to get device ID", kFile, PELLIX_ANONYMOUS_FUNCTION("GetDeviceID"), "IFGetDeviceID",
                        __LINE__);
    return GenICam::gcstring(id, strnlen(id, kSize));
}

GenICam::gcstring GetInfoString(TLInterface* iface, const char* deviceId, int32_t command) {
    constexpr size_t kSize = 256;  // texts of up to 255 characters
    char text[kSize] = {};
    size_t size = kSize;
    GenTL::INFO_DATATYPE type = 0;
    const GenTL::GC_ERROR rc = iface->IFGetDeviceInfo(deviceId, command, &type, text, &size);
    if (rc != GenTL::GC_ERR_SUCCESS)
        ThrowGenTLError(rc, "Unable to get device information", kFile, PELLIX_ANONYMOUS_FUNCTION("GetInfoString"),
                        "IFGetDeviceInfo", __LINE__);
    // The buffer receives raw bytes whatever the type, so a number must be rejected here before it
    // is read as text.
    if (type != GenTL::INFO_DATATYPE_STRING)
        ThrowOwnCheck(ExceptionClass::LogicalError, "Incorrect datatype returned (string expected)", kFile,
                      PELLIX_ANONYMOUS_FUNCTION("GetInfoString"), __LINE__);
    return GenICam::gcstring(text, strnlen(text, kSize));
}

// One device's information, in the order of the queries.
void ReadDevice(TLInterface* iface, uint32_t index, DeviceInfo_t& d) {
    using namespace GenTL;
    // The index is used just this once; the device queries below go by ID. dev points into id, so
    // id has to stay alive and unchanged until the last query.
    const GenICam::gcstring id = GetDeviceID(iface, index);
    const char* dev = id.c_str();
    d.modelName = GetInfoString(iface, dev, DEVICE_INFO_MODEL);
    d.vendorName = GetInfoString(iface, dev, DEVICE_INFO_VENDOR);
    d.serialNumber = GetInfoString(iface, dev, DEVICE_INFO_SERIAL_NUMBER);
    d.ipAddress = GetInfo<uint32_t>(iface, dev, DEVICE_INFO_GEV_IP_ADDRESS);
    d.macAddress = GetInfo<uint64_t>(iface, dev, DEVICE_INFO_GEV_MAC_ADDRESS);
    d.subnetMask = GetInfo<uint32_t>(iface, dev, DEVICE_INFO_GEV_SUBNET_MASK);
    d.userDefinedName = GetInfoString(iface, dev, DEVICE_INFO_USER_DEFINED_NAME);
    d.defaultGateway = GetInfo<uint32_t>(iface, dev, DEVICE_INFO_GEV_DEFAULT_GATEWAY);
    d.dhcp = GetInfo<bool>(iface, dev, DEVICE_INFO_GEV_CONFIG_DHCP);
    d.persistentIp = GetInfo<bool>(iface, dev, DEVICE_INFO_GEV_CONFIG_PERSISTENT_IP);
    d.lla = GetInfo<bool>(iface, dev, DEVICE_INFO_GEV_CONFIG_LLA);
    d.deviceId = id;
    // These two describe the host interface, not the device. CreateDevice and
    // GetTLInterfaceNodeMap later compare them with each interface's node map to find the one the
    // device belongs to.
    d.interfaceMacAddress = GetInfo<uint64_t>(iface, INTERFACE_INFO_GEV_MAC_ADDRESS);
    // The producer delivers the address in 64 bits and the low 32 are kept, the same part
    // InterfaceAddressesMatch compares.
    d.interfaceIpAddress = static_cast<uint32_t>(GetInfo<uint64_t>(iface, INTERFACE_INFO_GEV_SUBNET_IP_ADDRESS));
    d.deviceVersion = GetInfoString(iface, dev, DEVICE_INFO_VERSION);
    d.deviceGroupVersionMajor =
        static_cast<int64_t>(GetInfo<uint64_t>(iface, dev, DEVICE_INFO_DEVICE_GROUP_VERSION_MAJOR));
    d.deviceGroupVersionMinor =
        static_cast<int64_t>(GetInfo<uint64_t>(iface, dev, DEVICE_INFO_DEVICE_GROUP_VERSION_MINOR));
    d.deviceGroupMemberCount =
        static_cast<int64_t>(GetInfo<uint64_t>(iface, dev, DEVICE_INFO_DEVICE_GROUP_MEMBER_COUNT));
    d.deviceGroupEnable = GetInfo<bool>(iface, dev, DEVICE_INFO_DEVICE_GROUP_ENABLE);
    d.deviceGroupSerial = GetInfoString(iface, dev, DEVICE_INFO_DEVICE_GROUP_SERIAL);
    d.deviceGroupName = GetInfoString(iface, dev, DEVICE_INFO_DEVICE_GROUP_MODEL_NAME);
}

}  // namespace

namespace {

// The last owner of an Interface closes it.
void CloseAndDelete(Interface* iface) {
    // Taken out first because the Interface is the only way to reach it here. The handle is closed
    // through the wrapper, so IFClose has to come before either delete.
    TLInterface* wrapper = iface->GetTLInterface();
    (void)wrapper->IFClose();
    delete wrapper;
    delete iface;
}

// One interface's discovery, on its own thread; the error text is fetched on
// this thread, where the producer keeps it.
void UpdateInterfaceDeviceList(Interface* iface, uint64_t timeoutMs, GenTL::GC_ERROR& result, bool& changed,
                               std::string& errorText) {
    // The producer writes a bool8_t, so it gets a local of that type, which is then converted to
    // the caller's bool.
    GenTL::bool8_t flag = false;
    result = iface->GetTLInterface()->IFUpdateDeviceList(&flag, timeoutMs);
    changed = flag;
    if (result != GenTL::GC_ERR_SUCCESS) errorText = LastErrorText();
}

}  // namespace

// Works in two steps: the routing lookup yields an interface index, then the adapter table is
// searched for that index to get its address.
uint32_t GetBestRouteInterface(const char* remoteIp) {
    constexpr const char* kFunction = PELLIX_ANONYMOUS_FUNCTION("GetBestRouteInterface");
    in_addr parsed{};
    // inet_pton returns 0 for malformed text without setting errno. Clearing it first makes the
    // message say "Error: [0]" rather than show a leftover from an earlier call; a null remoteIp
    // gives 0 as well.
    errno = 0;
    if (!remoteIp || inet_pton(AF_INET, remoteIp, &parsed) != 1)
        ThrowOwnCheck(ExceptionClass::InvalidArgument,
                      "Unable to parse remote IP address. Error: [" + std::to_string(errno) + "]", kFile, kFunction,
                      __LINE__);
    // All zeros and all ones read the same in either byte order, so no conversion is needed before
    // comparing.
    if (parsed.s_addr == 0 || parsed.s_addr == 0xFFFFFFFFu)
        ThrowOwnCheck(ExceptionClass::InvalidArgument, "Invalid IP address specified.", kFile, kFunction, __LINE__);
    int index = 0;
    if (tavric::platform::BestInterfaceIndex(parsed.s_addr, &index) != 0)
        ThrowOwnCheck(ExceptionClass::Runtime, "Unable to determine appropriate interface", kFile, kFunction, __LINE__);
    std::vector<tavric::platform::HostAdapter> adapters;
    if (const uint32_t rc = tavric::platform::ListHostAdapters(&adapters); rc != 0)
        ThrowOwnCheck(ExceptionClass::Runtime,
                      "Could not retrieve table of IP addresses. Error: [" + std::to_string(rc) + "].", kFile,
                      kFunction, __LINE__);
    for (const auto& adapter : adapters) {
        if (adapter.index != index) continue;
        // Only the first address of the routed adapter counts. If it is missing or zero, the loop
        // ends and the failure below is thrown, rather than an address of another adapter being
        // returned.
        if (!adapter.ipv4.empty() && adapter.ipv4.front().addressNbo != 0) return adapter.ipv4.front().addressNbo;
        break;
    }
    ThrowOwnCheck(ExceptionClass::Runtime, "Appropriate interface address not found.", kFile, kFunction, __LINE__);
}

void CloseInterfaces(InterfaceList& list) {
    while (!list.empty()) list.pop_back();
}

void EnumerateInterfaces(TLSystem* system, InterfaceList& list) {
    InterfaceList previous;
    // The list is refilled from empty, while previous holds the candidates for reuse. With A, B, C
    // open and B, D reported, B is moved over, D is opened, and A and C stay in previous to be
    // closed at the end, C first.
    previous.swap(list);
    try {
        uint32_t count = 0;
        GenTL::GC_ERROR rc = system->TLGetNumInterfaces(&count);
        if (rc != GenTL::GC_ERR_SUCCESS)
            ThrowGenTLError(rc, "Unable to get number of interfaces", kFile, kEnumerate, "TLGetNumInterfaces",
                            __LINE__);
        for (uint32_t i = 0; i < count; ++i) {
            char id[kInterfaceIdBuffer] = {};
            size_t size = kInterfaceIdBuffer;
            rc = system->TLGetInterfaceID(i, id, &size);
            if (rc != GenTL::GC_ERR_SUCCESS)
                ThrowGenTLError(rc, "Unable to get interface ID", kFile, kEnumerate, "TLGetInterfaceID", __LINE__);
            const GenICam::gcstring text(id, strnlen(id, kInterfaceIdBuffer));
            // Matching by ID keeps the open handle and the same Interface object, so devices
            // linked to it are undisturbed by the rebuild.
            auto known = std::find_if(previous.begin(), previous.end(),
                                      [&](const auto& f) { return f->GetInterfaceID() == text; });
            if (known != previous.end()) {
                // Copied before the erase, so the reference count never reaches zero and the
                // interface is not closed in passing. The erase leaves in previous only what has
                // not been reported so far.
                list.push_back(*known);
                previous.erase(known);
                continue;
            }
            GenTL::IF_HANDLE handle = nullptr;
            rc = system->TLOpenInterface(text.c_str(), &handle);
            if (rc != GenTL::GC_ERR_SUCCESS)
                ThrowGenTLError(rc, "Unable to open interface", kFile, kEnumerate, "TLOpenInterface", __LINE__);
            auto wrapper = std::make_unique<TLInterface>(handle);
            try {
                list.push_back(std::shared_ptr<Interface>(new Interface(wrapper.get(), text), CloseAndDelete));
                wrapper.release();
            } catch (...) {
                // No Interface holds the handle: close it rather than leave it open.
                (void)wrapper->IFClose();
                throw;
            }
        }
    } catch (...) {
        CloseInterfaces(previous);
        throw;
    }
    // Reached once the new list is complete. An interface that a running update still holds is
    // closed later, when that update lets go of it.
    CloseInterfaces(previous);
}

System::System(TLSystem* wrapper) : wrapper_(wrapper), port_(wrapper) {
    std::lock_guard<std::mutex> lock(inner_);
    try {
        EnumerateInterfaces(wrapper_, interfaces_);
        // The node map is built last, so when this throws, just the interfaces and the system
        // handle need undoing.
        nodeMap_ = CreateNodeMap(wrapper_, &port_);
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the clean-up is
        // repeated here: interfaces first, then the system handle they came from, then the
        // wrapper.
        CloseInterfaces(interfaces_);
        (void)wrapper_->TLClose();
        delete wrapper_;
        wrapper_ = nullptr;
        throw;
    }
    // Set last, so a failed construction never leaves the flag set.
    SetSdkInitialized();
}

System::~System() {
    std::lock_guard<std::mutex> lock(inner_);
    CloseInterfaces(interfaces_);
    // nodeMap_ is declared before port_, so left to the implicit member destruction the port would
    // go first. Resetting it here releases the map while its port and the system handle still
    // exist.
    nodeMap_.reset();
    (void)wrapper_->TLClose();
    delete wrapper_;
    wrapper_ = nullptr;
    ClearSdkInitialized();
}

bool System::RefreshInterfaces(const char* function) {
    GenTL::bool8_t changed = false;
    const GenTL::GC_ERROR rc = wrapper_->TLUpdateInterfaceList(&changed, GENTL_INFINITE);
    if (rc != GenTL::GC_ERR_SUCCESS)
        ThrowGenTLError(rc, "Unable to update list of interfaces", kFile, function, "TLUpdateInterfaceList", __LINE__);
    // The empty check matters after a failure: the interface-scoped UpdateDevices empties the list
    // before its own refresh, and if that throws, the next call here rebuilds the list even though
    // the producer reports no change.
    if (changed || interfaces_.empty()) EnumerateInterfaces(wrapper_, interfaces_);
    // This is the producer's answer, so a rebuild made only because the list was empty still
    // returns false.
    return changed;
}

std::vector<InterfaceInfo> System::GetInterfaces() {
    std::lock_guard<std::mutex> lock(inner_);
    // The changed flag is of no use here. The refresh itself is, since it makes the listing
    // current.
    RefreshInterfaces("Pellix::System::GetInterfaces");
    std::vector<InterfaceInfo> infos;
    for (const auto& iface : interfaces_) {
        InterfaceInfo info;
        InterfaceInfo_t& body = InterfaceInfoAccess::Body(info);
        // Only the low 32 bits are kept: 0x00000000C0A80105 becomes 0xC0A80105. A failed query
        // ends the whole call with an exception; no interface is skipped, unlike devices in
        // GetDevices.
        body.ipAddress = static_cast<uint32_t>(
            GetInfo<uint64_t>(iface->GetTLInterface(), GenTL::INTERFACE_INFO_GEV_SUBNET_IP_ADDRESS));
        body.macAddress = GetInfo<uint64_t>(iface->GetTLInterface(), GenTL::INTERFACE_INFO_GEV_MAC_ADDRESS);
        body.subnetMask =
            static_cast<uint32_t>(GetInfo<uint64_t>(iface->GetTLInterface(), GenTL::INTERFACE_INFO_GEV_SUBNET_MASK));
        infos.push_back(info);
    }
    return infos;
}

bool System::UpdateDevices(uint64_t timeoutMs) {
    std::lock_guard<std::mutex> outer(outer_);
    GenTL::bool8_t listChanged = false;
    InterfaceList taken;  // held until every thread is joined
    // Declared after taken and outside the inner lock's scope, so on each way out it runs before
    // taken is destroyed and after that lock is released. Moving it into the block below would
    // lock inner_ twice on one thread.
    const ReleaseUnderInnerMutex release(inner_, taken);
    {
        std::lock_guard<std::mutex> inner(inner_);
        listChanged = RefreshInterfaces(kUpdate);
        // Copying the shared pointers keeps the interfaces open after inner_ is released, so other
        // calls can use or rebuild the list during discovery.
        taken = interfaces_;
    }
    struct Entry {
        std::thread thread;
        GenTL::GC_ERROR result = GenTL::GC_ERR_SUCCESS;
        bool changed = false;
        std::string errorText;
    };
    // Sized once and never grown, because the threads write through references into the elements
    // and a reallocation would leave those dangling.
    std::vector<Entry> entries(taken.size());
    const auto joinAll = [&] {
        // Entries whose thread was never started are not joinable and are passed over, which lets
        // the failure path below use the same function.
        for (Entry& e : entries)
            if (e.thread.joinable()) e.thread.join();
    };
    // Starting a thread can throw. Destroying a std::thread that is still joinable ends the
    // process, so the ones already running must be joined before the exception leaves.
    try {
        // All threads wait at the same time, each with the full timeout: four interfaces with 1000
        // ms take about 1000 ms together, not 4000.
        for (size_t i = 0; i < taken.size(); ++i)
            entries[i].thread =
                std::thread(UpdateInterfaceDeviceList, taken[i].get(), timeoutMs, std::ref(entries[i].result),
                            std::ref(entries[i].changed), std::ref(entries[i].errorText));
    } catch (...) {
        joinAll();  // no thread outlives the call
        throw;
    }
    joinAll();
    bool devicesChanged = false;
    for (const Entry& e : entries) devicesChanged = devicesChanged || e.changed;
    // Results are examined after all joins, so one failing interface does not cut short discovery
    // on the others. The first failure in list order is the one thrown, and the changed flags are
    // then lost to the caller.
    for (const Entry& e : entries)
        if (e.result != GenTL::GC_ERR_SUCCESS)
            ThrowGenTLErrorWithText(e.result, e.errorText, "Unable to update list of devices", kFile, kUpdate,
                                    "IFUpdateDeviceList", __LINE__);
    // A changed interface list counts as a change even when no interface reported new devices.
    return devicesChanged || listChanged;
}

bool System::UpdateDevices(InterfaceInfo interfaceInfo, uint64_t timeoutMs) {
    std::lock_guard<std::mutex> outer(outer_);
    GenTL::bool8_t listChanged = false;
    InterfaceList taken;  // held until the discovery has returned
    const ReleaseUnderInnerMutex release(inner_, taken);
    {
        std::lock_guard<std::mutex> inner(inner_);
        // Emptying the list first leaves EnumerateInterfaces nothing to reuse, so every reported
        // interface is opened afresh. The outer mutex keeps other updates and CreateDevice from
        // holding references meanwhile, so the old handles really are closed before the reopening.
        CloseInterfaces(interfaces_);
        // Called directly rather than through RefreshInterfaces because the rebuild below is
        // needed whatever the flag says.
        const GenTL::GC_ERROR rc = wrapper_->TLUpdateInterfaceList(&listChanged, GENTL_INFINITE);
        if (rc != GenTL::GC_ERR_SUCCESS)
            ThrowGenTLError(rc, "Unable to update list of interfaces", kFile, kUpdate, "TLUpdateInterfaceList",
                            __LINE__);
        EnumerateInterfaces(wrapper_, interfaces_);
        taken = interfaces_;
    }
    Interface* match = nullptr;
    for (const auto& iface : taken) {
        // The first match wins. An unreadable or missing address feature throws out of the call
        // here, whereas CreateDevice treats it as no match.
        if (InterfaceAddressesMatch(InterfaceNodeMapOf(*iface, kMatch), interfaceInfo.MacAddress(),
                                    interfaceInfo.IpAddress())) {
            match = iface.get();
            break;
        }
    }
    if (!match) ThrowOwnCheck(ExceptionClass::LogicalError, "Matching Interface not found", kFile, kUpdate, __LINE__);
    GenTL::bool8_t devicesChanged = false;
    // Runs on the calling thread with inner_ released, so no separate error text has to be carried
    // over as in the system-wide update.
    const GenTL::GC_ERROR rc = match->GetTLInterface()->IFUpdateDeviceList(&devicesChanged, timeoutMs);
    if (rc != GenTL::GC_ERR_SUCCESS)
        ThrowGenTLError(rc, "Unable to update list of devices", kFile, kUpdate, "IFUpdateDeviceList", __LINE__);
    return devicesChanged || listChanged;
}
std::vector<DeviceInfo> System::GetDevices() {
    // Held for the whole listing, so no interface can be dropped from the list and closed while
    // its devices are being queried.
    std::lock_guard<std::mutex> lock(inner_);
    std::vector<DeviceInfo> devices;
    for (const auto& iface : interfaces_) {
        TLInterface* wrapper = iface->GetTLInterface();
        uint32_t count = 0;
        // A failed count ends the whole listing with an exception, while a failure on a single
        // device below costs only that device.
        const GenTL::GC_ERROR rc = wrapper->IFGetNumDevices(&count);
        if (rc != GenTL::GC_ERR_SUCCESS)
            ThrowGenTLError(rc, "Unable to get number of devices", kFile, "Pellix::System::GetDevices",
                            "IFGetNumDevices", __LINE__);
        for (uint32_t index = 0; index < count; ++index) {
            DeviceInfo info;
            try {
                // The record is filled completely before it is added, so a query failing halfway
                // leaves no partly filled entry in the result.
                ReadDevice(wrapper, index, DeviceInfoAccess::Body(info));
            } catch (const GenICam::GenericException&) {
                continue;  // gone, or an answer that does not fit: not listed
            }
            devices.push_back(info);
        }
    }
    return devices;
}
// The map stays owned by the System, so the pointer must not be used after CloseSystem.
GenApi::INodeMap* System::GetTLSystemNodeMap() { return nodeMap_.get(); }
void System::RegisterDisconnectCallback(IDevice* device, IDisconnectCallback* callback) {
    callbacks_.RegisterCallback(device, callback);
}
void System::DeregisterDisconnectCallback(IDisconnectCallback* callback) { callbacks_.DeregisterCallback(callback); }
void System::DeregisterAllDisconnectCallbacks() { callbacks_.DeregisterAllCallbacks(); }
ISystem::~ISystem() = default;

}  // namespace Pellix
