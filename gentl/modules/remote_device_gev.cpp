/*
 * Gives access to a camera's registers and memory over the control channel, and to the URLs of its
 * description. Port reads and writes check their arguments and the access status, then take one of
 * two paths according to the endianness mechanism: the legacy path treats four bytes as one
 * register value, the standard path moves bytes in memory transactions. The URL methods share
 * ReadPortURL. GetPortURLInfo answers from the manifest table that GetNumPortURLs reads, so
 * GetNumPortURLs has to run first. The channel and device pointers must stay valid for as long as
 * the object is used.
 */
#include "gentl/modules/remote_device_gev.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "gentl/api/raise.h"
#include "gentl/gvcp/ihal_gev.h"
#include "gentl/log/glogger.h"
#include "gentl/modules/device_gev.h"
#include "module_url.h"

namespace GenTL {
namespace {

constexpr const char* kClass = "GenTL::RemoteDeviceGev";
constexpr uint32_t kCapabilityWriteMem = 0x00000002;
constexpr uint32_t kCapabilityManifest = 0x04000000;
constexpr uint32_t kScpsBigEndian = 0x20000000;
constexpr uint64_t kMaxRegistersPerBlock = 67;  // what one WRITEREG command carries

std::string Function(const char* operation) { return std::string(kClass) + "::" + operation; }

GC_ERROR Chain(const char* function, GC_ERROR rc) { return ChainError(rc, function, __LINE__, ErrorCodeToName(rc)); }

// Rounds up to a multiple of 4: 5 gives 8, while 8 stays 8 and 0 stays 0.
uint32_t RoundUp4(uint32_t n) { return (n + 3) & ~3u; }

}  // namespace

// A camera that does not answer does not stop construction: a failed mode read leaves m_deviceMode
// at its initial value, and a failed kScps0 read falls back to little endian.
RemoteDeviceGev::RemoteDeviceGev(IHALGev* hal, DeviceHandle* device, uint32_t gvcpCapability,
                                 int64_t endiannessMechanism, const PortInfo& portInfo, int64_t accessStatus)
    : m_hDevice(device),
      m_hal(hal),
      m_gvcpCapability(gvcpCapability),
      m_endiannessMechanism(endiannessMechanism),
      m_accessStatus(accessStatus) {
    uint32_t mode = 0;
    if (m_hal->ReadReg(m_hDevice, DeviceRegisters::kDeviceMode, &mode) == GC_ERR_SUCCESS) m_deviceMode = mode;
    // The caller's fields are taken over first and some are then overwritten, so its values for
    // module, port name and the two endianness fields have no effect.
    m_portInfo = portInfo;
    m_portInfo.module = "Device";
    m_portInfo.portName = "Device";
    uint32_t scps = 0;
    const GC_ERROR rc = m_hal->ReadReg(m_hDevice, DeviceRegisters::kScps0, &scps);
    if (rc == GC_ERR_SUCCESS) {
        // Exactly one of the two flags ends up set. A register value of 0x200005DC has the bit and
        // gives bigEndian 1 and littleEndian 0; 0x000005DC gives the reverse.
        const bool big = (scps & kScpsBigEndian) != 0;
        m_portInfo.littleEndian = big ? 0 : 1;
        m_portInfo.bigEndian = big ? 1 : 0;
    } else {
        m_portInfo.littleEndian = 1;
        m_portInfo.bigEndian = 0;
        // Only ever on top of an error the thread already has.
        ChainError(rc, "GenTL::RemoteDeviceGev::RemoteDeviceGev", __LINE__,
                   ":IGNORABLE: RemoteDeviceGev endianness bit unable to be read");
    }
}

// ---- reads and writes ----

GC_ERROR RemoteDeviceGev::ReadPort(uint64_t iAddress, void* pBuffer, size_t* piSize) {
    if (!pBuffer || !piSize) return StoreBareError(GC_ERR_INVALID_PARAMETER);
    // The status is loaded again on each call, so a change to it takes effect at the next access.
    if (m_accessStatus.load() == DEVICE_ACCESS_STATUS_UNKNOWN) return StoreBareError(GC_ERR_ABORT);
    const auto address = static_cast<uint32_t>(iAddress);
    // The mechanism is loaded once, so a change made by another thread during the access does not
    // switch it to the other path halfway.
    switch (m_endiannessMechanism.load()) {
        case 0:
            return ReadPortLegacy(address, pBuffer, *piSize);
        case 1:
            return ReadPortStandard(address, pBuffer, *piSize);
        default:
            if (GLogger::IsEnabled(kLogError))
                GLogger::LogError("", "RemoteDeviceGev::ReadPort  m_endiannessMechanism is not set to valid value");
            return StoreBareError(GC_ERR_INVALID_ID);
    }
}

GC_ERROR RemoteDeviceGev::WritePort(uint64_t iAddress, const void* pBuffer, size_t* piSize) {
    const std::string function = Function("WritePort");
    if (!pBuffer) return RaiseError(GC_ERR_INVALID_PARAMETER, function.c_str(), __LINE__, "pBuffer==nullptr");
    if (!piSize) return RaiseError(GC_ERR_INVALID_PARAMETER, function.c_str(), __LINE__, "piSize==nullptr");
    if (m_accessStatus.load() == DEVICE_ACCESS_STATUS_UNKNOWN)
        return RaiseError(GC_ERR_ABORT, function.c_str(), __LINE__, "m_accessStatus==DEVICE_ACCESS_STATUS_UNKNOWN");
    const auto address = static_cast<uint32_t>(iAddress);
    switch (m_endiannessMechanism.load()) {
        case 0:
            return WritePortLegacy(address, pBuffer, *piSize);
        case 1:
            return WritePortStandard(address, pBuffer, *piSize);
        default:
            if (GLogger::IsEnabled(kLogError))
                GLogger::LogError("", "RemoteDeviceGev::WritePort  m_endiannessMechanism is not set to valid value");
            return RaiseError(GC_ERR_INVALID_ID, function.c_str(), __LINE__,
                              "m_endiannessMechanism is not set to a valid value");
    }
}

// Four bytes are taken as one register, whose value must be laid out in the device's byte order;
// another size is read as plain memory, with no reordering.
GC_ERROR RemoteDeviceGev::ReadPortLegacy(uint32_t address, void* buffer, size_t size) {
    if (size != 4) return ReadPortStandard(address, buffer, size);
    uint32_t value = 0;
    const GC_ERROR rc = m_hal->ReadReg(m_hDevice, address, &value);
    if (rc != GC_ERR_SUCCESS) return rc;
    auto* out = static_cast<uint8_t*>(buffer);
    for (int i = 0; i < 4; ++i) {
        // For the value 0x01020304 a big-endian device yields the bytes 01 02 03 04, a
        // little-endian one 04 03 02 01. Shifting, rather than copying the integer, makes the
        // result independent of the host's byte order.
        const int shift = BigEndianDevice() ? 24 - 8 * i : 8 * i;
        out[i] = static_cast<uint8_t>(value >> shift);
    }
    return GC_ERR_SUCCESS;
}

GC_ERROR RemoteDeviceGev::WritePortLegacy(uint32_t address, const void* buffer, size_t size) {
    const auto* in = static_cast<const uint8_t*>(buffer);
    if (size == 4) {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            // The inverse of the loop in ReadPortLegacy, so bytes that were read and are written
            // back unchanged give the same register value. Bytes 01 02 03 04 become 0x01020304 for
            // a big-endian device and 0x04030201 for a little-endian one.
            const int shift = BigEndianDevice() ? 24 - 8 * i : 8 * i;
            value |= uint32_t{in[i]} << shift;
        }
        return m_hal->WriteReg(m_hDevice, address, value);
    }
    // The capability bit decides how sizes other than 4 are sent: as memory writes where the
    // camera has them, otherwise as the register blocks below.
    if (m_gvcpCapability & kCapabilityWriteMem) return WritePortStandard(address, buffer, size);
    // Without WRITEMEM the bytes go out as whole registers; a tail that fills no
    // register could not be written, so such a size is refused before anything is sent.
    if (size % 4 != 0)
        return GENTL_RAISE(
            "GenTL::RemoteDeviceGev::WritePortLegacy", GC_ERR_INVALID_PARAMETER,
            "iSize=" + std::to_string(size) + " is not a multiple of 4 and the device does not support WRITEMEM");
    uint64_t registers = size / 4;
    // A size of zero still makes one call, so the control channel decides the result; the loop
    // below would report success without asking it.
    if (registers == 0) return m_hal->WriteRegBlock(m_hDevice, address, nullptr, 0);
    // One command carries at most 67 registers: longer writes go out in blocks, in
    // ascending order, the first failure ending the write.
    uint32_t words[kMaxRegistersPerBlock];
    uint64_t done = 0;
    while (done < registers) {
        // A write of 272 bytes is 68 registers: the first pass sends 67, the second sends 1 at
        // address + 268.
        const uint64_t count = std::min(kMaxRegistersPerBlock, registers - done);
        std::memcpy(words, in + 4 * done, 4 * count);  // the groups as they lie in the buffer
        const GC_ERROR rc = m_hal->WriteRegBlock(m_hDevice, address + static_cast<uint32_t>(4 * done), words, count);
        if (rc != GC_ERR_SUCCESS) return rc;
        done += count;
    }
    return GC_ERR_SUCCESS;
}

