#pragma once
// The SDK device's constructor as the system reaches it (the device lives in a folder
// above the system's). Defined beside the device.

namespace Pellix {

class IDevice;
class Interface;
class TLDevice;

// Builds the device over an opened device module, linked to the interface that
// opened it. The device takes the wrapper on success; when construction throws, the
// wrapper and its open handle stay the caller's.
IDevice* MakeDevice(TLDevice* tlDevice, Interface* owningInterface);

}  // namespace Pellix
