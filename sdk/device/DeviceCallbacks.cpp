// Pellix::Device: the image-callback registry and the image-callback thread, which
// takes each delivered image of the current stream, hands it to every registered
// callback in registration order and gives it back to the stream.
#include <Pellix/IImageCallback.h>

#include <GCBase/GCException.h>
#include <GenApi/Pointer.h>

#include <algorithm>
#include <chrono>

#include "sdk/device/Device.h"
#include "sdk/device/StreamChoice.h"
#include "sdk/foundation/GenTLError.h"

namespace Pellix {
namespace {

constexpr const char* kFile = "Device";
constexpr const char* kRegister = "Pellix::Device::RegisterImageCallback";
constexpr const char* kDeregister = "Pellix::Device::DeregisterImageCallback";
constexpr const char* kDeregisterAll = "Pellix::Device::DeregisterAllImageCallbacks";
// How long one pass waits for a buffer, and so how soon a stop request is seen; a
// pass that fails at once waits as long for the stop request before the next.
constexpr uint64_t kPollMs = 50;

// Which device's callback thread this thread is, and the start it belongs to.
struct CallbackThreadMark {
    const Device* device = nullptr;
    uint64_t generation = 0;
};
thread_local CallbackThreadMark t_mark;

// Marks the calling thread for the length of one ImageCallbackThread run.
class MarkScope {
public:
    MarkScope(const Device* device, uint64_t generation) : saved_(t_mark) { t_mark = {device, generation}; }
    ~MarkScope() { t_mark = saved_; }
    MarkScope(const MarkScope&) = delete;
    MarkScope& operator=(const MarkScope&) = delete;

private:
    CallbackThreadMark saved_;
};

// The callback mutex for a caller other than the callback thread, taken ahead of
// that thread: it waits, between two images, while any caller waits here.
// Without this the thread, taking the lock again at once for every queued image,
// wins nearly every race and a deregistration waits behind image after image.
class CallbackListTurn {
public:
    CallbackListTurn(std::mutex& mutex, std::atomic<int>& waiting, std::condition_variable& turns) : turns_(turns) {
        ++waiting;
        lock_ = std::unique_lock<std::mutex>(mutex);
        --waiting;
    }
    ~CallbackListTurn() { turns_.notify_all(); }
    CallbackListTurn(const CallbackListTurn&) = delete;
    CallbackListTurn& operator=(const CallbackListTurn&) = delete;

private:
    std::condition_variable& turns_;
    std::unique_lock<std::mutex> lock_;
};

}  // namespace

void Device::RefuseInsideCallback(const char* function) const {
    if (t_mark.device == this)
        ThrowOwnCheck(ExceptionClass::LogicalError, "Not allowed inside an image callback", kFile, function, __LINE__);
}

void Device::StartCallbackThreadLocked() {
    const uint64_t generation = ++callbackGeneration_;
    running_ = true;
    callbackThread_ = std::thread([this, generation] {
        MarkScope mark(this, generation);
        ImageCallbackThread();
    });
}

std::thread Device::TakeCallbackThreadLocked() {
    running_ = false;
    callbackStop_.notify_all();
    return std::move(callbackThread_);
}

void Device::StopCallbackThread() {
    std::thread thread;
    {
        CallbackListTurn callbacks(callbackMutex_, listWaiting_, callbackStop_);
        thread = TakeCallbackThreadLocked();
    }
    if (thread.joinable()) thread.join();
}

void Device::EndImageCallbacks() {
    if (t_mark.device == this) return;
    StopCallbackThread();
}

bool Device::HasCallbackThread() {
    CallbackListTurn callbacks(callbackMutex_, listWaiting_, callbackStop_);
    return callbackThread_.joinable();
}

void Device::ImageCallbackThread() {
    // Called directly (not through a start), the calling thread serves this run.
    std::unique_ptr<MarkScope> direct;
    if (t_mark.device != this) direct = std::make_unique<MarkScope>(this, callbackGeneration_.load());
    const uint64_t mine = t_mark.generation;
    const auto wanted = [&] { return running_.load() && callbackGeneration_.load() == mine; };
    while (wanted()) {
        if (CallbackPass()) continue;
        std::unique_lock<std::mutex> callbacks(callbackMutex_);
        callbackStop_.wait_for(callbacks, std::chrono::milliseconds(kPollMs), [&] { return !wanted(); });
    }
}

bool Device::CallbackPass() {
    IBuffer* buffer = nullptr;
    try {
        buffer = GetBuffer(kPollMs);
    } catch (const GenICam::TimeoutException&) {
        return true;  // the wait was the pause
    } catch (...) {
        return false;
    }
    const int stream = static_cast<int>(currentStream_.load());
    auto* image = dynamic_cast<IImage*>(buffer);
    if (!image) {
        GiveBack(stream, buffer);  // chunk data alone, compressed images: no callback
        return true;
    }
    std::unique_lock<std::mutex> callbacks(callbackMutex_);
    callbackStop_.wait(callbacks, [&] { return listWaiting_.load() == 0; });
    if (!running_.load() || callbackGeneration_.load() != t_mark.generation) {
        // Ended (a stop or a destroy) while this image was taken: no callback begins.
        GiveBack(stream, image);
        return true;
    }
    try {
        for (IImageCallback* callback : imageCallbacks_) callback->OnImage(image);
    } catch (...) {
        // the callbacks after it miss this image; the image still goes back
    }
    GiveBack(stream, image);
    return true;
}

void Device::RegisterImageCallback(IImageCallback* callback) {
    if (!callback)
        ThrowOwnCheck(ExceptionClass::InvalidArgument, "Null image callback pointer specified", kFile, kRegister,
                      __LINE__);
    RefuseInsideCallback(kRegister);
    const uint32_t stream =
        streamchoice::GetStreamNumber(tlDevice_, GetNodeMap(), GetTLDeviceNodeMap(), streams_.size());
    // Under the state mutex a start either has started the thread already or will
    // find the list filled: a first registration never leaves callbacks threadless.
    std::lock_guard<std::mutex> state(stateMutex_);
    CallbackListTurn callbacks(callbackMutex_, listWaiting_, callbackStop_);
    if (std::find(imageCallbacks_.begin(), imageCallbacks_.end(), callback) != imageCallbacks_.end())
        ThrowGenTLError(GenTL::GC_ERR_RESOURCE_IN_USE, "Callback already registered", kFile, kRegister,
                        "DeviceRegisterImageCallback", __LINE__);
    const bool first = imageCallbacks_.empty();
    imageCallbacks_.push_back(callback);
    if (!first) return;
    GenApi::CBooleanPtr grabbing = GetStreamNodeMap(static_cast<int>(stream))->GetNode("StreamIsGrabbing");
    if (grabbing->GetValue(false, true) && !callbackThread_.joinable()) StartCallbackThreadLocked();
}

bool Device::DeregisterImageCallback(IImageCallback* callback) {
    if (!callback)
        ThrowOwnCheck(ExceptionClass::InvalidArgument, "Null image callback pointer specified", kFile, kDeregister,
                      __LINE__);
    RefuseInsideCallback(kDeregister);
    std::thread ending;
    bool removed = false;
    {
        CallbackListTurn callbacks(callbackMutex_, listWaiting_, callbackStop_);
        const auto it = std::find(imageCallbacks_.begin(), imageCallbacks_.end(), callback);
        if (it == imageCallbacks_.end()) return false;
        imageCallbacks_.erase(it);
        removed = true;
        if (imageCallbacks_.empty()) ending = TakeCallbackThreadLocked();
    }
    // Joined without the lock: the thread needs it to finish its pass.
    if (ending.joinable()) ending.join();
    return removed;
}

bool Device::DeregisterAllImageCallbacks() {
    RefuseInsideCallback(kDeregisterAll);
    std::thread ending;
    bool had = false;
    {
        CallbackListTurn callbacks(callbackMutex_, listWaiting_, callbackStop_);
        had = !imageCallbacks_.empty();
        imageCallbacks_.clear();
        ending = TakeCallbackThreadLocked();
    }
    if (ending.joinable()) ending.join();
    return had;
}

}  // namespace Pellix
