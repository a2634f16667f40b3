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
//   logRegistryLock_).
// No queue lock is held while a callback runs.

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/udp_socket.h"
#include "tavriclog/tavric_log.h"

namespace TavricLog {

using tavric::platform::UdpSocket;

// A receiver reads at most this many bytes per datagram; longer ones are dropped whole.
inline constexpr size_t kMaxDatagramBytes = 1024;

// One per receiver port, owned by the receiver thread table.
struct ReceiverThread {
    std::mutex lock;                 // guards stop
    std::condition_variable wake;    // cuts the pause after a failed receive short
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

    std::mutex senderLock_;
    std::map<unsigned short, UdpSocket> senders_;             // port -> socket
    std::vector<unsigned short> destinations_;                // in order added

    std::mutex receiverLock_;
    // port -> socket; owned here, borrowed by the port's receive thread
    std::map<unsigned short, std::unique_ptr<UdpSocket>> receiverSockets_;
    std::map<unsigned short, std::unique_ptr<ReceiverThread>> receiverThreads_;

    std::mutex inputLock_;                                    // inputQueue_, filterStop_
    std::thread filterThread_;
    std::condition_variable inputCv_;
    bool filterStop_ = false;

    std::mutex outputLock_;                                   // outputQueue_, logStop_
    std::thread logThread_;
    std::condition_variable outputCv_;
    bool logStop_ = false;

    std::deque<std::string> inputQueue_;
    std::deque<std::string> outputQueue_;

    std::mutex filterRegistryLock_;
    std::mutex logRegistryLock_;

    std::map<int, IFilterFn*> filters_;                       // filterRegistryLock_
    std::map<int, ILogFn*> logFns_;                           // logRegistryLock_
    std::map<int, IFilterOutFn*> filterOuts_;                 // senderLock_

    int nextFilterId_ = 37;
    int nextLogId_ = 293;
    int nextFilterOutId_ = 549;
};

}  // namespace TavricLog
