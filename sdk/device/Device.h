#pragma once
// Pellix::Device: the SDK's one implementation of IDevice, an opened camera. Made by
// the system's CreateDevice over the device module the producer has just opened,
// deleted by its DestroyDevice.
//
// Built: the device module's node map; the camera's own node map from the
// description its remote port's URL names; every data stream of the device module,
// open for the device's whole life (stream number = position in the list); the
// chunk adapter and the line-scan multipart set-up; the connection state, action
// commands and the description's download; the link to the interface that opened
// the device. Streaming: the stream choice and the start (DeviceStart.cpp), the
// stop (DeviceStop.cpp), delivered buffers as buffer objects (DeviceGetBuffer.cpp),
// requeueing them and the leader waits (DeviceRequeue.cpp), the image callbacks and
// their thread (DeviceCallbacks.cpp); the camera's event messages
// (DeviceEvents.cpp); the event-sensor stream's start (DeviceEvsStart.cpp), stop
// (DeviceEvsStop.cpp) and its trigger events (DeviceEvsTrigger.cpp).
//
// Ownership: the device owns the wrapper (its destructor closes the handle with
// DevClose), the remote port's wrapper (never closed: GenTL has no port close), the
// node maps, the stream records and their wrappers, the event wrappers and the
// adapters. A stream's new-buffer and trigger event wrappers are shared with the
// GetBuffer and GetNextEvsTriggerEvent calls waiting on them, so a stop that
// unregisters an event never frees a wrapper in use.
// The interface is borrowed: the Interface clears the link when it goes.
//
// Threads: any thread may call in; at most one image-callback thread per device,
// started by a start or a first registration while callbacks are registered and
// the stream grabs, ended by a stop or the last deregistration.
//   state mutex     construction, destruction, the stream-number start and stop
//                   (whole run, the callback thread's join included), and a
//                   registration's decision to start the thread
//   callback mutex  the image-callback list, the callback thread object and its
//                   start; held by the callback thread while one image's callbacks
//                   run and the image goes back. Callers asking for it go before
//                   the thread's next image, so a registration or deregistration
//                   waits at most for the callbacks of the image in progress
//   event mutex     the new-buffer and trigger event slots (taken briefly, never held while
//                   waiting or with another lock taken inside it)
//   chunk mutex     the chunk adapter's buffer attachment and the per-stream stop
//                   counts (taken briefly, innermost)
//   link mutex      the interface link alone, never held with another
// The public start and stop take no lock: their choice and their TCP packet size run
// before the stream-number forms take the state mutex. Getting and requeueing buffers
// take only the event and chunk mutexes. The three event-message operations take
// none; their caller serialises them. The node maps, the stream list and the
// wrappers are fixed from construction to destruction and read without a lock. The
// current stream number and the saved packet size are atomic.
// Lock order: the system's inner mutex, then the link mutex; state, then callback,
// then event or chunk. Nothing joins the callback thread while holding the callback
// mutex, and the callback thread never takes the state mutex: on that thread the
// operations that would wait for it or for its own lock are refused.
// Failures: GenICam exceptions in the device's form "<Class>: <text> (Device,
// <function>)" or the GenTL translation. A constructor that throws has released
// what it built, but leaves the device wrapper and its open handle to the caller.

#include <Pellix/IDevice.h>

#include <GenApi/ChunkAdapterGEV.h>
#include <GenApi/EventAdapterGEV.h>
#include <GenApi/INodeMap.h>
#include <GenApi/NodeMapFactory.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sdk/foundation/OwnedNodeMap.h"
#include "sdk/foundation/Port.h"
#include "sdk/foundation/TLDevice.h"
#include "sdk/foundation/TLEvent.h"
#include "sdk/system/Interface.h"
#include "sdk/system/InterfaceMember.h"
#include "sdk/system/StreamInfo.h"