// Splits the read into full transactions and one shorter last one, in ascending order. A failure
// ends the read at once, and what earlier transactions delivered stays in the buffer.
GC_ERROR RemoteDeviceGev::ReadPortStandard(uint32_t address, void* buffer, size_t size) {
    auto* out = static_cast<uint8_t*>(buffer);
    const size_t whole = size / kMaxMemoryTransaction;
    for (size_t k = 0; k < whole; ++k) {
        const GC_ERROR rc = m_hal->ReadMem(m_hDevice, address + static_cast<uint32_t>(k * kMaxMemoryTransaction),
                                           out + k * kMaxMemoryTransaction, kMaxMemoryTransaction);
        if (rc != GC_ERR_SUCCESS) return rc;
    }
    const auto rest = static_cast<uint32_t>(size % kMaxMemoryTransaction);
    // A size that is an exact multiple of the limit is finished here. A size of zero is not: whole
    // is 0, so it goes on to a ReadMem of zero bytes and returns the channel's answer.
    if (rest == 0 && whole > 0) return GC_ERR_SUCCESS;
    const uint32_t at = address + static_cast<uint32_t>(whole * kMaxMemoryTransaction);
    uint8_t* into = out + whole * kMaxMemoryTransaction;
    if (rest % 4 == 0) return m_hal->ReadMem(m_hDevice, at, into, rest);
    // READMEM counts are multiples of 4: read the rounded-up count into scratch and
    // hand over only the bytes asked for.
    uint8_t scratch[kMaxMemoryTransaction];
    // A rest of 6 reads 8 bytes and copies 6, so nothing lands beyond the caller's range. Scratch
    // can hold the rounded count as long as kMaxMemoryTransaction is itself a multiple of 4.
    const GC_ERROR rc = m_hal->ReadMem(m_hDevice, at, scratch, RoundUp4(rest));
    if (rc != GC_ERR_SUCCESS) return rc;
    std::memcpy(into, scratch, rest);
    return GC_ERR_SUCCESS;
}

