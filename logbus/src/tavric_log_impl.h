#pragma once
// The one implementation of ITavricLog.
//
// Threads and the state they touch:
// - callers: every ITavricLog operation;
// - one receive thread per receiver port (ReceiveLoop): reads its own socket and
//   ReceiverThread record, appends to inputQueue_ under inputLock_; never takes
//   receiverLock_;
// - the filter thread (FilterLoop): moves inputQueue_ to outputQueue_ through the
//   filter callbacks (under filterRegistryLock_);
// - the log thread (LogLoop): hands outputQueue_ to the log callbacks (under
//   logRegistryLock_), and the bus's own drop notes.
// No queue lock is held while a callback runs.
//
// Bounds: each queue holds at most kMaxQueuedTexts; a text that finds its queue full
// pushes the oldest one out. Every text lost so is counted in droppedTexts_. Once the
// input queue has run empty again and what was queued before is delivered, the log
// thread hands the log callbacks one note with the count (a record of module
// "TavricLog"; it is not a received text and does not pass the filters). Deinit
// delivers what is queued for at most kCloseDeliveryTime, counts what is left then as
// dropped and ends with a note of every drop not yet told. A callback that is running
// is never interrupted.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bus_limits.h"
#include "platform/udp_socket.h"
#include "tavriclog/tavric_log.h"

namespace TavricLog {

using tavric::platform::UdpSocket;

// One per receiver port, owned by the receiver thread table.
struct ReceiverThread {
    std::mutex lock;               // guards stop
    std::condition_variable wake;  // cuts the pause after a failed receive short
    std::thread thread;
    bool stop = false;
};

class TavricLogImpl : public ITavricLog {
public:
    TavricLogImpl();

    void AddSender(unsigned short port) override;
    void RemoveSender(unsigned short port) override;
    void AddDestination(unsigned short port) override;
    void Send(const char* text) override;
    int RegisterFilterOutFn(IFilterOutFn* fn) override;
    void UnregisterFilterOutFn(int id) override;
    void AddReceiver(unsigned short port) override;
    void RemoveReceiver(unsigned short port) override;
    int RegisterFilterFn(IFilterFn* fn) override;
    void UnregisterFilterFn(int id) override;
    int RegisterLogFn(ILogFn* fn) override;
    void UnregisterLogFn(int id) override;

    virtual ~TavricLogImpl();
    // Thread bodies. ReceiveLoop is handed its socket and record when started; both
    // outlive the thread.
    virtual void ReceiveLoop(unsigned short port, UdpSocket* socket, ReceiverThread* record);
    virtual void FilterLoop();
    virtual void LogLoop();

private:
    static constexpr int kReceiveTimeoutMs = 200;
    static constexpr int kReceivePauseMs = 25;

    // Stops, joins and deletes record, then closes socket (receiverLock_ held or the
    // instance being destroyed). socket may be null.
    static void StopReceiver(std::unique_ptr<UdpSocket> socket, std::unique_ptr<ReceiverThread> record);
    void StopStages();
    // Appends text to queue, pushing the oldest text out when it is full (lock held).
    void PushBounded(std::deque<std::string>& queue, std::string text);
    // True when the filter callbacks let text pass (filter thread).
    bool PassesFilters(const std::string& text);
    // Hands text to every log callback (log thread).
    void Deliver(const std::string& text);
    // Hands the log callbacks a note of the drops not yet told, if there are any
    // (log thread).
    void TellDrops(bool atClose);

    std::mutex senderLock_;
    std::map<unsigned short, UdpSocket> senders_;  // port -> socket
    std::vector<unsigned short> destinations_;     // in order added

    std::mutex receiverLock_;
    // port -> socket; owned here, borrowed by the port's receive thread
    std::map<unsigned short, std::unique_ptr<UdpSocket>> receiverSockets_;
    std::map<unsigned short, std::unique_ptr<ReceiverThread>> receiverThreads_;

    std::mutex inputLock_;  // inputQueue_, filterStop_, stopDeadline_
    std::thread filterThread_;
    std::condition_variable inputCv_;
    bool filterStop_ = false;

    std::mutex outputLock_;  // outputQueue_, logStop_, tellDrops_
    std::thread logThread_;
    std::condition_variable outputCv_;
    bool logStop_ = false;
    bool tellDrops_ = false;  // set by the filter thread when its queue ran empty after drops

    std::deque<std::string> inputQueue_;
    std::deque<std::string> outputQueue_;
    // Written by StopStages under inputLock_ before either stop flag is set; the log
    // thread reads it only after it saw logStop_, which is set later.
    std::chrono::steady_clock::time_point stopDeadline_{};
    // Texts lost to a full queue or to the close deadline and not yet told: counted up
    // by every stage, taken by the log thread.
    std::atomic<uint64_t> droppedTexts_{0};

    std::mutex filterRegistryLock_;
    std::mutex logRegistryLock_;

    std::map<int, IFilterFn*> filters_;        // filterRegistryLock_
    std::map<int, ILogFn*> logFns_;            // logRegistryLock_
    std::map<int, IFilterOutFn*> filterOuts_;  // senderLock_

    int nextFilterId_ = 37;
    int nextLogId_ = 293;
    int nextFilterOutId_ = 549;
};

}  // namespace TavricLog
