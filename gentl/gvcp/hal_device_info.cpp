// Device, interface and device-group information, answered from the discovery data
// the handles hold. No query sends a packet.
#include <arpa/inet.h>

#include "gentl/api/raise.h"
#include "gentl/gvcp/discovery_packet.h"
#include "gentl/gvcp/hal_gev.h"

namespace GenTL {

namespace df = discovery_field;
namespace ef = extension_field;

namespace {

// ById and the host-side queries raise this text, the latter also when a handle has no socket.
constexpr const char* kNullAdapter = "failed to cast phAdapter to AdapterHandle*";
constexpr const char* kNullDevice = "failed to cast phDevice to DeviceHandle*";

using Payload = std::array<uint8_t, kDiscoveryPayloadSize>;
using Extension = std::array<uint8_t, kDiscoveryExtensionSize>;

// Answers from the first record of the interface whose ID matches exactly; the
// records are read under their lock, the answer is formed from a copy.
template <class Read>
GC_ERROR ById(const char* function, int line, AdapterHandle* h, const std::string& id, Read&& read) {
    // The error carries the function name and line handed in by the caller, so it points at the
    // public getter and not at this shared helper.
    if (!h) return RaiseError(GC_ERR_INVALID_HANDLE, function, line, kNullAdapter);
    // Filled only when a record matches; the not-found return below comes before the first use.
    Payload payload;
    Extension extension;
    bool found = false;
    {
        // The lock covers the search and the copy only. It is released before an error is raised
        // or the reader runs, so neither happens while another thread waits for the device list.
        std::lock_guard<std::mutex> g(h->devicesLock);
        for (const auto& r : h->devices)
            if (r.id == id) {
                payload = r.payload;
                extension = r.extension;
                found = true;
                // A device that answered both a broadcast and a unicast request is listed twice,
                // and the first record answers here. OpenDevice may pick the later unicast record
                // instead, so the ID form and the handle form of a getter can answer from
                // different records.
                break;
            }
    }
    // The reader has not run at this point, so the getter's output keeps the value the caller had
    // in it.
    if (!found) return RaiseError(GC_ERR_INVALID_ID, function, line, "failed to find the device with ID=" + id);
    read(payload, extension);
    return GC_ERR_SUCCESS;
}

// Counterpart of ById for an opened device. OpenDevice copies payload and extension into the
// handle before handing it out, so the answer comes from the handle's own data, with no search and
// no devicesLock. The handle must not have been passed to CloseDevice, which deletes it.
template <class Read>
GC_ERROR ByDevice(const char* function, int line, DeviceHandle* d, Read&& read) {
    if (!d) return RaiseError(GC_ERR_INVALID_HANDLE, function, line, kNullDevice);
    read(d->discovery, d->extension);
    return GC_ERR_SUCCESS;
}

// The width is the fixed size of the field in the payload, 32 or 16 bytes in the getters below,
// and must match the field at that offset or the text would run into its neighbour.
std::string Text(const Payload& p, size_t off, size_t width) { return ReadTextField(p.data() + off, width); }
// Joins the upper 16 and lower 32 bits of the address into one number: 0x0011 and 0x22334455 give
// 0x001122334455. The high part is widened before the shift, because shifting a 32-bit value by 32
// is undefined.
uint64_t MacKey(const Payload& p) {
    return (uint64_t{ReadU16Field(p, df::kMacHigh)} << 32) | ReadU32Field(p, df::kMacLow);
}
// Tests one bit of the current configuration word. The DHCP, persistent and LLA getters each test
// their own bit, so more than one of them can report true for the same device.
bool IpConfig(const Payload& p, uint32_t bit) { return (ReadU32Field(p, df::kIpConfigCurrent) & bit) != 0; }

}  // namespace

// Wraps a getter's single assignment in a lambda and passes it to ById. The body must use the
// names p for the payload and x for the extension, and it reaches the getter's output by
// reference. op has to be a string literal, since it is joined to the class prefix at compile
// time, and __LINE__ becomes the line of the getter. The void casts silence the warning for
// whichever parameter a body leaves unused.
#define BY_ID(op, h, id, body)                                                              \
    ById("GenTL::HALGev::" op, __LINE__, h, id, [&](const Payload& p, const Extension& x) { \
        (void)p;                                                                            \
        (void)x;                                                                            \
        body;                                                                               \
    })
// Same contract as BY_ID, with the handle's own arrays as p and x. A body may contain commas only
// inside parentheses, as in the Text calls, or the preprocessor would split it into extra
// arguments.
#define BY_DEVICE(op, d, body)                                                              \
    ByDevice("GenTL::HALGev::" op, __LINE__, d, [&](const Payload& p, const Extension& x) { \
        (void)p;                                                                            \
        (void)x;                                                                            \
        body;                                                                               \
    })

// Texts of the discovery payload.
GC_ERROR HALGev::GetModelName(AdapterHandle* h, const std::string& id, std::string& v) {
    // v is assigned only when the record was found; on a null handle or an unknown ID the error is
    // returned and v stays as it was.
    return BY_ID("GetModelName", h, id, v = Text(p, df::kModel, 32));
}
GC_ERROR HALGev::GetModelName(DeviceHandle* d, std::string& v) {
    return BY_DEVICE("GetModelName", d, v = Text(p, df::kModel, 32));
}
GC_ERROR HALGev::GetVendorName(AdapterHandle* h, const std::string& id, std::string& v) {
    return BY_ID("GetVendorName", h, id, v = Text(p, df::kManufacturer, 32));
}
GC_ERROR HALGev::GetVendorName(DeviceHandle* d, std::string& v) {
    return BY_DEVICE("GetVendorName", d, v = Text(p, df::kManufacturer, 32));
}
GC_ERROR HALGev::GetSerialNumber(AdapterHandle* h, const std::string& id, std::string& v) {
    // The serial number and the user-defined name are 16-byte fields, while model, manufacturer
    // and device version take 32.
    return BY_ID("GetSerialNumber", h, id, v = Text(p, df::kSerial, 16));
}
GC_ERROR HALGev::GetSerialNumber(DeviceHandle* d, std::string& v) {
    return BY_DEVICE("GetSerialNumber", d, v = Text(p, df::kSerial, 16));
}
GC_ERROR HALGev::GetUserDefinedName(AdapterHandle* h, const std::string& id, std::string& v) {
    return BY_ID("GetUserDefinedName", h, id, v = Text(p, df::kUserName, 16));
}
GC_ERROR HALGev::GetUserDefinedName(DeviceHandle* d, std::string& v) {
    return BY_DEVICE("GetUserDefinedName", d, v = Text(p, df::kUserName, 16));
}
GC_ERROR HALGev::GetDeviceVersion(AdapterHandle* h, const std::string& id, std::string& v) {
    return BY_ID("GetDeviceVersion", h, id, v = Text(p, df::kDeviceVersion, 32));
}
GC_ERROR HALGev::GetDeviceVersion(DeviceHandle* d, std::string& v) {
    return BY_DEVICE("GetDeviceVersion", d, v = Text(p, df::kDeviceVersion, 32));
}

// Addresses and IP configuration of the device.
GC_ERROR HALGev::GetDevMACAddress(DeviceHandle* d, uint64_t& v) {
    // OpenDevice calls this before the device has a socket, to get the key for the driver path.
    // That works because only the discovery data is read, so this getter must not come to depend
    // on d->socket.
    return BY_DEVICE("GetDevMACAddress", d, v = MacKey(p));
}
GC_ERROR HALGev::GetDevMACAddress(AdapterHandle* h, const std::string& id, uint64_t& v) {
    return BY_ID("GetDevMACAddress", h, id, v = MacKey(p));
}
GC_ERROR HALGev::GetDevIPAddress(DeviceHandle* d, uint64_t& v) {
    // This is the address the device reported in its discovery answer. OpenDevice takes the raw
    // bytes of the same field for its subnet check and for the address it connects to.
    return BY_DEVICE("GetDevIPAddress", d, v = ReadU32Field(p, df::kCurrentIp));
}
GC_ERROR HALGev::GetDevIPAddress(AdapterHandle* h, const std::string& id, uint64_t& v) {
    return BY_ID("GetDevIPAddress", h, id, v = ReadU32Field(p, df::kCurrentIp));
}
GC_ERROR HALGev::GetDevSubnetMask(DeviceHandle* d, uint64_t& v) {
    return BY_DEVICE("GetDevSubnetMask", d, v = ReadU32Field(p, df::kSubnetMask));
}
GC_ERROR HALGev::GetDevSubnetMask(AdapterHandle* h, const std::string& id, uint64_t& v) {
    return BY_ID("GetDevSubnetMask", h, id, v = ReadU32Field(p, df::kSubnetMask));
}
GC_ERROR HALGev::GetDevDefaultGateway(AdapterHandle* h, const std::string& id, uint64_t& v) {
    return BY_ID("GetDevDefaultGateway", h, id, v = ReadU32Field(p, df::kDefaultGateway));
}
GC_ERROR HALGev::GetDevDefaultGateway(DeviceHandle* d, uint64_t& v) {
    return BY_DEVICE("GetDevDefaultGateway", d, v = ReadU32Field(p, df::kDefaultGateway));
}
GC_ERROR HALGev::GetDevIpConfigDHCP(AdapterHandle* h, const std::string& id, bool& v) {
    // Reads the current configuration word, so the answer is the state at discovery time and not a
    // fresh query of the device.
    return BY_ID("GetDevIpConfigDHCP", h, id, v = IpConfig(p, kIpConfigDhcp));
}
GC_ERROR HALGev::GetDevIpConfigDHCP(DeviceHandle* d, bool& v) {
    return BY_DEVICE("GetDevIpConfigDHCP", d, v = IpConfig(p, kIpConfigDhcp));
}
GC_ERROR HALGev::GetDevIpConfigPersistentIp(AdapterHandle* h, const std::string& id, bool& v) {
    return BY_ID("GetDevIpConfigPersistentIp", h, id, v = IpConfig(p, kIpConfigPersistent));
}
GC_ERROR HALGev::GetDevIpConfigPersistentIp(DeviceHandle* d, bool& v) {
    return BY_DEVICE("GetDevIpConfigPersistentIp", d, v = IpConfig(p, kIpConfigPersistent));
}
GC_ERROR HALGev::GetDevIpConfigLLA(AdapterHandle* h, const std::string& id, bool& v) {
    return BY_ID("GetDevIpConfigLLA", h, id, v = IpConfig(p, kIpConfigLla));
}
GC_ERROR HALGev::GetDevIpConfigLLA(DeviceHandle* d, bool& v) {
    return BY_DEVICE("GetDevIpConfigLLA", d, v = IpConfig(p, kIpConfigLla));
}

// Device-group information of the discovery extension.
GC_ERROR HALGev::GetDevGroupBootstrapVersionMajor(DeviceHandle* d, uint64_t& v) {
    // From here on the getters read x, the extension, and the ef offsets count from its start.
    // Used on the payload p they would pick unrelated bytes.
    return BY_DEVICE("GetDevGroupBootstrapVersionMajor", d, v = ReadU16Field(x, ef::kVersionMajor));
}
GC_ERROR HALGev::GetDevGroupBootstrapVersionMajor(AdapterHandle* h, const std::string& id, uint64_t& v) {
    return BY_ID("GetDevGroupBootstrapVersionMajor", h, id, v = ReadU16Field(x, ef::kVersionMajor));
}
GC_ERROR HALGev::GetDevGroupBootstrapVersionMinor(DeviceHandle* d, uint64_t& v) {
    return BY_DEVICE("GetDevGroupBootstrapVersionMinor", d, v = ReadU16Field(x, ef::kVersionMinor));
}
GC_ERROR HALGev::GetDevGroupBootstrapVersionMinor(AdapterHandle* h, const std::string& id, uint64_t& v) {
    return BY_ID("GetDevGroupBootstrapVersionMinor", h, id, v = ReadU16Field(x, ef::kVersionMinor));
}
GC_ERROR HALGev::GetDevGroupEnable(DeviceHandle* d, bool& v) {
    // Only the exact value 1 counts as enabled; 0 and also 2 give false.
    return BY_DEVICE("GetDevGroupEnable", d, v = ReadU32Field(x, ef::kGroupEnable) == 1);
}
GC_ERROR HALGev::GetDevGroupEnable(AdapterHandle* h, const std::string& id, bool& v) {
    return BY_ID("GetDevGroupEnable", h, id, v = ReadU32Field(x, ef::kGroupEnable) == 1);
}
GC_ERROR HALGev::GetDevGroupSerial(DeviceHandle* d, std::string& v) {
    // Text accepts only the payload array type, so extension strings go to ReadTextField directly,
    // with the same offset and width rule.
    return BY_DEVICE("GetDevGroupSerial", d, v = ReadTextField(x.data() + ef::kGroupSerial, 16));
}
GC_ERROR HALGev::GetDevGroupSerial(AdapterHandle* h, const std::string& id, std::string& v) {
    return BY_ID("GetDevGroupSerial", h, id, v = ReadTextField(x.data() + ef::kGroupSerial, 16));
}
GC_ERROR HALGev::GetDevGroupModelName(DeviceHandle* d, std::string& v) {
    return BY_DEVICE("GetDevGroupModelName", d, v = ReadTextField(x.data() + ef::kGroupModel, 32));
}
GC_ERROR HALGev::GetDevGroupModelName(AdapterHandle* h, const std::string& id, std::string& v) {
    return BY_ID("GetDevGroupModelName", h, id, v = ReadTextField(x.data() + ef::kGroupModel, 32));
}
GC_ERROR HALGev::GetDevGroupMemberCount(DeviceHandle* d, uint64_t& v) {
    // The field is passed on as it stands, without a look at the group-enable field, so a caller
    // that cares has to ask GetDevGroupEnable as well.
    return BY_DEVICE("GetDevGroupMemberCount", d, v = ReadU32Field(x, ef::kMemberCount));
}
GC_ERROR HALGev::GetDevGroupMemberCount(AdapterHandle* h, const std::string& id, uint64_t& v) {
    return BY_ID("GetDevGroupMemberCount", h, id, v = ReadU32Field(x, ef::kMemberCount));
}

#undef BY_ID
#undef BY_DEVICE

// Host-side answers.
GC_ERROR HALGev::GetInterfaceId(AdapterHandle* h, std::string& id) {
    if (!h) return GENTL_RAISE("GenTL::HALGev::GetInterfaceId", GC_ERR_INVALID_HANDLE, kNullAdapter);
    id = h->entry.id;
    return GC_ERR_SUCCESS;
}

GC_ERROR HALGev::GetIPAddress(AdapterHandle* h, uint64_t& address) {
    if (!h) return GENTL_RAISE("GenTL::HALGev::GetIPAddress", GC_ERR_INVALID_HANDLE, kNullAdapter);
    // The entry stores the address in network order and callers get a host-order number: the bytes
    // 0A 00 00 01 give 0x0A000001.
    address = ntohl(h->entry.address.addressNbo);
    return GC_ERR_SUCCESS;
}

GC_ERROR HALGev::GetSubnetMask(AdapterHandle* h, uint64_t& mask) {
    if (!h) return GENTL_RAISE("GenTL::HALGev::GetSubnetMask", GC_ERR_INVALID_HANDLE, kNullAdapter);
    // The mask is looked up by the interface address on each call, and a failed lookup goes back
    // to the caller as its error code. OpenDevice makes the same lookup but carries on with a mask
    // of 0.
    return lookup_.GetSubnetMaskAddr(SockaddrToString(h->entry.address), mask);
}

GC_ERROR HALGev::GetMACAddress(HandleBase* h, uint64_t& macKey) {
    // The handle is tested before its socket member is read; a handle without a socket gets the
    // same error as a null one.
    if (!h || !h->socket) return GENTL_RAISE("GenTL::HALGev::GetMACAddress", GC_ERR_INVALID_HANDLE, kNullAdapter);
    return lookup_.GetMacAddress(SockaddrToString(h->socket->Local()), macKey);
}

GC_ERROR HALGev::GetPort(HandleBase* h, uint16_t& port) {
    if (!h || !h->socket) return GENTL_RAISE("GenTL::HALGev::GetPort", GC_ERR_INVALID_HANDLE, kNullAdapter);
    // Port of the host's end of the control socket; GetDevPort reads the other end.
    port = h->socket->Local().HostPort();
    return GC_ERR_SUCCESS;
}

GC_ERROR HALGev::GetDevPort(HandleBase* h, uint16_t& port) {
    if (!h || !h->socket) return GENTL_RAISE("GenTL::HALGev::GetDevPort", GC_ERR_INVALID_HANDLE, kNullAdapter);
    port = h->socket->Remote().HostPort();
    return GC_ERR_SUCCESS;
}

// The tick frequency lives in registers of the device, which a device that is not
// open cannot be asked for; the device module reads it once the device is open.
GC_ERROR HALGev::GetTimestampTickFrequency(AdapterHandle* h, const std::string& id, uint64_t&) {
    // The empty reader makes this a pure check of handle and ID. A null handle or an unknown ID
    // therefore gets its own error, and only a listed device gets GC_ERR_NOT_AVAILABLE. The output
    // parameter is unnamed because no path writes to it.
    const GC_ERROR rc =
        ById("GenTL::HALGev::GetTimestampTickFrequency", __LINE__, h, id, [](const Payload&, const Extension&) {});
    if (rc != GC_ERR_SUCCESS) return rc;
    return GENTL_RAISE("GenTL::HALGev::GetTimestampTickFrequency", GC_ERR_NOT_AVAILABLE,
                       "timestamp tick frequency of device ID=" + id + " is available once the device is open");
}

}  // namespace GenTL
