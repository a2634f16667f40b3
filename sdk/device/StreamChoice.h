#pragma once
// The device's choice of the data stream that carries its camera's images, from the
// camera's stream features (remote node map), the producer's protocol features
// (TL-device node map) and the producer's answer whether the link carries GVRSP.
//
// Stream numbers: 0 GVSP over UDP, 1 GVSP over TCP, 2 RDMA, 3 event sensor,
// 4 multipart. The choice reads its features anew on every call and keeps nothing;
// its only write is "TransportStreamProtocol" = "TCP" on an unlocked TCP camera.
// Threads: no lock of its own; the caller's (the start holds the state mutex).
// Failures: RuntimeException in the device's form for unsupported settings (after
// an error log record where one is due); GenApi's exceptions from steps after the
// presence probe pass unchanged.

#include <GenApi/INodeMap.h>

#include <cstddef>
#include <cstdint>

#include "sdk/foundation/TLDevice.h"

namespace Pellix::streamchoice {

uint32_t GetStreamNumber(TLDevice* device, GenApi::INodeMap* remote, GenApi::INodeMap* tlDevice, size_t streamCount);
// The producer's custom device information 1017; a refused query is translated.
bool IsGvrspStreamable(TLDevice* device);
// "TCPEnable" of the camera; false when it cannot be read.
bool IsTcpEnabled(GenApi::INodeMap* remote);

}  // namespace Pellix::streamchoice
