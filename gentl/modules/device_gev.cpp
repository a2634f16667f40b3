/*
 * Runs a GigE Vision camera from open to close through register reads and writes. Open builds the
 * stream and message channel objects, takes the control privilege if asked, starts a heartbeat
 * thread that keeps it, then reads capabilities and restores stored settings; a step that must
 * succeed undoes the earlier ones when it fails. Close destroys those objects, stops the
 * heartbeat, gives the privilege up and takes the device out of the registry. The access status
 * decides which steps may write to the camera. Handles given out for the remote port and the
 * streams refer to objects this device owns.
 */
#include "gentl/modules/device_gev.h"

#include <boost/chrono.hpp>
#include <boost/thread/thread.hpp>

#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "gentl/api/raise.h"
#include "gentl/gvcp/hal_handles.h"
#include "gentl/gvcp/ihal_gev.h"
#include "gentl/log/format_string.h"
#include "gentl/log/glogger.h"
#include "gentl/log/hlogger.h"
#include "gentl/log/persistent_settings.h"
#include "gentl/modules/device_registry.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/info_readers.h"
#include "gentl/modules/interface_gev.h"
#include "gentl/modules/module_factory.h"
#include "gentl/modules/remote_device_gev.h"
#include "gentl/modules/thread_priority.h"