namespace Pellix {

class Device : public IDevice, public InterfaceMember {
public:
    Device(TLDevice* tlDevice, Interface* owningInterface);
    ~Device() override;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    bool IsConnected() override;
    void StartStream(size_t numBuffers) override;
    void StopStream() override;
    IImage* GetImage(uint64_t timeoutMs) override;
    ICompressedImage* GetCompressedImage(uint64_t timeoutMs) override;
    IBuffer* GetBuffer(uint64_t timeoutMs) override;
    void RequeueBuffer(IBuffer* buffer) override;
    void WaitForNextLeader(uint64_t timeoutMs) override;
    void ResetWaitForNextLeader() override;
    void InitializeEvents() override;
    void DeinitializeEvents() override;
    void WaitOnEvent(uint64_t timeoutMs) override;
    GenApi::INodeMap* GetNodeMap() override;
    GenApi::INodeMap* GetTLDeviceNodeMap() override;
    GenApi::INodeMap* GetTLStreamNodeMap() override;
    // The owning interface's node map read under the link mutex, so the interface
    // cannot be destroyed between reading the link and its map; null without an
    // interface. The map dies with the interface.
    GenApi::INodeMap* GetTLInterfaceNodeMap() override;
    void SendActionCommand(uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask, uint64_t actionTime) override;
    void RegisterImageCallback(IImageCallback* callback) override;
    bool DeregisterImageCallback(IImageCallback* callback) override;
    bool DeregisterAllImageCallbacks() override;
    EvsTriggerEvent GetNextEvsTriggerEvent(uint64_t timeoutMs) override;
    // Writes the kept description text, byte for byte, to "<DeviceSerialNumber>.xml"
    // in the working directory.
    void DownloadXml() override;

    // Stream-number forms; the stream number indexes the device's stream list.
    // GetStreamNodeMap refuses a number outside it ("error indexing a stream!").
    virtual GenApi::INodeMap* GetStreamNodeMap(int streamNumber);
    virtual void StartStream(int streamNumber, size_t numBuffers);
    virtual void StopStream(int streamNumber);
    virtual ICompressedImage* GetCompressedImage(int streamNumber, uint64_t timeoutMs);
    virtual IImage* GetImage(int streamNumber, uint64_t timeoutMs);
    virtual IBuffer* GetBuffer(int streamNumber, uint64_t timeoutMs);
    virtual void RequeueBuffer(int streamNumber, IBuffer* buffer);
    virtual void WaitForNextLeader(int streamNumber, uint64_t timeoutMs);
    virtual void ResetWaitForNextLeader(int streamNumber);
    virtual void ImageCallbackThread();
    // The interface link (see InterfaceMember): cleared once, never set again.
    void ClearInterface() override;
    Interface* GetInterface() override;
    void EndImageCallbacks() override;
    virtual void StartStreamEVS(int streamNumber, size_t numBuffers);
    virtual void StopStreamEVS(int streamNumber);

