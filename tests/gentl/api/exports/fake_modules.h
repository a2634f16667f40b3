#pragma once
// Interface and device modules whose Close result is chosen by the test and that
// note their close and destruction in a shared journal.

#include <string>
#include <vector>

#include "gentl/api/raise.h"
#include "gentl/modules/base_module.h"
#include "gentl/modules/device.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/iinterface.h"

namespace tavric::testing {

using Journal = std::vector<std::string>;

class FakeInterface final : public GenTL::IInterface, public GenTL::BaseModule {
public:
    // The journal is kept by reference and written to again in the destructor, so it must outlive
    // the module. With the default closeResult of 0, Close succeeds.
    FakeInterface(Journal& journal, std::string name, GenTL::GC_ERROR closeResult = 0)
        : journal_(journal), name_(std::move(name)), closeResult_(closeResult) {}
    ~FakeInterface() override { journal_.push_back("delete " + name_); }

    GenTL::GC_ERROR Close() override {
        // Noted before the result is decided, so a failing close appears too. A module named "if0"
        // that is closed and then deleted leaves "close if0", "delete if0".
        journal_.push_back("close " + name_);
        if (closeResult_ != 0) return GENTL_RAISE("GenTL::FakeInterface::Close", closeResult_, "socket close failed");
        return 0;
    }
    // This and the following stubs report success without writing to their output pointers, so a
    // test must not read results from them.
    GenTL::GC_ERROR Open() override { return 0; }
    GenTL::GC_ERROR UpdateDeviceList(GenTL::bool8_t*, uint64_t) override { return 0; }
    GenTL::GC_ERROR GetInfo(GenTL::INTERFACE_INFO_CMD, GenTL::INFO_DATATYPE*, void*, size_t*) override { return 0; }
    GenTL::GC_ERROR GetParentTL(GenTL::TL_HANDLE*) override { return 0; }
    GenTL::GC_ERROR GetNumDevices(uint32_t*) override { return 0; }
    GenTL::GC_ERROR GetDeviceID(uint32_t, char*, size_t*) override { return 0; }
    GenTL::GC_ERROR GetDeviceInfo(const char*, GenTL::DEVICE_INFO_CMD, GenTL::INFO_DATATYPE*, void*, size_t*) override {
        return 0;
    }
    GenTL::GC_ERROR OpenDevice(const char*, const GenTL::DEVICE_ACCESS_FLAGS&, GenTL::DEV_HANDLE*,
                               GenTL::IF_HANDLE) override {
        return 0;
    }
    GenTL::GC_ERROR ForceIp(uint64_t, uint32_t, uint32_t, uint32_t) override { return 0; }
    GenTL::GC_ERROR AddUnicastDiscoveryDevice(uint32_t) override { return 0; }
    GenTL::GC_ERROR RemoveUnicastDiscoveryDevice(uint32_t) override { return 0; }
    GenTL::GC_ERROR GetUnicastDiscoveryDevices(uint32_t*, uint32_t*) override { return 0; }

    // The port and event calls go on to BaseModule. The qualified name is needed: a plain ReadPort
    // would call this override again without end.
    GenTL::GC_ERROR ReadPort(uint64_t a, void* b, size_t* s) override { return BaseModule::ReadPort(a, b, s); }
    GenTL::GC_ERROR WritePort(uint64_t a, const void* b, size_t* s) override { return BaseModule::WritePort(a, b, s); }
    GenTL::GC_ERROR GetPortURL(char* u, size_t* s) override { return BaseModule::GetPortURL(u, s); }
    GenTL::GC_ERROR GetPortInfo(GenTL::PORT_INFO_CMD c, GenTL::INFO_DATATYPE* t, void* b, size_t* s) override {
        return BaseModule::GetPortInfo(c, t, b, s);
    }
    GenTL::GC_ERROR RegisterEvent(GenTL::EVENT_TYPE e, GenTL::EVENT_HANDLE* h) override {
        return BaseModule::RegisterEvent(e, h);
    }
    GenTL::GC_ERROR UnregisterEvent(GenTL::EVENT_TYPE e) override { return BaseModule::UnregisterEvent(e); }
    GenTL::GC_ERROR GetNumPortURLs(uint32_t* n) override { return BaseModule::GetNumPortURLs(n); }
    GenTL::GC_ERROR GetPortURLInfo(uint32_t i, GenTL::URL_INFO_CMD c, GenTL::INFO_DATATYPE* t, void* b,
                                   size_t* s) override {
        return BaseModule::GetPortURLInfo(i, c, t, b, s);
    }
    GenTL::GC_ERROR ReadPortStacked(GenTL::PORT_REGISTER_STACK_ENTRY* e, size_t* n) override {
        return BaseModule::ReadPortStacked(e, n);
    }
    GenTL::GC_ERROR WritePortStacked(GenTL::PORT_REGISTER_STACK_ENTRY* e, size_t* n) override {
        return BaseModule::WritePortStacked(e, n);
    }

private:
    Journal& journal_;
    std::string name_;
    GenTL::GC_ERROR closeResult_;
};

// Only Close and the destructor differ from Device; everything else runs the real code.
class FakeDevice final : public GenTL::Device {
public:
    FakeDevice(Journal& journal, std::string name, GenTL::GC_ERROR closeResult = 0)
        : journal_(journal), name_(std::move(name)), closeResult_(closeResult) {}
    ~FakeDevice() override { journal_.push_back("delete " + name_); }

    GenTL::GC_ERROR Close() override {
        journal_.push_back("close " + name_);
        // A non-zero result goes through GENTL_RAISE, so the failure takes the same path as one
        // from a real module.
        if (closeResult_ != 0) return GENTL_RAISE("GenTL::FakeDevice::Close", closeResult_, "camera gone");
        return 0;
    }

private:
    Journal& journal_;
    std::string name_;
    GenTL::GC_ERROR closeResult_;
};

// The handle a module is given by its creator: the record points at the interface part.
inline GenTL::GenTLHandle* HandleFor(GenTL::IInterface* m) {
    GenTL::GenTLHandle* h = nullptr;
    // The cast matters because FakeInterface has two bases: a base part can lie at another address
    // than the whole object, and the conversion by type adjusts the pointer.
    GenTL::CreateHandle(&h, static_cast<GenTL::IBaseModule*>(m));
    return h;
}
inline GenTL::GenTLHandle* HandleFor(GenTL::IDevice* m) {
    // Stays null if CreateHandle does not set it. The overload is picked at compile time from the
    // pointer's type.
    GenTL::GenTLHandle* h = nullptr;
    GenTL::CreateHandle(&h, static_cast<GenTL::IBaseModule*>(m));
    return h;
}

}  // namespace tavric::testing
