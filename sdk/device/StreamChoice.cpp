/*
 * Decides which of a device's data streams to use, from the camera's and the producer's nodes.
 * GetStreamNumber first probes which nodes exist, then asks in a fixed order: event format,
 * multipart, the producer's stream protocol, and last the camera's own transport. The first that
 * decides wins. The stream count limits most choices: some that do not fit fall back to stream 0,
 * others throw. Asking is not always free of effects, since CameraTransport may write the camera's
 * protocol node.
 */
#include "sdk/device/StreamChoice.h"

#include <Pellix/GenApiCustom.h>

#include <GCBase/GCException.h>
#include <GenApi/Pointer.h>

#include <string>

#include "sdk/foundation/GenTLError.h"
#include "sdk/foundation/SdkLog.h"

namespace Pellix::streamchoice {
namespace {

constexpr const char* kFile = "Device";
constexpr const char* kChoice = PELLIX_ANONYMOUS_FUNCTION("GetStreamNumber");
constexpr GenTL::DEVICE_INFO_CMD kGvrspStreamable = 1017;

// The values are indexes into the device's stream list. DeviceStart.cpp and DeviceStop.cpp repeat
// two of them as their own constants, so a change here must be made there too.
enum : uint32_t { kUdp = 0, kTcp = 1, kRdma = 2, kEventSensor = 3, kMultipart = 4 };

bool Implemented(GenApi::INodeMap* map, const char* name) { return GenApi::IsImplemented(map->GetNode(name)); }

[[noreturn]] void Unsupported(const std::string& text, int line) {
    ThrowOwnCheck(ExceptionClass::Runtime, text, kFile, kChoice, line);
}

std::string CurrentEntry(GenApi::INodeMap* map, const char* name) {
    GenApi::CEnumerationPtr e = map->GetNode(name);
    return e->GetCurrentEntry(false, false)->GetSymbolic().c_str();  // null: GenApi's own exception
}

struct Presence {
    bool tcp = false, tsp = false, event = false, dsp = false, multipart = false;
};

// Step 1: any GenICam exception here means "no special stream".
bool Probe(GenApi::INodeMap* remote, GenApi::INodeMap* tlDevice, Presence& p) {
    try {
        if (remote) {
            p.tcp = Implemented(remote, "TCPEnable");
            p.tsp = Implemented(remote, "TransportStreamProtocol");
            p.event = Implemented(remote, "EventFormat");
        }
        if (tlDevice) {
            p.dsp = Implemented(tlDevice, "DeviceStreamProtocol");
            GenApi::INode* node = tlDevice->GetNode("StreamMultipartEnable");
            // An event camera is never treated as multipart, whatever this node says. The flag
            // needs the node to be readable and its value true.
            if (GenApi::IsImplemented(node) && GenApi::IsReadable(node) && !p.event) {
                GenApi::CBooleanPtr b(node);
                p.multipart = b.IsValid() && GenApi::IsReadable(b) && b->GetValue(false, false);
            }
        }
    } catch (const GenICam::GenericException&) {
        // Flags set before the exception may remain in `p`; the caller ignores them and takes
        // stream 0.
        return false;
    }
    return true;
}

uint32_t CameraTransport(GenApi::INodeMap* remote, const Presence& p, size_t n) {
    if (!p.tcp) return kUdp;
    const bool tcpOn = IsTcpEnabled(remote);
    // TCP switched on with a single stream quietly gives stream 0, unlike the named protocols
    // below, which throw when the count is too small.
    if (tcpOn && !p.tsp) return n >= 2 ? kTcp : kUdp;
    if (tcpOn) {
        if (n < 2) return kUdp;
        GenApi::CEnumerationPtr tsp = remote->GetNode("TransportStreamProtocol");
        GenApi::CIntegerPtr locked = remote->GetNode("TLParamsLocked");
        // Written only while the transport parameters are unlocked. During a running stream the
        // protocol node is left alone, and the answer is still kTcp.
        if (locked->GetValue(false, false) == 0 && tsp.IsValid() && GenApi::IsWritable(tsp))
            tsp->FromString("TCP", true);
        return kTcp;
    }
    if (!p.tsp) return kUdp;
    GenApi::CEnumerationPtr tsp = remote->GetNode("TransportStreamProtocol");
    if (!tsp.IsValid() || !GenApi::IsReadable(tsp)) {
        LogError("TransportStreamProtocol Node is Not Readable!");
        return kUdp;
    }
    const std::string name = CurrentEntry(remote, "TransportStreamProtocol");
    if (name == "UDP" && n >= 1) return kUdp;
    // The count is part of each match: "TCP" with one stream fits no line and ends in the
    // exception below.
    if (name == "TCP" && n >= 2) return kTcp;
    if ((name == "RDMA_GVSP" || name == "RDMA_GVRSP" || name == "RDMA" || name == "RDMA3") && n >= 3) return kRdma;
    Unsupported("Unsupported Transport Stream Protocol: " + name, __LINE__);
}

}  // namespace

// A failed query throws; it is not taken as a "no".
bool IsGvrspStreamable(TLDevice* device) {
    GenTL::INFO_DATATYPE type = GenTL::INFO_DATATYPE_BOOL8;
    uint8_t streamable = 0;
    size_t size = 1;
    const GenTL::GC_ERROR rc = device->DevGetInfo(kGvrspStreamable, &type, &streamable, &size);
    if (rc != GenTL::GC_ERR_SUCCESS)
        ThrowGenTLError(rc, "Unable to get info about device gvrsp streamable status", kFile,
                        PELLIX_ANONYMOUS_FUNCTION("IsGvrspStreamable"), "DeviceGetInfo", __LINE__);
    return streamable != 0;
}

// A node that cannot be read counts as switched off, so this never passes on a GenICam exception.
bool IsTcpEnabled(GenApi::INodeMap* remote) {
    try {
        return GetNodeValue<bool>(remote, "TCPEnable");
    } catch (const GenICam::GenericException&) {
        return false;
    }
}

uint32_t GetStreamNumber(TLDevice* device, GenApi::INodeMap* remote, GenApi::INodeMap* tlDevice, size_t n) {
    Presence p;
    if (!Probe(remote, tlDevice, p)) return kUdp;
    if (p.event) {
        const std::string format = CurrentEntry(remote, "EventFormat");
        if (format == "EVT3_0") {
            // "EVT3_0" with four streams gives 3; with three streams, or with another format at
            // any count, the call throws.
            if (n >= 4) return kEventSensor;
            LogError(("Unsupported Event Format Detected: " + format).c_str());
        } else {
            LogError(("Unsupported Event Format Detected(2): " + format).c_str());
        }
        Unsupported("Unsupported Event Format type: " + format, __LINE__);
    }
    if (p.multipart) {
        if (n >= 5) return kMultipart;
        LogError("Unsupported Camera Detected");
        Unsupported("Unsupported Camera Detected", __LINE__);
    }
    if (p.dsp) {
        const std::string protocol = CurrentEntry(tlDevice, "DeviceStreamProtocol");
        const bool gvrsp = IsGvrspStreamable(device);
        // The device module always offers streams 0 to 3: no count test for 2.
        if (protocol == "GVSP") return kUdp;
        // The link decides here: stream 2 if it carries GVRSP, otherwise 0.
        if (protocol == "Automatic") return gvrsp ? kRdma : kUdp;
        if (protocol == "GVRSP") {
            if (gvrsp) return kRdma;
            LogError("Cannot force GVRSP because it is not supported on current connection!");
            return kUdp;
        }
    }
    // Reached when the producer has no protocol node or names another protocol, such as "Legacy":
    // the camera's own settings then decide.
    return CameraTransport(remote, p, n);
}

}  // namespace Pellix::streamchoice