    // For tests: the stream number the public forms use, a stream's record, its
    // new-buffer and trigger events, and the chunk subtree.
    uint32_t CurrentStreamNumber() const { return currentStream_; }
    StreamInfo* StreamRecord(size_t streamNumber) const { return streams_.at(streamNumber); }
    TLEvent* NewBufferEvent(size_t streamNumber);
    TLEvent* TriggerEvent(size_t streamNumber);
    int64_t SavedPacketSize() const { return savedPacketSize_; }
    // Whether a callback thread is held.
    bool HasCallbackThread();
    GenApi::CNodeMapFactory& ChunkNodeMapFactory() { return chunkFactory_; }

private:
    // On the image-callback thread of this device, refuses the operation that would
    // wait for its own lock or for itself.
    void RefuseInsideCallback(const char* function) const;
    // The callback thread: started with the callback mutex held (and none running);
    // taken out with it held (the flag cleared, the thread told), joined after.
    void StartCallbackThreadLocked();
    std::thread TakeCallbackThreadLocked();
    void StopCallbackThread();
    // One pass of the callback thread: one buffer, its callbacks, back to its stream.
    // False when no buffer could be taken for another reason than the time-out.
    bool CallbackPass();
    // GetImage's and GetCompressedImage's refusals (inside a callback, while
    // callbacks are registered), then the next buffer.
    IBuffer* TakeForPolling(int streamNumber, uint64_t timeoutMs, const char* function, const char* refusal);
    // A buffer that reaches no caller goes back to the stream; the object is freed
    // whether or not the producer takes the buffer.
    void GiveBack(int streamNumber, IBuffer* buffer);
    // A delivered buffer as the object of its payload type; on any failure the
    // buffer goes back to its stream and what was made is freed.
    IBuffer* WrapDelivered(int streamNumber, GenTL::BUFFER_HANDLE handle, uint64_t stopsBefore);
    // The chunk adapter on a delivered buffer's chunks, unless the stream stopped
    // since the wait began (stopsBefore). dropLayoutError: a rejected layout leaves
    // the buffer without chunk features instead of failing.
    void AttachChunks(int streamNumber, GenTL::BUFFER_HANDLE handle, const uint8_t* data, uint64_t length,
                      uint64_t stopsBefore, bool dropLayoutError);
    // The chunk adapter off this buffer (null: off any buffer of the stream).
    void DetachChunks(GenTL::BUFFER_HANDLE handle);
    void DetachChunksOfStream(size_t streamNumber);
    // The camera's "AcquisitionStop", when it has one; every GenICam failure ignored.
    void StopCamera();
    void RegisterMultipartCallback();
    void OnStreamMultipartEnableChanged(GenApi::INode* node);
    // Destruction steps 3 to 11 (also the failure path of construction).
    void ReleaseBuilt();
    // Frees the event adapter and the remote-device event's wrapper.
    void ReleaseEventObjects();
    // A stream's new-buffer or trigger event slot, under the event mutex.
    void SetEventSlot(std::vector<std::shared_ptr<TLEvent>>& slots, size_t streamNumber,
                      std::shared_ptr<TLEvent> wrapper);

    TLDevice* tlDevice_ = nullptr;
    TLBase* remotePortModule_ = nullptr;
    Interface* interface_ = nullptr;  // guarded by interfaceMutex_
    OwnedNodeMap tlDeviceNodeMap_;
    OwnedNodeMap nodeMap_;
    Port tlDevicePort_;
    Port remotePort_;
    std::vector<StreamInfo*> streams_;
    std::vector<std::shared_ptr<TLEvent>> newBufferEvents_;  // guarded by eventMutex_
    std::vector<std::shared_ptr<TLEvent>> triggerEvents_;    // guarded by eventMutex_
    TLEvent* remoteEvent_ = nullptr;
    GenApi::CEventAdapterGEV* eventAdapter_ = nullptr;
    GenApi::CChunkAdapterGEV* chunkAdapter_ = nullptr;
    GenApi::CNodeMapFactory chunkFactory_;
    std::mutex interfaceMutex_;
    std::mutex stateMutex_;
    std::mutex callbackMutex_;
    std::mutex eventMutex_;
    std::mutex chunkMutex_;
    std::vector<IImageCallback*> imageCallbacks_;  // guarded by callbackMutex_
    std::thread callbackThread_;                   // guarded by callbackMutex_
    // The callback thread runs while the flag is set and the generation is the one
    // it was started with: a thread taken out and still finishing its pass ends even
    // when a newer one has set the flag again.
    std::atomic<bool> running_{false};
    std::atomic<uint64_t> callbackGeneration_{0};
    std::condition_variable callbackStop_;  // with callbackMutex_: a failed pass waits on it
    // Callers waiting for the callback mutex (CallbackListTurn): the callback
    // thread lets them in before it runs the callbacks of its next image.
    std::atomic<int> listWaiting_{0};
    GenTL::BUFFER_HANDLE chunkBuffer_ = nullptr;  // guarded by chunkMutex_: the adapter's buffer
    size_t chunkStream_ = 0;                      // guarded by chunkMutex_
    std::vector<uint64_t> streamStops_;           // guarded by chunkMutex_: stops per stream
    std::string description_;
    std::atomic<int64_t> savedPacketSize_{-1};
    std::atomic<uint32_t> currentStream_{0};
    GenApi::CallbackHandleType multipartCallback_ = 0;
};

}  // namespace Pellix