GC_ERROR RemoteDeviceGev::WritePortStandard(uint32_t address, const void* buffer, size_t size) {
    const auto* in = static_cast<const uint8_t*>(buffer);
    const size_t whole = size / kMaxMemoryTransaction;
    for (size_t k = 0; k < whole; ++k) {
        const GC_ERROR rc = m_hal->WriteMem(m_hDevice, address + static_cast<uint32_t>(k * kMaxMemoryTransaction),
                                            in + k * kMaxMemoryTransaction, kMaxMemoryTransaction);
        if (rc != GC_ERR_SUCCESS) return rc;
    }
    // The tail goes to WriteMem with its exact count and is not rounded up as in the read: added
    // bytes would overwrite camera memory that the caller did not name.
    const size_t rest = size % kMaxMemoryTransaction;
    if (rest == 0 && whole > 0) return GC_ERR_SUCCESS;
    return m_hal->WriteMem(m_hDevice, address + static_cast<uint32_t>(whole * kMaxMemoryTransaction),
                           in + whole * kMaxMemoryTransaction, rest);
}

// ---- the camera's description ----

GC_ERROR ReadPortURL(IHALGev* hal, DeviceHandle* device, uint32_t address, char* sURL, size_t* piSize) {
    constexpr const char* kFunction = "GenTL::ReadPortURL";
    if (!piSize) return GENTL_RAISE(kFunction, GC_ERR_INVALID_PARAMETER, "piSize==nullptr");
    // One URL register's own bytes: a read past it is refused by a camera that checks
    // its register ranges.
    char scratch[DeviceRegisters::kUrlBytes] = {};
    const GC_ERROR rc = hal->ReadMem(device, address, scratch, sizeof scratch);
    if (rc != GC_ERR_SUCCESS) return GENTL_CHAIN(kFunction, rc, ErrorCodeToName(rc));
    // A URL that fills the whole register has no terminating zero, so the search is bounded by the
    // array. The size counts two zero bytes: a 40-character URL needs 42.
    const size_t n = strnlen(scratch, sizeof scratch);
    const size_t needed = n + 2;
    if (!sURL) {
        *piSize = needed;
        return GC_ERR_SUCCESS;
    }
    if (*piSize < needed)
        return GENTL_RAISE(
            kFunction, GC_ERR_BUFFER_TOO_SMALL,
            "*piSize=" + std::to_string(*piSize) + " < size=" + std::to_string(needed) + ". iSize must be >= size");
    std::memcpy(sURL, scratch, n);
    sURL[n] = '\0';
    sURL[n + 1] = '\0';
    *piSize = needed;
    return GC_ERR_SUCCESS;
}

