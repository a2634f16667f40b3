#pragma once
// Pellix::Port: the GenApi port over one producer module. Node maps read and write
// the module's registers through it (GCReadPort, GCWritePort); a producer failure
// becomes a GenICam exception that carries the producer's error text twice:
//   "<Class> (<name>): Unable to read port: <text> (Port, Pellix::Port::Read;
//    GenTL::GCReadPort); <text>"
//
// Ownership: the module wrapper is borrowed; the port neither closes the module nor
// deletes the wrapper. It may be null until the owner stores one (never while a node
// map is connected). Owned by value by whoever owns the node map.
// Threads: no lock; runs on the caller's thread.

#include <GenApi/IPort.h>

#include "sdk/foundation/TLBase.h"

namespace Pellix {

class Port : public GenApi::IPort {
public:
    explicit Port(TLBase* module = nullptr) : module(module) {}
    ~Port() override;

    // Always RW, whatever the module.
    GenApi::EAccessMode GetAccessMode() const override;
    void Read(void* buffer, int64_t address, int64_t length) override;
    void Write(const void* buffer, int64_t address, int64_t length) override;

    TLBase* module;
};

}  // namespace Pellix
