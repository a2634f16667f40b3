#pragma once
// Pellix::InterfaceMember: what the system knows of a device opened through one of
// its interfaces: its link to that interface. When the Interface goes first it calls
// ClearInterface on each of its devices, which then live on without an interface
// (neither stopped nor closed); DestroyDevice follows GetInterface to take a device
// out of its interface's list. The SDK device implements it; users never see it.
//
// Threads: both take the member's own link mutex for the one read or write. Callers
// hold the system's inner mutex, under which alone an Interface is destroyed, so a
// link read there stays valid while they keep holding it.

namespace Pellix {

class Interface;

class InterfaceMember {
public:
    virtual void ClearInterface() = 0;
    // The interface that opened the device, null once cleared.
    virtual Interface* GetInterface() = 0;
    // DestroyDevice's first step: no image callback begins after it (the one running
    // ends first). Nothing on the device's own callback thread, where the destroy's
    // stop refuses.
    virtual void EndImageCallbacks() = 0;

protected:
    ~InterfaceMember() = default;
};

}  // namespace Pellix
