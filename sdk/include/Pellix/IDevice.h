#pragma once
// Pellix::IDevice: an opened camera as SDK users see it.

#include <Pellix/PellixExport.h>

namespace Pellix {

class PELLIX_API IDevice {
public:
    // The connection flag the producer's control-protocol layer keeps for the
    // opened device. Throws a GenICam exception when the producer cannot answer.
    virtual bool IsConnected() = 0;

protected:
    // Devices are destroyed by the system that made them, never through this
    // interface.
    ~IDevice() = default;
};

}  // namespace Pellix
