#pragma once
// Pellix::InterfaceMember: what an Interface knows of a device opened through it.
// When the Interface goes first it calls ClearInterface on each of its devices,
// which then live on without an interface (neither stopped nor closed). The SDK
// device implements it.

namespace Pellix {

class InterfaceMember {
public:
    virtual void ClearInterface() = 0;

protected:
    ~InterfaceMember() = default;
};

}  // namespace Pellix
