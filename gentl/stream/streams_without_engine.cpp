// Slot 3 of a device, made as a stream that open and close but have no
// receive engine in this build (see stream_classes.h).
#include <memory>
#include <string>

#include "gentl/api/raise.h"
#include "gentl/stream/buffer_state_machine.h"
#include "gentl/stream/stream_classes.h"

namespace GenTL {
namespace {

// Gives a stream type the open and close half of its life while acquisition stays unavailable. The
// template derives from the stream type it is given; a factory registered under a class name
// builds the object later from the module's arguments. The base's open flag steers every call:
// start and stop raise GC_ERR_INVALID_HANDLE while it is clear and GC_ERR_NOT_IMPLEMENTED once
// Open has set it.
template <class Stream>
class WithoutEngine final : public Stream {
public:
    WithoutEngine(const ModuleArgs& args, std::string className) : Stream(args), className_(std::move(className)) {
        // The base depends on the template parameter, so its members are found only through
        // this->.
        this->SetBufferStateMachine(std::make_unique<BufferStateMachineGev>());
    }

    // The engine argument is unnamed and ignored, so its value has no effect on the result.
    GC_ERROR Open(IHALGvsp*) override {
        if (this->m_isOpen.load()) return Raise("Open", GC_ERR_RESOURCE_IN_USE, className_ + " is already open");
        this->m_isOpen = true;
        return GC_ERR_SUCCESS;
    }
    GC_ERROR Close() override {
        if (!this->m_isOpen.load()) return StoreBareError(GC_ERR_RESOURCE_IN_USE);
        this->m_isOpen = false;
        return GC_ERR_SUCCESS;
    }
    GC_ERROR StartAcquisition(ACQ_START_FLAGS, uint64_t) override {
        if (!this->m_isOpen.load()) return Raise("StartAcquisition", GC_ERR_INVALID_HANDLE, "DataStream is not open");
        return Raise("StartAcquisition", GC_ERR_NOT_IMPLEMENTED, className_ + " is not available in this build");
    }
    GC_ERROR StopAcquisition(ACQ_STOP_FLAGS) override {
        if (!this->m_isOpen.load()) return Raise("StopAcquisition", GC_ERR_INVALID_HANDLE, "DataStream is not open");
        return Raise("StopAcquisition", GC_ERR_NOT_IMPLEMENTED, className_ + " is not available in this build");
    }

private:
    GC_ERROR Raise(const char* operation, GC_ERROR code, const std::string& text) const {
        return RaiseError(code, (className_ + "::" + operation).c_str(), __LINE__, text);
    }

    std::string className_;
};

template <class Stream>
void Register(const char* className) {
    // The closure keeps its own string, so a stream built later does not depend on the caller's
    // className pointer.
    RegisterStreamClass(className, [name = std::string(className)](const ModuleArgs& args) -> IDataStream* {
        return new WithoutEngine<Stream>(args, name);
    });
}

}  // namespace

// Runs during static initialization: the comma expression initializing kRegistered makes the call,
// then yields true.
void RegisterStreamsWithoutEngine() {
    Register<DataStreamGevUDPEvs>(ModuleClass::kStreamUdpEvs);
}

namespace {
// The producer installs them when it is loaded.
const bool kRegistered = (RegisterStreamsWithoutEngine(), true);
}  // namespace

}  // namespace GenTL