namespace GenTL {
namespace {

using namespace DeviceRegisters;

constexpr const char* kOpen = "GenTL::DeviceGev::Open";
constexpr const char* kClose = "GenTL::DeviceGev::Close";
constexpr const char* kHeartbeat = "`anonymous-namespace'::HeartbeatThread";
constexpr const char* kTickFrequency = "`anonymous-namespace'::GetTimestampTickFrequency";
constexpr const char* kInitializeStreams = "`anonymous-namespace'::InitializeStreams";
constexpr const char* kInitializeChannels = "`anonymous-namespace'::InitializeMessageChannels";
constexpr const char* kConfigureTimeout = "`anonymous-namespace'::ConfigureDeviceTimeout";

constexpr const char* kOpenFlags =
    "device can be opened with one of the following flags only:\n"
    "GenTL::DEVICE_ACCESS_UNKNOWN, GenTL::DEVICE_ACCESS_NONE, \n"
    "GenTL::DEVICE_ACCESS_READONLY, GenTL::DEVICE_ACCESS_CONTROL, \n"
    "GenTL::DEVICE_ACCESS_EXCLUSIVE";

void LogError(const std::string& text) {
    if (GLogger::IsEnabled(kLogError)) GLogger::LogError("", text.c_str());
}

void LogErrorWithCode(const char* text, GC_ERROR code) { GLogger::LogErrorWithCode(text, code); }

std::string Decimal(int64_t v) { return std::to_string(v); }

// ---- heartbeat ----

// Keeps the control channel privilege: reads the camera's heartbeat timeout and
// writes it back every half timeout. Ends only when interrupted in its sleep.
void HeartbeatThread(IHALGev* hal, DeviceHandle* device) {
    // A failed priority change is recorded and otherwise ignored: the thread keeps the privilege
    // at whatever priority it has.
    const GC_ERROR priority =
        ThreadPriority::ApplyThreadPrioritySetting(ThreadPriority::SettingOf(ThreadPriority::HeartbeatThread).load());
    if (priority != GC_ERR_SUCCESS) GENTL_CHAIN(kHeartbeat, priority, ":IGNORABLE: failed to set thread priority");

    uint32_t timeoutMs = 0;
    GC_ERROR rc = hal->ReadReg(device, kHeartbeatTimeout, &timeoutMs);
    if (rc != GC_ERR_SUCCESS) {
        LogError(FormatString("anonymous::HeartbeatThread ReadReg  failed with: {0}", {Decimal(rc).c_str()}));
        GENTL_CHAIN(kHeartbeat, rc, "failed to read heartbeat timeout (0x0938) register");
        // Giving up would let the camera drop the privilege while the device says
        // read-write: keep the camera's default period until a read succeeds.
        timeoutMs = kDefaultHeartbeatTimeoutMs;
    }
    // Half the timeout leaves room for one late round: a camera timeout of 3000 ms gives a sleep
    // of 1500 ms. The time a register access takes comes on top of the sleep.
    while (true) {
        // The interruption point: Close and a failed Open end the thread here.
        boost::this_thread::sleep_until(boost::chrono::steady_clock::now() +
                                        boost::chrono::milliseconds(timeoutMs / 2));
        uint32_t value = 0;
        // The register is read again in each round, so a timeout changed while the device is open
        // sets the length of the next sleep.
        rc = hal->ReadReg(device, kHeartbeatTimeout, &value);
        if (rc != GC_ERR_SUCCESS) {
            LogError(FormatString("anonymous::HeartbeatThread ReadReg  failed with : {0}", {Decimal(rc).c_str()}));
            GENTL_CHAIN(kHeartbeat, rc, ":IGNORABLE: failed to read heartbeat timeout (0x0938) register");
            // The last known timeout stays in force, so the next attempt follows after the usual
            // sleep.
            continue;
        }
        timeoutMs = value;
        // Writing back the value just read leaves the camera's setting as it is; the access itself
        // is what counts as the sign of life. A failure is only recorded, and the next round tries
        // again.
        rc = hal->WriteReg(device, kHeartbeatTimeout, value);
        if (rc != GC_ERR_SUCCESS) {
            LogErrorWithCode("anonymous::HeartbeatThread WriteReg  failed with", rc);
            GENTL_CHAIN(kHeartbeat, rc, ":IGNORABLE: failed to write to heartbeat timeout (0x0938) register");
        }
    }
}

// The thread holds plain copies of both pointers, so the control layer and the device handle must
// outlive it. StopHeartbeat joins it before either may go.
void StartHeartbeatThread(boost::thread& thread, IHALGev* hal, DeviceHandle* device) {
    thread = boost::thread([hal, device] {
        try {
            HeartbeatThread(hal, device);
        } catch (const boost::thread_interrupted&) {
            // Close or a failed Open stopped it.
        }
    });
}

// ---- modules ----

const char* StreamClassOf(uint32_t index, bool driverActive) {
    using namespace ModuleClass;
    // Both tables are indexed by stream slot, so index must stay below kStreamSlots. Slot 2 has
    // the same class with and without the driver; slot 4 has none without it, and
    // InitializeStreams skips the null.
    static constexpr const char* kWithDriver[] = {kStreamLwf, kStreamTcpLwf, kStreamRdma, kStreamEvsLwf,
                                                  kStreamMultipartLwf};
    static constexpr const char* kWithoutDriver[] = {kStreamUdp, kStreamTcp, kStreamRdma, kStreamUdpEvs, nullptr};
    return driverActive ? kWithDriver[index] : kWithoutDriver[index];
}

// Must equal the length of both tables in StreamClassOf, since the loop in InitializeStreams uses
// it as the bound for their index.
constexpr uint32_t kStreamSlots = 5;

// One log text for each kind of exception, with {0} standing for the exception's own message.
struct ExceptionTexts {
    const char* allocation;
    const char* range;
    const char* other;
};

// Maps what a module constructor threw to a code and logs it.
GC_ERROR MapException(std::exception_ptr thrown, const ExceptionTexts& texts) {
    // Rethrowing lets the typed handlers sort the exception. The two specific ones must come
    // before std::exception, because both types derive from it and would otherwise be caught there
    // and lose their own codes.
    try {
        std::rethrow_exception(thrown);
    } catch (const std::bad_alloc& e) {
        LogError(FormatString(texts.allocation, {e.what()}));
        return GC_ERR_OUT_OF_MEMORY;
    } catch (const std::out_of_range& e) {
        LogError(FormatString(texts.range, {e.what()}));
        return GC_ERR_INVALID_INDEX;
    } catch (const std::exception& e) {
        LogError(FormatString(texts.other, {e.what()}));
        return GC_ERR_ERROR;
    } catch (...) {
        LogError(FormatString(texts.other, {"unknown exception"}));
        return GC_ERR_ERROR;
    }
}

// Creates five streams with the driver active and four without. The empty slot is the last one, so
// a stream's position in the vector equals the slot index passed to it, and OpenDataStream can use
// the ID as a position.
GC_ERROR InitializeStreams(IHALGev* hal, DeviceHandle* device, DEV_HANDLE parentDevice,
                           std::vector<IDataStream*>& streams, uint32_t accessFlag) {
    try {
        // Room for all the slots is taken up front, so running out of memory for the vector shows
        // before the first stream exists.
        streams.reserve(kStreamSlots);
        uint64_t mac = 0;
        (void)hal->GetMACAddress(device, mac);  // a key of 0 selects the socket classes
        const bool driverActive = hal->IsLwfActiveOnInterface(mac);
        for (uint32_t index = 0; index < kStreamSlots; ++index) {
            const char* className = StreamClassOf(index, driverActive);
            if (!className) continue;
            // The unique_ptr stays the owner until the vector holds the pointer, so a throw in
            // between still deletes the stream. From release on, the vector's owner is responsible
            // for it.
            std::unique_ptr<IDataStream> stream(
                MakeStream(className, ModuleArgs{hal, device, parentDevice, index, accessFlag}));
            streams.push_back(stream.get());
            stream.release();
        }
        return GC_ERR_SUCCESS;
    } catch (...) {
        const GC_ERROR rc = MapException(
            std::current_exception(),
            {"DeviceGev::Open exception creating stream = {0}", "DeviceGev::Open exception inserting stream = {0}",
             "DeviceGev::Open exception caught while initializing streams = {0}"});
        // The streams made before the throw are destroyed here, so Open can return on this error
        // without calling UndoOpen.
        DestroyModules(streams);
        return GENTL_CHAIN(kInitializeStreams, rc, "failed to create a DataStreamGev instance");
    }
}

// Works like InitializeStreams with a single channel: index 0 and no parent device handle. A
// failure clears only the channels; the streams made earlier are left to Open, which calls
// UndoOpen.
GC_ERROR InitializeMessageChannels(IHALGev* hal, DeviceHandle* device, std::vector<IMessageChannel*>& channels,
                                   uint32_t accessFlag) {
    try {
        channels.reserve(1);
        std::unique_ptr<IMessageChannel> channel(
            MakeMessageChannel(ModuleClass::kMessageChannel, ModuleArgs{hal, device, nullptr, 0, accessFlag}));
        channels.push_back(channel.get());
        channel.release();
        return GC_ERR_SUCCESS;
    } catch (...) {
        const GC_ERROR rc = MapException(
            std::current_exception(),
            {"DeviceGev::Open exception creating stream = {0}", "DeviceGev::Open exception inserting stream = {0}",
             "DeviceGev::Open exception caught while initializing message channels = {0}"});
        DestroyModules(channels);
        return GENTL_CHAIN(kInitializeChannels, rc, "failed to create a MessageChannelGev instance");
    }
}

// ---- steps of Open ----

GC_ERROR GetTimestampTickFrequency(IHALGev* hal, DeviceHandle* device, uint64_t* frequency) {
    // The frequency is split over two registers, upper half first. High 0 and low 0x3B9ACA00 give
    // 1000000000 ticks per second; high 1 and low 0 give 4294967296. The result is written only
    // after both reads have succeeded, so on an error the caller's value is untouched.
    uint32_t high = 0, low = 0;
    GC_ERROR rc = hal->ReadReg(device, kTickFrequencyHigh, &high);
    if (rc != GC_ERR_SUCCESS) {
        LogErrorWithCode("anonymous::GetTimestampTickFrequency ReadReg  failed with", rc);
        GENTL_CHAIN(kTickFrequency, rc, ":IGNORABLE:failed to read Timestamp Tick Frequency (0x093C) register");
        return rc;
    }
    rc = hal->ReadReg(device, kTickFrequencyLow, &low);
    if (rc != GC_ERR_SUCCESS) {
        LogErrorWithCode("anonymous::GetTimestampTickFrequency ReadReg  failed with", rc);
        GENTL_CHAIN(kTickFrequency, rc, ":IGNORABLE:failed to read Timestamp Tick Frequency (0x0940) register");
        return rc;
    }
    *frequency = uint64_t{high} << 32 | low;
    return GC_ERR_SUCCESS;
}

// Returns nothing because Open goes on without the feature: a camera that does not announce the
// capability is left alone, and register failures are only logged.
void EnablePendingAck(IHALGev* hal, DeviceHandle* device, uint32_t capability) {
    if ((capability & kGvcpCapabilityPendingAck) == 0) return;
    uint32_t value = 0;
    GC_ERROR rc = hal->ReadReg(device, kGvcpConfiguration, &value);
    if (rc != GC_ERR_SUCCESS) {
        LogErrorWithCode("DeviceGev::Open reading sk_gvcpConfigAddress failed with", rc);
        value = 0;
    }
    // The enable bit is added to the bits just read, so the other settings in the register
    // survive. After a failed read only the enable bit is written.
    rc = hal->WriteReg(device, kGvcpConfiguration, value | kGvcpConfigPendingAckEnable);
    if (rc != GC_ERR_SUCCESS) LogErrorWithCode("DeviceGev::Open writing sk_gvcpConfigAddress failed with", rc);
}

// A failed read is covered by the default timeout, but a refusal by SetDeviceTimeout is returned
// and makes Open fail.
GC_ERROR ConfigureDeviceTimeout(IHALGev* hal, DeviceHandle* device) {
    uint32_t timeoutMs = 0;
    const GC_ERROR readRc = hal->ReadReg(device, kPendingTimeout, &timeoutMs);
    if (readRc != GC_ERR_SUCCESS) {
        LogErrorWithCode("DeviceGev::Open reading sk_pendingTimeoutAddress failed with", readRc);
        timeoutMs = kDefaultPendingTimeoutMs;
    }
    // A camera announcing 0 would make every acknowledge time out at once.
    if (timeoutMs == 0) timeoutMs = kDefaultPendingTimeoutMs;
    const GC_ERROR rc = hal->SetDeviceTimeout(device, timeoutMs);
    if (rc != GC_ERR_SUCCESS) {
        LogErrorWithCode("DeviceGev::Open failed setting timeout with err", rc);
        return GENTL_CHAIN(kConfigureTimeout, rc, ErrorCodeToName(rc));
    }
    return GC_ERR_SUCCESS;
}

// The CCP value that asks for the access of the flag, from the value read.
uint32_t PrivilegeRequest(uint32_t flag, uint32_t ccp, uint16_t switchoverKey) {
    // Exclusive sets bits 0 and 1 and keeps the rest, so 0x4 becomes 0x7. Control without a key
    // clears bits 0 and 2 and sets bit 1, so 0x7 becomes 0x2.
    if (flag == DEVICE_ACCESS_EXCLUSIVE) return ccp | 0x3;
    // Control: exclusive access cleared. Switchover is enabled only with a key, so
    // nobody takes over with key 0.
    if (switchoverKey == 0) return (ccp & ~0x5u) | 0x2;
    // The key fills the upper half, and the mask drops what the register held there, so an old key
    // cannot mix with the new one. Key 0x1234 with a register value of 0x1 gives 0x12340006.
    return uint32_t{switchoverKey} << 16 | (((ccp & ~0x1u) | 0x6) & 0xFFFF);
}

}  // namespace

// ---- construction ----

DeviceGev::DeviceGev(IHALGev* hal, const std::string& interfaceId, IF_HANDLE hParentIF, DeviceHandle* hDevice)
    : m_hal(hal), m_hParentIF(hParentIF), m_hDevice(hDevice), m_interfaceId(interfaceId) {
    // One row for each text asked of the camera: the query to call, the member that receives the
    // answer, and what to log and store when the query fails.
    struct Lookup {
        GC_ERROR (IHALGev::*query)(DeviceHandle*, std::string&);
        std::string* target;
        const char* logText;
        const char* replacement;
    };
    const Lookup lookups[] = {
        {&IHALGev::GetModelName, &m_portInfo.model, "DeviceGev::DeviceGev could not get model name",
         "Unknown Model Name"},
        {&IHALGev::GetVendorName, &m_portInfo.vendor, "DeviceGev::DeviceGev could not get vendor name",
         "Unknown Vendor Name"},
        {&IHALGev::GetSerialNumber, &m_serialNumber, "DeviceGev::DeviceGev could not get serial number",
         "Unknown Serial Number"},
        {&IHALGev::GetUserDefinedName, &m_userDefinedName, "DeviceGev::DeviceGev could not get user defined name",
         "Unknown User Defined Name"},
        {&IHALGev::GetDeviceVersion, &m_portInfo.version, "DeviceGev::DeviceGev could not get version",
         "Unknown Device Version"},
    };
    // A failed query does not fail the construction: the member gets its replacement text and the
    // loop goes on with the next row.
    for (const Lookup& l : lookups) {
        std::string text;
        const GC_ERROR rc = (m_hal->*l.query)(m_hDevice, text);
        if (rc == GC_ERR_SUCCESS) {
            *l.target = text;
            // The serial number also serves as the port ID, so this row fills two members. When it
            // cannot be read, the two get different replacement texts.
            if (l.target == &m_serialNumber) m_portInfo.id = text;
        } else {
            LogErrorWithCode(l.logText, rc);
            *l.target = l.replacement;
            if (l.target == &m_serialNumber) m_portInfo.id = "Unknown Device ID";
        }
    }
    m_portInfo.module = "TLDevice";
    m_portInfo.portName = "DevicePort";
    // Must follow the loop, as it joins texts filled there. Model "M1" with serial "42" gives "M1
    // ( 42 ) ", including the blank at the end.
    m_displayName = m_portInfo.model + " ( " + m_serialNumber + " ) ";
    // Both values hold until Open has found out the real ones.
    m_accessStatus = DEVICE_ACCESS_STATUS_UNKNOWN;
    m_timestampFrequency = 0;
}

DeviceGev::~DeviceGev() {
    // A heartbeat left running would go on using the device handle: stop it first.
    StopHeartbeat();
    // Close sets this pointer to null after deleting the port, so the destructor does not delete
    // it a second time.
    if (m_remoteDevice) {
        delete m_remoteDevice;
        m_remoteDevice = nullptr;
        DeleteHandle(m_hRemoteDevice);
        m_hRemoteDevice = nullptr;
    }
    // Close hands the same two vectors to DestroyModules, so that function has to leave no stale
    // pointers in them for this second pass.
    DestroyModules(m_streams);
    DestroyModules(m_messageChannels);
}

// Can be called without a running thread, because joinable is false then. The join returns only
// when the thread function has ended, so no heartbeat access to the device handle follows this
// call.
void DeviceGev::StopHeartbeat() {
    m_heartbeatRunning = false;
    if (m_heartbeatThread.joinable()) {
        m_heartbeatThread.interrupt();
        m_heartbeatThread.join();
    }
}

// Takes back what Open has built so far. The heartbeat goes first, and only if it was started,
// since Open can fail before that point; the modules follow.
void DeviceGev::UndoOpen() {
    if (m_heartbeatRunning) StopHeartbeat();
    DestroyModules(m_streams);
    DestroyModules(m_messageChannels);
}

// ---- Open and Close ----

GC_ERROR DeviceGev::Open(DEVICE_ACCESS_FLAGS iOpenFlags, DEV_HANDLE hDevice) {
    const auto flag = static_cast<uint32_t>(iOpenFlags);
    // The cast to unsigned turns a negative value into a large one, so this single comparison
    // refuses values on both sides of the range.
    if (flag > DEVICE_ACCESS_EXCLUSIVE) return GENTL_RAISE(kOpen, GC_ERR_INVALID_PARAMETER, kOpenFlags);

    // Kept for Close, which finds the registry entry by this handle.
    m_hOwnHandle = hDevice;
    GC_ERROR rc = InitializeStreams(m_hal, m_hDevice, hDevice, m_streams, flag);
    if (rc != GC_ERR_SUCCESS) {
        LogErrorWithCode("DeviceGev::Open failed to initialize streams", rc);
        return GENTL_CHAIN(kOpen, rc, "failed to initialize streams");
    }
    rc = InitializeMessageChannels(m_hal, m_hDevice, m_messageChannels, flag);
    if (rc != GC_ERR_SUCCESS) {
        LogErrorWithCode("DeviceGev::Open failed to initialize message channels", rc);
        GENTL_CHAIN(kOpen, rc, "failed to initialize message channels");
        // The streams exist by now, so from here on a failure that ends Open has to go through
        // UndoOpen.
        UndoOpen();
        return rc;
    }

    // Only these two flags ask for the privilege. The other accepted ones, DEVICE_ACCESS_UNKNOWN
    // and DEVICE_ACCESS_NONE included, lead to a read-only device without a heartbeat.
    if (flag == DEVICE_ACCESS_CONTROL || flag == DEVICE_ACCESS_EXCLUSIVE) {
        uint32_t ccp = 0;
        // The current value is needed because PrivilegeRequest carries over bits it does not
        // decide on.
        rc = m_hal->ReadReg(m_hDevice, kCcp, &ccp);
        if (rc != GC_ERR_SUCCESS) {
            LogErrorWithCode("DeviceGev::Open ReadReg address  0x0A00 failed with", rc);
            GENTL_CHAIN(kOpen, rc, "failed to read CCP (0x0A00) register");
            UndoOpen();
            return rc;
        }
        const uint32_t request = PrivilegeRequest(flag, ccp, m_ccpSwitchoverKey);
        m_accessStatus = DEVICE_ACCESS_STATUS_READWRITE;
        rc = m_hal->WriteReg(m_hDevice, kCcp, request);
        if (rc != GC_ERR_SUCCESS) {
            LogErrorWithCode("DeviceGev::Open WriteReg address  0x0A00 failed with", rc);
            GENTL_CHAIN(kOpen, rc, "failed to write to CCP (0x0A00) register");
            UndoOpen();
            return rc;
        }
        // The heartbeat starts only once the camera has accepted the privilege request. The flag
        // is what UndoOpen and Close look at to know that a thread has to be stopped.
        m_heartbeatRunning = true;
        StartHeartbeatThread(m_heartbeatThread, m_hal, m_hDevice);
        // From here the heartbeat is running, so a failure in this step or a later one relies on
        // UndoOpen to stop it.
        rc = m_hal->SetConnected(m_hDevice, true);
        if (rc != GC_ERR_SUCCESS) {
            LogErrorWithCode("DeviceGev::Open SetConnected failed with", rc);
            GENTL_CHAIN(kOpen, rc, "failed to set the device state to connected");
            UndoOpen();
            return rc;
        }
    } else {
        m_accessStatus = DEVICE_ACCESS_STATUS_READONLY;
    }

    // Timestamps are not needed to run the camera, so a failure here is recorded and the frequency
    // is reported as 0.
    rc = GetTimestampTickFrequency(m_hal, m_hDevice, &m_timestampFrequency);
    if (rc != GC_ERR_SUCCESS) {
        LogErrorWithCode("DeviceGev::Open GetTimestampTickFrequency failed with", rc);
        GENTL_CHAIN(kOpen, rc, ":IGNORABLE: field to get tick frequency");
        m_timestampFrequency = 0;
    }

    uint32_t capability = 0;
    // Unlike the tick frequency this value is required: it decides on the pending acknowledge
    // below and is passed to the remote device port in GetPort.
    rc = m_hal->ReadReg(m_hDevice, kGvcpCapability, &capability);
    if (rc != GC_ERR_SUCCESS) {
        LogErrorWithCode("DeviceGev::Open reading sk_gvcpCapabilityAddress failed with", rc);
        GENTL_CHAIN(kOpen, rc, "failed to read GVCP Capability (0x0934) register");
        UndoOpen();
        return rc;
    }
    m_gvcpCapability = capability;
    // A read-only open writes nothing: the camera refuses writes from a host
    // without the control privilege.
    const bool mayWrite = m_accessStatus == DEVICE_ACCESS_STATUS_READWRITE;
    if (mayWrite) EnablePendingAck(m_hal, m_hDevice, m_gvcpCapability);

    std::string serial;
    (void)m_hal->GetSerialNumber(m_hDevice, serial);  // a failed lookup restores under the empty key
    // The handlers capture this device but are used only during the restore call below. That call
    // asks read for the selector's size with a null buffer, then writes the stored value as
    // little-endian bytes, at most eight. For a serial number not yet stored it records selector 0
    // and writes nothing.
    StreamSelectorHandlers selector;
    selector.read = [this](void* buffer, size_t* size) { (void)m_registerMap.GetStreamSelector_Reg(buffer, size); };
    selector.write = [this](const void* buffer, size_t size) {
        (void)m_registerMap.SetStreamSelector_Reg(buffer, &size);
    };
    RestorePersistedDeviceSettings(serial.c_str(), selector);

    // A failure here ends the open, while a failed restore above does not: the settings store
    // swallows its own exceptions.
    rc = ConfigureDeviceTimeout(m_hal, m_hDevice);
    if (rc != GC_ERR_SUCCESS) {
        LogErrorWithCode("DeviceGev::Open ConfigureDeviceTimeout failed with", rc);
        GENTL_CHAIN(kOpen, rc, ErrorCodeToName(rc));
        UndoOpen();
        return rc;
    }

    bool streamable = false;
    // An error in the query counts as not streamable, so the default stream below falls back to
    // GVSP.
    m_gvrspStreamable = IsGvrspStreamable(streamable) == GC_ERR_SUCCESS && streamable;
    if (mayWrite) ConfigureDefaultStream(m_hal, m_hDevice, m_gvrspStreamable, &m_defaultStreamConfig);
    return GC_ERR_SUCCESS;
}

GC_ERROR DeviceGev::Close() {
    // Streams and channels hold the control layer and the device handle, so they go first, while
    // the control channel is still open.
    DestroyModules(m_streams);
    DestroyModules(m_messageChannels);
    // The heartbeat ends before the privilege is given up, so that it does not write to the camera
    // afterwards.
    if (m_heartbeatRunning) StopHeartbeat();

    GC_ERROR privilegeRc = GC_ERR_SUCCESS;
    if (m_accessStatus == DEVICE_ACCESS_STATUS_READWRITE) {
        uint32_t ccp = 0;
        const GC_ERROR readRc = m_hal->ReadReg(m_hDevice, kCcp, &ccp);
        if (readRc != GC_ERR_SUCCESS) {
            LogErrorWithCode("DeviceGev::Close ReadReg address 0x0A00 failed with", readRc);
            // With the register unreadable, 0 is written, which clears the privilege bits along
            // with everything else in it.
            ccp = 0;
        }
        // Clears the two access bits and keeps the others: 0x12340006 becomes 0x12340004. The
        // result is held back and returned at the end, because the remaining steps must run even
        // when the camera refuses.
        privilegeRc = m_hal->WriteReg(m_hDevice, kCcp, ccp & ~0x3u);
        if (privilegeRc != GC_ERR_SUCCESS)
            LogErrorWithCode("DeviceGev::Close WriteReg address 0x0A00 failed with", privilegeRc);
    }

    // The remote port was built with the device handle, so it is deleted before CloseDevice ends
    // that handle's use. A failed handle deletion is recorded but does not change the result of
    // Close.
    if (m_remoteDevice) {
        delete m_remoteDevice;
        m_remoteDevice = nullptr;
        const GC_ERROR handleRc = DeleteHandle(m_hRemoteDevice);
        m_hRemoteDevice = nullptr;
        if (handleRc != GC_ERR_SUCCESS) GENTL_CHAIN(kClose, handleRc, ErrorCodeToName(handleRc));
    }

    const GC_ERROR closeRc = m_hal->CloseDevice(m_hDevice);
    if (closeRc != GC_ERR_SUCCESS) GENTL_CHAIN(kClose, closeRc, ErrorCodeToName(closeRc));

    // Under the ID the device was opened and registered with: the serial number read
    // from the camera may differ from it, or be unreadable ("Unknown Device ID").
    if (m_hOwnHandle) (void)ProtectedDeviceRegistry::Instance().RemoveDeviceEntryOf(m_hOwnHandle);

    // When both fail, the privilege error is the one returned; the close error is then found only
    // in the error records.
    if (privilegeRc != GC_ERR_SUCCESS) return GENTL_CHAIN(kClose, privilegeRc, ErrorCodeToName(privilegeRc));
    return closeRc;
}

// ---- ports ----

GC_ERROR DeviceGev::ReadPort(uint64_t iAddress, void* pBuffer, size_t* piSize) {
    return m_registerMap.ReadRegister(iAddress, pBuffer, piSize);
}

GC_ERROR DeviceGev::WritePort(uint64_t iAddress, const void* pBuffer, size_t* piSize) {
    // Taken before the write, since the register map gets the pointer and may leave a different
    // number behind it.
    const size_t given = piSize ? *piSize : 0;
    const GC_ERROR rc = m_registerMap.WriteRegister(iAddress, pBuffer, piSize);
    // Only a selection the map took is kept for the next open: a refused one would
    // come back then. Only the bytes given are taken (zero-extended).
    if (rc == GC_ERR_SUCCESS && iAddress == kStreamSelectorAddress) {
        // The same lookup provides the key when Open restores the selection, so a value stored
        // here is found again for the same camera.
        std::string serial;
        (void)m_hal->GetSerialNumber(m_hDevice, serial);  // the empty key when unknown
        PersistStreamSelector(serial.c_str(), iAddress, pBuffer, given);
    }
    return rc;
}

GC_ERROR DeviceGev::GetPortURL(char* sURL, size_t* piSize) {
    // The URL carries the size of the register map's document, so the document has to be available
    // when the URL is asked for.
    return AnswerModuleUrl(ModuleDocumentUrl("Device", m_registerMap.Map().Document().size()), sURL, piSize,
                           "GenTL::DeviceGev::GetPortURL", __LINE__);
}

// One URL, matching BaseModule::GetPortURLInfo, which accepts index 0 and no other.
GC_ERROR DeviceGev::GetNumPortURLs(uint32_t* piNumURLs) {
    if (!piNumURLs)
        return GENTL_RAISE("GenTL::DeviceGev::GetNumPortURLs", GC_ERR_INVALID_PARAMETER, "piNumURLs==nullptr");
    *piNumURLs = 1;
    return GC_ERR_SUCCESS;
}

GC_ERROR DeviceGev::GetPortURLInfo(uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                   size_t* piSize) {
    // Names BaseModule on purpose: Device's version refuses the call. The base comes back to
    // DeviceGev::GetPortURL for the URL text.
    return BaseModule::GetPortURLInfo(iURLIndex, iInfoCmd, piType, pBuffer, piSize);
}

GC_ERROR DeviceGev::ReadPortStacked(PORT_REGISTER_STACK_ENTRY*, size_t*) {
    return GENTL_RAISE("GenTL::DeviceGev::ReadPortStacked", GC_ERR_NOT_IMPLEMENTED,
                       ErrorCodeToName(GC_ERR_NOT_IMPLEMENTED));
}

GC_ERROR DeviceGev::WritePortStacked(PORT_REGISTER_STACK_ENTRY*, size_t*) {
    return GENTL_RAISE("GenTL::DeviceGev::WritePortStacked", GC_ERR_NOT_IMPLEMENTED,
                       ErrorCodeToName(GC_ERR_NOT_IMPLEMENTED));
}

// The port is created on the first call, and later calls return the same handle until Close
// deletes it.
GC_ERROR DeviceGev::GetPort(PORT_HANDLE* phRemoteDevice) {
    if (!phRemoteDevice)
        return GENTL_RAISE("GenTL::DeviceGev::GetPort", GC_ERR_INVALID_PARAMETER, "phRemoteDevice==nullptr");
    if (!m_remoteDevice) {
        // The port gets the values as they are now. Later changes of endianness or access status
        // reach it through SetInfo, which passes them on.
        auto port = std::make_unique<RemoteDeviceGev>(m_hal, m_hDevice, m_gvcpCapability, m_endiannessMechanism,
                                                      m_portInfo, m_accessStatus);
        GenTLHandle* handle = nullptr;
        const GC_ERROR rc = CreateHandle(&handle, port.get());
        // The unique_ptr deletes the port on this path and both members stay null, so a later call
        // starts afresh.
        if (rc != GC_ERR_SUCCESS) return rc;
        SetEnclosingModule(port.get(), static_cast<IDevice*>(this));  // the device's close deletes it
        m_remoteDevice = port.release();
        m_hRemoteDevice = handle;
    }
    *phRemoteDevice = m_hRemoteDevice;
    return GC_ERR_SUCCESS;
}

GC_ERROR DeviceGev::GetParentIF(IF_HANDLE* pHParentIF) {
    if (!pHParentIF)
        return GENTL_RAISE("GenTL::DeviceGev::GetParentIF", GC_ERR_INVALID_PARAMETER, "pHParentIF==nullptr");
    *pHParentIF = m_hParentIF;
    return GC_ERR_SUCCESS;
}

// ---- information and access ----

GC_ERROR DeviceGev::GetInfo(DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    // Commands specific to this kind of camera are answered here, some from members and some by
    // asking the camera layer; the rest go on to Device.
    InfoUtility info;
    // A value from the control channel: asked first, then answered; a failure is
    // answered with the code's own text.
    auto fromLayer = [&](auto query, auto answer) -> GC_ERROR {
        // The query fills one of the locals below through its reference, and answer converts it
        // only after success. The type answer returns selects the SetInfo call, so the casts in
        // the cases decide the data type the client sees.
        const GC_ERROR rc = query();
        if (rc != GC_ERR_SUCCESS) return StoreBareError(rc);
        return info.SetInfo(answer(), piType, pBuffer, piSize);
    };
    // Shared by the cases; one call runs a single case, so the values cannot mix.
    uint64_t u = 0;
    bool flag = false;
    std::string text;
    switch (iInfoCmd) {
        case DEVICE_INFO_ENDIANNESS_MECHANISM:
            return info.SetInfo(m_endiannessMechanism, piType, pBuffer, piSize);
        case DEVICE_INFO_IP_ADDRESS:
            return fromLayer([&] { return m_hal->GetDevIPAddress(m_hDevice, u); },
                             [&] { return static_cast<int64_t>(u); });
        case DEVICE_INFO_SUBNET_MASK:
            return fromLayer([&] { return m_hal->GetDevSubnetMask(m_hDevice, u); },
                             [&] { return static_cast<uint32_t>(u); });
        case DEVICE_INFO_MAC_ADDRESS:
            return fromLayer([&] { return m_hal->GetDevMACAddress(m_hDevice, u); }, [&] { return u; });
        case DEVICE_INFO_DEFAULT_GATEWAY:
            return fromLayer([&] { return m_hal->GetDevDefaultGateway(m_hDevice, u); },
                             [&] { return static_cast<uint32_t>(u); });
        case DEVICE_INFO_IP_CONFIG_DHCP:
            return fromLayer([&] { return m_hal->GetDevIpConfigDHCP(m_hDevice, flag); }, [&] { return bool8_t{flag}; });
        case DEVICE_INFO_IP_CONFIG_PERSISTENT:
            return fromLayer([&] { return m_hal->GetDevIpConfigPersistentIp(m_hDevice, flag); },
                             [&] { return bool8_t{flag}; });
        case DEVICE_INFO_IP_CONFIG_LLA:
            return fromLayer([&] { return m_hal->GetDevIpConfigLLA(m_hDevice, flag); }, [&] { return bool8_t{flag}; });
        case DEVICE_INFO_CONNECTED:
            return fromLayer([&] { return m_hal->IsConnected(m_hDevice, flag); }, [&] { return bool8_t{flag}; });
        case DEVICE_INFO_MULTIPART_ENABLE:
            return info.SetInfo(m_multipartEnable, piType, pBuffer, piSize);
        case DEVICE_INFO_GROUP_BOOTSTRAP_MAJOR:
            return fromLayer([&] { return m_hal->GetDevGroupBootstrapVersionMajor(m_hDevice, u); }, [&] { return u; });
        case DEVICE_INFO_GROUP_BOOTSTRAP_MINOR:
            return fromLayer([&] { return m_hal->GetDevGroupBootstrapVersionMinor(m_hDevice, u); }, [&] { return u; });
        case DEVICE_INFO_GROUP_ENABLE:
            return fromLayer([&] { return m_hal->GetDevGroupEnable(m_hDevice, flag); }, [&] { return bool8_t{flag}; });
        case DEVICE_INFO_GROUP_SERIAL:
            return fromLayer([&] { return m_hal->GetDevGroupSerial(m_hDevice, text); }, [&] { return text; });
        case DEVICE_INFO_GROUP_MODEL:
            return fromLayer([&] { return m_hal->GetDevGroupModelName(m_hDevice, text); }, [&] { return text; });
        case DEVICE_INFO_GROUP_MEMBER_COUNT:
            return fromLayer([&] { return m_hal->GetDevGroupMemberCount(m_hDevice, u); }, [&] { return u; });
        case DEVICE_INFO_GVRSP_STREAMABLE:
            return info.SetInfo(bool8_t{m_gvrspStreamable}, piType, pBuffer, piSize);
        case DEVICE_INFO_MULTIPART_IMPLEMENTED:
            return info.SetInfo(m_multipartFeaturesImplemented, piType, pBuffer, piSize);
        // Names, serial number, access status and timestamp frequency are answered by the parent
        // class, which also rejects unknown commands.
        default:
            return Device::GetInfo(iInfoCmd, piType, pBuffer, piSize);
    }
}

GC_ERROR DeviceGev::SetInfo(DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE iType, const void* pBuffer, size_t iSize) {
    switch (iInfoCmd) {
        case DEVICE_INFO_ENDIANNESS_MECHANISM: {
            int64_t mechanism = 0;
            // The helper checks type and size, and a nonzero code leaves before any member has
            // changed. The other cases follow the same pattern.
            if (const GC_ERROR rc = GetInfoValueInt64(iType, pBuffer, iSize, &mechanism)) return rc;
            m_endiannessMechanism = mechanism;
            // The remote port keeps its own value from its creation, so a change has to be passed
            // on. Without a port yet, GetPort will pick up the member.
            if (m_remoteDevice) m_remoteDevice->SetEndiannessMechanism(mechanism);
            return GC_ERR_SUCCESS;
        }
        case DEVICE_INFO_MULTIPART_ENABLE: {
            uint8_t byte = 0;
            if (const GC_ERROR rc = GetInfoValueBool8(iType, pBuffer, iSize, &byte)) return rc;
            // Any nonzero byte counts as true.
            m_multipartEnable = byte != 0;
            return GC_ERR_SUCCESS;
        }
        case DEVICE_INFO_MULTIPART_IMPLEMENTED: {
            uint8_t byte = 0;
            if (const GC_ERROR rc = GetInfoValueBool8(iType, pBuffer, iSize, &byte)) return rc;
            m_multipartFeaturesImplemented = byte != 0;
            return GC_ERR_SUCCESS;
        }
        case DEVICE_INFO_ACCESS_STATUS: {
            int64_t status = 0;
            if (const GC_ERROR rc = GetInfoValueInt64(iType, pBuffer, iSize, &status)) return rc;
            // The port is told the status as given, before the cases below reduce it to
            // read-write, read-only or unknown.
            if (m_remoteDevice) m_remoteDevice->SetAccessStatus(status);
            uint32_t ccp = 0;
            if (status == DEVICE_ACCESS_STATUS_READWRITE) {
                // Built without reading the register, unlike in Open. Without a key the value is
                // 0x2; key 0x0102 gives 0x01020006, which adds the switchover bit.
                ccp = m_ccpSwitchoverKey == 0 ? 0x2u : (uint32_t{m_ccpSwitchoverKey} << 16 | 0x6u);
                m_accessStatus = DEVICE_ACCESS_STATUS_READWRITE;
            } else if (status == DEVICE_ACCESS_STATUS_READONLY) {
                // The register value stays 0 here, so the write below gives the control privilege
                // up.
                m_accessStatus = DEVICE_ACCESS_STATUS_READONLY;
            } else {
                m_accessStatus = DEVICE_ACCESS_STATUS_UNKNOWN;
                // Another status is only remembered as unknown; the camera's register is not
                // written.
                return GC_ERR_SUCCESS;
            }
            const GC_ERROR rc = m_hal->WriteReg(m_hDevice, kCcp, ccp);
            if (rc != GC_ERR_SUCCESS) {
                // The device stays open, so it stays in the registry: closing the
                // library must still close it, and a second open must be refused.
                LogErrorWithCode("DeviceGev::Open WriteReg address  0x0A00 failed with", rc);
                return StoreBareError(rc);
            }
            return GC_ERR_SUCCESS;
        }
        // Device refuses these with GC_ERR_NOT_IMPLEMENTED, so the remaining information commands
        // are read-only.
        default:
            return Device::SetInfo(iInfoCmd, iType, pBuffer, iSize);
    }
}

// ---- streams and events ----

GC_ERROR DeviceGev::GetNumDataStreams(uint32_t* piNumDataStreams) {
    // The count comes from the streams Open created: zero before it, then five with the driver and
    // four without.
    if (!piNumDataStreams)
        return GENTL_RAISE("GenTL::DeviceGev::GetNumDataStreams", GC_ERR_INVALID_PARAMETER,
                           "piNumDataStreams==nullptr");
    *piNumDataStreams = static_cast<uint32_t>(m_streams.size());
    return GC_ERR_SUCCESS;
}

// The ID is the index in decimal. A null buffer asks for the size, terminator included, so stream
// 3 reports 2 bytes; with a buffer the size must be at least that.
GC_ERROR DeviceGev::GetDataStreamID(uint32_t iIndex, char* sDataStreamID, size_t* piSize) {
    constexpr const char* kFunction = "GenTL::DeviceGev::GetDataStreamID";
    if (!piSize) return GENTL_RAISE(kFunction, GC_ERR_INVALID_PARAMETER, "piSize==nullptr");
    if (iIndex >= m_streams.size()) return GENTL_RAISE(kFunction, GC_ERR_INVALID_INDEX, "iIndex >= m_streams.size()");
    const std::string id = std::to_string(iIndex);
    if (!sDataStreamID) {
        *piSize = id.size() + 1;
        return GC_ERR_SUCCESS;
    }
    // A buffer that is too small is refused before anything is written, and the size stays as the
    // caller gave it.
    if (*piSize < id.size() + 1) return GENTL_RAISE(kFunction, GC_ERR_BUFFER_TOO_SMALL, "*piSize < minBufferSize");
    std::memcpy(sDataStreamID, id.c_str(), id.size() + 1);
    *piSize = id.size() + 1;
    return GC_ERR_SUCCESS;
}

GC_ERROR DeviceGev::OpenDataStream(const char* sDataStreamID, DS_HANDLE* phDataStream) {
    // A null receiver is handed on to the stream's Open.
    return OpenDataStream(sDataStreamID, phDataStream, nullptr);
}

GC_ERROR DeviceGev::OpenDataStream(const char* sDataStreamID, DS_HANDLE* phDataStream, IHALGvsp* receiver) {
    constexpr const char* kFunction = "GenTL::DeviceGev::OpenDataStream";
    if (!sDataStreamID) return GENTL_RAISE(kFunction, GC_ERR_INVALID_PARAMETER, "sDataStreamID==nullptr");
    if (!phDataStream) return GENTL_RAISE(kFunction, GC_ERR_INVALID_PARAMETER, "phDataStream==nullptr");
    // The leading digits name the stream; what follows them is ignored.
    uint64_t index = 0;
    // The first character must be a digit, which also refuses the empty string.
    bool valid = sDataStreamID[0] >= '0' && sDataStreamID[0] <= '9';
    for (const char* c = sDataStreamID; valid && *c >= '0' && *c <= '9'; ++c) {
        // The limit is checked after each digit, so a long number stops the loop before it can
        // overflow. With five streams "3abc" opens stream 3, while "12" fails at its second digit.
        index = index * 10 + static_cast<uint64_t>(*c - '0');
        if (index >= m_streams.size()) valid = false;
    }
    if (!valid) return GENTL_RAISE(kFunction, GC_ERR_INVALID_ID, std::string(sDataStreamID) + " is not a valid ID");
    IDataStream* stream = m_streams[index];
    // The stream is opened before it gets a handle, so a failed open leaves the caller's handle
    // untouched.
    const GC_ERROR rc = stream->Open(receiver);
    if (rc != GC_ERR_SUCCESS) return StoreBareError(rc);
    GenTLHandle* handle = nullptr;
    if (const GC_ERROR made = CreateHandle(&handle, stream)) return made;
    SetEnclosingModule(stream, static_cast<IDevice*>(this));  // the device's close deletes it
    *phDataStream = handle;
    return GC_ERR_SUCCESS;
}

GC_ERROR DeviceGev::RegisterEvent(EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) {
    constexpr const char* kFunction = "GenTL::DeviceGev::RegisterEvent";
    if (iEventID != EVENT_REMOTE_DEVICE)
        return GENTL_RAISE(kFunction, GC_ERR_NOT_IMPLEMENTED, "only EVENT_REMOTE_DEVICE is implemented");
    if (m_messageChannels.empty()) return GENTL_RAISE(kFunction, GC_ERR_NOT_AVAILABLE, "message channels size==0");
    IMessageChannel* channel = m_messageChannels[0];
    // One registration at a time: the channel stays open until UnregisterEvent closes it or the
    // device's close destroys it.
    if (channel->IsOpen()) return GENTL_RAISE(kFunction, GC_ERR_RESOURCE_IN_USE, "message channel 0 is already open");

    bool8_t multicast = 0;
    // The channel is opened in the multicast mode of the first stream. No stream or a failed query
    // counts as not multicast.
    if (!m_streams.empty()) {
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        size_t size = sizeof multicast;
        if (m_streams[0]->GetInfo(1011 /* multicast */, &type, &multicast, &size) != GC_ERR_SUCCESS) multicast = 0;
    }
    auto failed = [&](GC_ERROR rc) { return ChainError(rc, kFunction, __LINE__, ErrorCodeToName(rc)); };
    // The order matters: the channel is open before buffers are announced, and both the buffers
    // and the event are in place before listening starts, so the first message finds somewhere to
    // go.
    if (const GC_ERROR rc = channel->Open(nullptr, multicast != 0)) return failed(rc);
    for (uint32_t i = 0; i < kRemoteEventBuffers; ++i) {
        BUFFER_HANDLE buffer = nullptr;
        if (const GC_ERROR rc = channel->AllocAndAnnounceBuffer(kRemoteEventBufferSize, nullptr, &buffer))
            return failed(rc);
        // Announcing alone does not make a buffer available for filling; it has to be queued as
        // well.
        if (const GC_ERROR rc = channel->QueueBuffer(buffer)) return failed(rc);
    }
    if (const GC_ERROR rc = channel->RegisterEvent(EVENT_REMOTE_DEVICE, phEvent)) return failed(rc);
    // The device's close deletes the channel and its event: it waits for the event's calls.
    SetEnclosingModuleOf(*phEvent, static_cast<IDevice*>(this));
    if (const GC_ERROR rc = channel->StartListening()) return failed(rc);
    return GC_ERR_SUCCESS;
}

GC_ERROR DeviceGev::UnregisterEvent(EVENT_TYPE iEventID) {
    constexpr const char* kFunction = "GenTL::DeviceGev::UnregisterEvent";
    if (iEventID != EVENT_REMOTE_DEVICE)
        return GENTL_RAISE(kFunction, GC_ERR_NOT_IMPLEMENTED, "only GenTL::EVENT_REMOTE_DEVICE is implemented");
    if (m_messageChannels.empty())
        return GENTL_RAISE(kFunction, GC_ERR_NOT_AVAILABLE, "no message channels were found");
    IMessageChannel* channel = m_messageChannels[0];
    // Refuses a call without a matching RegisterEvent, so the steps below can rely on an open
    // channel.
    if (!channel->IsOpen()) return GENTL_RAISE(kFunction, GC_ERR_NOT_INITIALIZED, "the message channel 0 is not open");
    auto failed = [&](GC_ERROR rc) { return ChainError(rc, kFunction, __LINE__, ErrorCodeToName(rc)); };
    // Takes the steps of RegisterEvent back: listening stops and the queues are flushed before
    // buffers are revoked, so that none is taken away while a message is being received. A failing
    // step returns at once and the later ones do not run.
    if (const GC_ERROR rc = channel->StopListening()) return failed(rc);
    if (const GC_ERROR rc = channel->Flush()) return failed(rc);
    // Each revoke removes one buffer; the loop is bounded by the count first read,
    // so a channel whose count does not fall cannot hold the caller for ever.
    const uint64_t announced = GetMessageChannelNumAnnounced(channel);
    for (uint64_t i = 0; i < announced && GetMessageChannelNumAnnounced(channel) != 0; ++i) {
        BUFFER_HANDLE buffer = nullptr;
        // Index 0 is asked for each time because the buffers move up as one is revoked. With four
        // announced the loop makes at most four rounds and ends early when the count reaches zero.
        if (const GC_ERROR rc = channel->GetBufferID(0, &buffer)) return failed(rc);
        void* user = nullptr;
        if (const GC_ERROR rc = channel->RevokeBuffer(buffer, &user)) return failed(rc);
    }
    if (const GC_ERROR rc = channel->UnregisterEvent(EVENT_REMOTE_DEVICE)) return failed(rc);
    if (const GC_ERROR rc = channel->Close()) return failed(rc);
    return GC_ERR_SUCCESS;
}

// ---- switchover key, stream protocol, action commands ----

GC_ERROR DeviceGev::SetCcpSwitchoverKey(const void* key) {
    if (!key) return GC_ERR_INVALID_HANDLE;
    const auto* bytes = static_cast<const uint8_t*>(key);
    // The key is two bytes with the low one first, so 0x34 0x12 gives 0x1234; the caller must
    // provide both bytes.
    m_ccpSwitchoverKey = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    // Without control access the key is only kept, and the next request for the privilege uses it
    // in its CCP value. With control access it also goes to the camera now.
    if (m_accessStatus != DEVICE_ACCESS_STATUS_READWRITE) return GC_ERR_SUCCESS;
    const GC_ERROR rc = m_hal->WriteReg(m_hDevice, kSwitchoverKey, m_ccpSwitchoverKey);
    if (rc != GC_ERR_SUCCESS) {
        LogErrorWithCode("DeviceGev::Open WriteReg address  0x095C failed with", rc);
        return GENTL_CHAIN("GenTL::DeviceGev::SetCcpSwitchoverKey", rc,
                           "failed to write to CCP Switchover Key (0x095C) register");
    }
    return GC_ERR_SUCCESS;
}

GC_ERROR DeviceGev::IsGvrspStreamable(bool& streamable) {
    constexpr const char* kFunction = "GenTL::DeviceGev::IsGvrspStreamable";
    // The parent handle is checked before it is turned into a module. On an error return the
    // output is left as it was, which is why Open sets its variable to false first.
    if (const GC_ERROR rc = ValidateHandle(m_hParentIF)) return rc;
    // The cast gives null when the parent is some other kind of interface, and the next line
    // reports that as an invalid parameter.
    auto* parent = dynamic_cast<InterfaceGev*>(HandleModule(m_hParentIF));
    if (!parent) return GENTL_RAISE(kFunction, GC_ERR_INVALID_PARAMETER, "m_hParentIF==nullptr");
    AdapterHandle* adapter = nullptr;
    if (const GC_ERROR rc = parent->GetHALAdapter(&adapter))
        return GENTL_CHAIN(kFunction, rc, "failed to get HAL Adapter handle when checking Gvrsp Stramable.");
    // GVRSP needs both sides: RDMA enabled on the host's interface and support in the camera.
    const bool rdma = m_hal->IsRdmaEnabledOnInterface(adapter);
    const bool gvrsp = m_hal->IsGvrspAvailableOnDevice(m_hDevice);
    streamable = rdma && gvrsp;
    return GC_ERR_SUCCESS;
}

GC_ERROR DeviceGev::SetStreamProtocol(int32_t* value) {
    constexpr const char* kFunction = "GenTL::DeviceGev::SetStreamProtocol";
    if (!value) return GC_ERR_INVALID_HANDLE;
    // The protocol cannot change under a running acquisition, so one grabbing stream is enough to
    // refuse.
    if (AnyStreamGrabbing(m_streams)) return GENTL_RAISE(kFunction, GC_ERR_RESOURCE_IN_USE, "stream channel is in use");
    // Only the choice is recorded; the camera's stream configuration is neither read nor written.
    if (*value == kProtocolLegacy) {
        m_streamProtocol = kProtocolLegacy;
        return GC_ERR_SUCCESS;
    }
    // Zero stands for not read yet, here and for the configuration below. A camera that really
    // reports 0 is therefore asked again on the next call.
    if (m_keptGvspCapability == 0) {
        if (const GC_ERROR rc = m_hal->ReadReg(m_hDevice, kGvspCapability, &m_keptGvspCapability))
            return GENTL_CHAIN(kFunction, rc, "unable to read  \"GVSP Capability\" register");
    }
    if (m_keptStreamConfig == 0) {
        if (const GC_ERROR rc = m_hal->ReadReg(m_hDevice, kGvspConfiguration, &m_keptStreamConfig)) {
            HLogger::LogErrorWithCode(FormatString("GenTL::DeviceGev::Open ReadReg {0} with err", {"2400"}).c_str(),
                                      rc);
            return rc;
        }
    }
    // Each helper clears one protocol's bit and sets the other's, so the two are not selected
    // together, and the remaining configuration bits are kept.
    auto selectGvrsp = [this] { m_keptStreamConfig = (m_keptStreamConfig & ~kGvspConfigGvsp) | kGvspConfigGvrsp; };
    auto selectGvsp = [this] { m_keptStreamConfig = (m_keptStreamConfig & ~kGvspConfigGvrsp) | kGvspConfigGvsp; };
    switch (*value) {
        case kProtocolAutomatic:
            // Automatic prefers GVRSP whenever Open found the connection able to carry it.
            m_gvrspStreamable ? selectGvrsp() : selectGvsp();
            break;
        case kProtocolGvsp:
            selectGvsp();
            break;
        case kProtocolGvrsp:
            if (m_gvrspStreamable) {
                selectGvrsp();
            } else {
                *value = kProtocolGvsp;  // the connection cannot carry GVRSP
                selectGvsp();
            }
            break;
        // Any other value leaves the configuration bits as they were.
        default:
            break;
    }
    if (m_keptStreamConfig != 0) {
        if (const GC_ERROR rc = m_hal->WriteReg(m_hDevice, kGvspConfiguration, m_keptStreamConfig)) {
            HLogger::LogErrorWithCode(FormatString("GenTL::DeviceGev::Open WriteReg {0} with err", {"2400"}).c_str(),
                                      rc);
            return rc;
        }
    }
    // Recorded only after the write has gone through, and with the value that may have been
    // replaced above, so the caller and the device agree on the protocol.
    m_streamProtocol = static_cast<uint32_t>(*value);
    return GC_ERR_SUCCESS;
}

GC_ERROR DeviceGev::SendActionCommand(uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask, uint64_t actionTime) {
    return m_hal->SendActionCommand(m_hDevice, deviceKey, groupKey, groupMask, actionTime);
}

// Sets the protocol that a stream uses by default. It returns nothing: failures are logged and
// Open still succeeds.
void DeviceGev::ConfigureDefaultStream(IHALGev* hal, DeviceHandle* device, bool gvrspStreamable, uint32_t* config) {
    // A configuration kept from an earlier open is used again without asking the camera. After a
    // failed read it stays 0, and only the protocol choice below goes into it.
    if (*config == 0) {
        uint32_t value = 0;
        const GC_ERROR rc = hal->ReadReg(device, kGvspConfiguration, &value);
        if (rc != GC_ERR_SUCCESS)
            LogErrorWithCode(
                FormatString("GenTL::DeviceGev::ConfigureDefaultStream ReadReg {0} with err", {"2400"}).c_str(), rc);
        else
            *config = value;
    }
    if (gvrspStreamable)
        *config = (*config | kGvspConfigGvrsp) & ~kGvspConfigGvsp;
    else
        *config = (*config | kGvspConfigGvsp) & ~kGvspConfigGvrsp;
    if (*config != 0) {
        const GC_ERROR rc = hal->WriteReg(device, kGvspConfiguration, *config);
        if (rc != GC_ERR_SUCCESS)
            LogErrorWithCode(
                FormatString("GenTL::DeviceGev::ConfigureDefaultStream WriteReg {0} with err", {"2400"}).c_str(), rc);
    }
}

// ---- queries over the modules ----

bool AnyStreamGrabbing(const std::vector<IDataStream*>& streams) {
    // A stream that cannot answer counts as not grabbing, and an empty list gives false.
    for (IDataStream* stream : streams) {
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        bool8_t grabbing = 0;
        size_t size = sizeof grabbing;
        if (stream->GetInfo(STREAM_INFO_IS_GRABBING, &type, &grabbing, &size) == GC_ERR_SUCCESS && grabbing)
            return true;
    }
    return false;
}

uint64_t GetMessageChannelNumAnnounced(IMessageChannel* channel) {
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    uint64_t count = 0;
    size_t size = sizeof count;
    const GC_ERROR rc = channel->GetInfo(3 /* MC_INFO_NUM_ANNOUNCED */, &type, &count, &size);
    // A failed query reads as zero buffers, which ends the revoke loop in UnregisterEvent instead
    // of repeating it on a channel that does not answer.
    if (rc != GC_ERR_SUCCESS) {
        LogErrorWithCode("MessageChannel::GetInfo failed with error", rc);
        return 0;
    }
    return count;
}

}  // namespace GenTL