GC_ERROR RemoteDeviceGev::GetPortURL(char* sURL, size_t* piSize) {
    constexpr const char* kFunction = "GenTL::RemoteDeviceGev::GetPortURL";
    GC_ERROR rc = ReadPortURL(m_hal, m_hDevice, DeviceRegisters::kFirstUrl, sURL, piSize);
    if (rc == GC_ERR_SUCCESS) return rc;
    // A buffer that is too small is no fault of the first URL, so the second is not tried; the
    // caller can come back with a larger buffer. After another failure the second register is
    // read, and its result is the one reported.
    if (rc != GC_ERR_BUFFER_TOO_SMALL) rc = ReadPortURL(m_hal, m_hDevice, DeviceRegisters::kSecondUrl, sURL, piSize);
    if (rc == GC_ERR_SUCCESS) return rc;
    return Chain(kFunction, rc);
}

GC_ERROR RemoteDeviceGev::GetNumPortURLs(uint32_t* piNumURLs) {
    constexpr const char* kFunction = "GenTL::RemoteDeviceGev::GetNumPortURLs";
    if (!piNumURLs) return GENTL_RAISE(kFunction, GC_ERR_INVALID_PARAMETER, "piNumURLs==nullptr");
    // Without the capability bit the table is not read, and zero URLs counts as success.
    if ((m_gvcpCapability & kCapabilityManifest) == 0) {
        *piNumURLs = 0;
        return GC_ERR_SUCCESS;
    }
    GC_ERROR rc = m_hal->ReadRegBlock(m_hDevice, DeviceRegisters::kManifestTable, &m_manifestTable[0], 2);
    if (rc != GC_ERR_SUCCESS) {
        m_manifestTable[0] = 0;  // no entry of a table that could not be read counts
        return Chain(kFunction, rc);
    }
    const uint32_t entries = ManifestEntries();
    for (uint32_t i = 0; i < entries; ++i) {
        // Entries of 8 bytes follow the 8-byte header. Entry 2 is read from offset 24 into words 6
        // and 7: the first holds the versions, the second the address of the URL.
        rc =
            m_hal->ReadRegBlock(m_hDevice, DeviceRegisters::kManifestTable + 8 + 8 * i, &m_manifestTable[2 + 2 * i], 2);
        if (rc != GC_ERR_SUCCESS) {
            // The count sits in the top six bits of word 0. A failure at entry 3 stores
            // 0x0C000000, which leaves entries 0 to 2 available to GetPortURLInfo, while
            // *piNumURLs stays untouched.
            m_manifestTable[0] = i << 26;  // the entries read so far
            return Chain(kFunction, rc);
        }
    }
    *piNumURLs = entries;
    return GC_ERR_SUCCESS;
}

