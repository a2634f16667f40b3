#pragma once
// GenTL::RemoteDeviceGev: the GenTL port of an open camera (DevGetPort). Port reads
// and writes become GVCP register and memory transactions on the camera's device
// handle; the port also tells where the camera's own XML description lies (the
// bootstrap URL registers 0x0200/0x0400, and the manifest table at 0x9000 when the
// camera announces one).
//
// Endianness mechanism (the device module's DeviceEndianessMechanism):
//   0 Legacy: a 4-byte access is one register transaction, its bytes in the
//     device's byte order (Device Mode bit 31: big-endian); other sizes as Standard,
//     except writes without WRITEMEM, which go out as register blocks;
//   1 Standard: memory transactions of at most 536 bytes, in ascending order, the
//     first failure ending the access; every READMEM count a multiple of 4 (a
//     shorter tail is read into a scratch word, only the bytes asked for copied).
//   Any other value makes reads and writes fail with -1007.
//
// Failures: a failing transaction returns its code (the control channel stored its
// error); the URL and manifest operations add their own entry on top. While the
// access status is 0 (device not open) every read and write is refused with -1012
// and nothing is sent.
//
// Threads: no lock of its own; each transaction is serialised by the control
// channel, so a chunked access may interleave with another thread's. The mechanism
// and access status are atomics the device module updates; the manifest copy is
// written by GetNumPortURLs and read by GetPortURLInfo without a lock.
// Ownership: the control channel and the device handle are borrowed from the device
// module, which deletes this object before it closes the handle.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "gentl/modules/base_module.h"

namespace GenTL {

class IHALGev;
class DeviceHandle;

inline constexpr uint32_t kMaxMemoryTransaction = 536;

class RemoteDeviceGev : public BaseModule {
public:
    RemoteDeviceGev(IHALGev* hal, DeviceHandle* device, uint32_t gvcpCapability, int64_t endiannessMechanism,
                    const PortInfo& portInfo, int64_t accessStatus);
    ~RemoteDeviceGev() override = default;
    RemoteDeviceGev(const RemoteDeviceGev&) = delete;
    RemoteDeviceGev& operator=(const RemoteDeviceGev&) = delete;

    GC_ERROR ReadPort(uint64_t iAddress, void* pBuffer, size_t* piSize) override;
    GC_ERROR WritePort(uint64_t iAddress, const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetPortURL(char* sURL, size_t* piSize) override;
    GC_ERROR GetPortInfo(PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    GC_ERROR RegisterEvent(EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) override;
    GC_ERROR UnregisterEvent(EVENT_TYPE iEventID) override;
    GC_ERROR GetNumPortURLs(uint32_t* piNumURLs) override;
    GC_ERROR GetPortURLInfo(uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                            size_t* piSize) override;
    GC_ERROR ReadPortStacked(PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) override;
    GC_ERROR WritePortStacked(PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) override;

    // Set by the device module when its own values change.
    void SetEndiannessMechanism(int64_t mechanism) { m_endiannessMechanism.store(mechanism); }
    void SetAccessStatus(int64_t status) { m_accessStatus.store(status); }
    int64_t EndiannessMechanism() const { return m_endiannessMechanism.load(); }

private:
    bool BigEndianDevice() const { return (m_deviceMode & 0x80000000u) != 0; }
    GC_ERROR ReadPortLegacy(uint32_t address, void* buffer, size_t size);
    GC_ERROR WritePortLegacy(uint32_t address, const void* buffer, size_t size);
    GC_ERROR ReadPortStandard(uint32_t address, void* buffer, size_t size);
    GC_ERROR WritePortStandard(uint32_t address, const void* buffer, size_t size);
    uint32_t ManifestEntries() const { return m_manifestTable[0] >> 26; }

    DeviceHandle* m_hDevice;
    IHALGev* m_hal;
    uint32_t m_gvcpCapability;
    std::atomic<int64_t> m_endiannessMechanism;
    // Pair 0 the header, pairs 1 .. 63 the entries; host-order words.
    std::array<uint32_t, 128> m_manifestTable{};
    uint32_t m_deviceMode = 0;
    std::atomic<int64_t> m_accessStatus;
};

// Reads the zero-terminated URL text of the URL register at address (its 512 bytes,
// kUrlBytes) into sURL, answering its length plus two terminating zeros. Shared by
// GetPortURL and GetPortURLInfo.
GC_ERROR ReadPortURL(IHALGev* hal, DeviceHandle* device, uint32_t address, char* sURL, size_t* piSize);

}  // namespace GenTL
