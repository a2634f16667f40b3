#pragma once
// IDisconnectCallback: implemented by SDK users to learn of every change of a
// device's connection state, loss and return alike. Registered through the system
// object; called on the SDK's polling thread, which holds the callback manager's
// lock meanwhile: a callback must not register or deregister callbacks.

#include <Pellix/IDevice.h>
#include <Pellix/PellixExport.h>

class PELLIX_API IDisconnectCallback {
public:
    virtual ~IDisconnectCallback() = default;
    // device: the device the callback was registered for; ask it for its state.
    virtual void OnConnectionChanged(Pellix::IDevice* device) = 0;
};