GC_ERROR RemoteDeviceGev::GetPortURLInfo(uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                         void* pBuffer, size_t* piSize) {
    constexpr const char* kFunction = "GenTL::RemoteDeviceGev::GetPortURLInfo";
    // The index is checked against the table in memory, not against the camera.
    if (iURLIndex >= ManifestEntries())
        return GENTL_RAISE(kFunction, GC_ERR_INVALID_INDEX, ErrorCodeToName(GC_ERR_INVALID_INDEX));
    const uint32_t versions = m_manifestTable[2 + 2 * iURLIndex];
    const uint32_t urlAddress = m_manifestTable[3 + 2 * iURLIndex];
    InfoUtility info;
    switch (iInfoCmd) {
        case URL_INFO_URL: {
            // Checked before the camera is read, because ReadPortURL knows nothing of the type;
            // *piType is set once the URL or its size has been delivered.
            if (!piType) return GENTL_RAISE(kFunction, GC_ERR_INVALID_PARAMETER, "piType==nullptr");
            const GC_ERROR rc = ReadPortURL(m_hal, m_hDevice, urlAddress, static_cast<char*>(pBuffer), piSize);
            if (rc != GC_ERR_SUCCESS) return Chain(kFunction, rc);
            *piType = INFO_DATATYPE_STRING;
            return GC_ERR_SUCCESS;
        }
        // The versions word packs five fields of six bits each, from the top: file major, minor
        // and subminor, then schema major and minor, with the lowest two bits unread. For example,
        // 0x0420C104 means file version 1.2.3 and schema version 1.1.
        case URL_INFO_SCHEMA_VER_MAJOR:
            return info.SetInfo(static_cast<int32_t>((versions >> 8) & 0x3F), piType, pBuffer, piSize);
        case URL_INFO_SCHEMA_VER_MINOR:
            return info.SetInfo(static_cast<int32_t>((versions >> 2) & 0x3F), piType, pBuffer, piSize);
        case URL_INFO_FILE_VER_MAJOR:
            return info.SetInfo(static_cast<int32_t>(versions >> 26), piType, pBuffer, piSize);
        case URL_INFO_FILE_VER_MINOR:
            return info.SetInfo(static_cast<int32_t>((versions >> 20) & 0x3F), piType, pBuffer, piSize);
        case URL_INFO_FILE_VER_SUBMINOR:
            return info.SetInfo(static_cast<int32_t>((versions >> 14) & 0x3F), piType, pBuffer, piSize);
        case URL_INFO_FILE_SHA1_HASH:
            return GENTL_RAISE(kFunction, GC_ERR_NOT_IMPLEMENTED,
                               "URL_INFO_CMD URL_INFO_FILE_SHA1_HASH is not implemented");
        case URL_INFO_FILE_REGISTER_ADDRESS:
            return info.SetInfo(uint64_t{urlAddress}, piType, pBuffer, piSize);
        case URL_INFO_FILE_SIZE:
            return GENTL_RAISE(kFunction, GC_ERR_NOT_IMPLEMENTED, "URL_INFO_CMD URL_INFO_FILE_SIZE is not implemented");
        case URL_INFO_SCHEME:
            return info.SetInfo(static_cast<int32_t>(URL_SCHEME_LOCAL), piType, pBuffer, piSize);
        case URL_INFO_FILENAME:
            return GENTL_RAISE(kFunction, GC_ERR_NOT_IMPLEMENTED, "URL_INFO_CMD URL_INFO_FILENAME is not implemented");
        default:
            return GENTL_RAISE(kFunction, GC_ERR_INVALID_INDEX, UrlInfoCommandList());
    }
}

// ---- the rest ----

GC_ERROR RemoteDeviceGev::GetPortInfo(PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    return BaseModule::GetPortInfo(iInfoCmd, piType, pBuffer, piSize);
}

GC_ERROR RemoteDeviceGev::RegisterEvent(EVENT_TYPE, EVENT_HANDLE*) {
    return GENTL_RAISE("GenTL::RemoteDeviceGev::RegisterEvent", GC_ERR_NOT_AVAILABLE,
                       ErrorCodeToName(GC_ERR_NOT_AVAILABLE));
}

GC_ERROR RemoteDeviceGev::UnregisterEvent(EVENT_TYPE) {
    return GENTL_RAISE("GenTL::RemoteDeviceGev::UnregisterEvent", GC_ERR_NOT_AVAILABLE,
                       ErrorCodeToName(GC_ERR_NOT_AVAILABLE));
}

// Unlike System, which walks the entries, this module refuses stacked access, so callers have to
// make single ReadPort calls.
GC_ERROR RemoteDeviceGev::ReadPortStacked(PORT_REGISTER_STACK_ENTRY*, size_t*) {
    return GENTL_RAISE("GenTL::RemoteDeviceGev::ReadPortStacked", GC_ERR_NOT_IMPLEMENTED,
                       ErrorCodeToName(GC_ERR_NOT_IMPLEMENTED));
}

GC_ERROR RemoteDeviceGev::WritePortStacked(PORT_REGISTER_STACK_ENTRY*, size_t*) {
    return GENTL_RAISE("GenTL::RemoteDeviceGev::WritePortStacked", GC_ERR_NOT_IMPLEMENTED,
                       ErrorCodeToName(GC_ERR_NOT_IMPLEMENTED));
}

}  // namespace GenTL
