#include "tavric_log_impl.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

#include "bus_error_texts.h"
#include "platform/socket_error.h"

namespace TavricLog {
namespace {

using tavric::platform::Ipv4Endpoint;
using tavric::platform::kSocketOk;

Ipv4Endpoint Loopback(unsigned short port) { return Ipv4Endpoint::FromHostOrder(0x7F000001, port); }

// Why a socket could not be set up: the step and the system's own error number,
// which the error texts quote.
struct OpenFailure {
    bool bind;
    unsigned code;
};

// Opens socket and binds it to 127.0.0.1:port; after a failed bind it is closed again.
std::optional<OpenFailure> OpenLoopback(UdpSocket& socket, unsigned short port) {
    if (socket.Open() != kSocketOk) return OpenFailure{false, static_cast<unsigned>(socket.LastSystemError())};
    if (socket.Bind(Loopback(port)) != kSocketOk) {
        const auto code = static_cast<unsigned>(socket.LastSystemError());
        socket.Close();
        return OpenFailure{true, code};
    }
    return std::nullopt;
}

// The bus's own note of lost texts, written as a record of this system's log format
// (compact JSON, members in key order) so that every log sink shows it.
std::string DropNote(uint64_t count, bool atClose) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return "{\"level\":300,\"message\":\"TavricLog: " + std::to_string(count) + " received texts dropped (" +
           (atClose ? "queue full or no time left to deliver them at close" : "queue full") +
           ")\",\"module\":\"TavricLog\",\"timestamp\":\"" + std::to_string(ms < 0 ? 0 : ms) + "\",\"userid\":\"\"}";
}

}  // namespace

TavricLogImpl::TavricLogImpl() {
    filterThread_ = std::thread(&TavricLogImpl::FilterLoop, this);
    try {
        logThread_ = std::thread(&TavricLogImpl::LogLoop, this);
    } catch (...) {
        {
            std::lock_guard<std::mutex> g(inputLock_);
            filterStop_ = true;
        }
        inputCv_.notify_all();
        filterThread_.join();
        throw;
    }
}

TavricLogImpl::~TavricLogImpl() {
    // Owners normally remove their receivers and senders first; one that failed half-way
    // through its set-up may not have. Stop what is left so that no receive thread
    // outlives the instance and the ports can be bound again.
    {
        std::lock_guard<std::mutex> g(receiverLock_);
        for (auto& [port, socket] : receiverSockets_) {
            auto it = receiverThreads_.find(port);
            if (it != receiverThreads_.end()) {
                StopReceiver(std::move(socket), std::move(it->second));
                receiverThreads_.erase(it);
            }
        }
        receiverSockets_.clear();  // closes the sockets that had no thread
        for (auto& entry : receiverThreads_) StopReceiver(nullptr, std::move(entry.second));
        receiverThreads_.clear();
    }
    {
        std::lock_guard<std::mutex> g(senderLock_);
        senders_.clear();  // closes them
    }
    StopStages();
}

void TavricLogImpl::StopStages() {
    {
        std::lock_guard<std::mutex> g(inputLock_);
        stopDeadline_ = std::chrono::steady_clock::now() + kCloseDeliveryTime;
        filterStop_ = true;
    }
    inputCv_.notify_all();
    if (filterThread_.joinable()) filterThread_.join();  // drains the input queue first, up to the deadline
    {
        std::lock_guard<std::mutex> g(outputLock_);
        logStop_ = true;
    }
    outputCv_.notify_all();
    if (logThread_.joinable()) logThread_.join();  // delivers the output queue first, up to the deadline
}

void TavricLogImpl::PushBounded(std::deque<std::string>& queue, std::string text) {
    if (queue.size() >= kMaxQueuedTexts) {
        queue.pop_front();
        droppedTexts_.fetch_add(1, std::memory_order_relaxed);
    }
    queue.push_back(std::move(text));
}

void TavricLogImpl::AddSender(unsigned short port) {
    {
        std::lock_guard<std::mutex> g(senderLock_);
        if (senders_.count(port)) throw std::logic_error(Errors::SenderAlreadyAssigned(port));
    }
    UdpSocket socket;
    if (const auto failed = OpenLoopback(socket, port)) {
        throw std::logic_error(failed->bind ? Errors::SenderBindFailed(port, failed->code)
                                            : Errors::SenderCreateFailed(port, failed->code));
    }
    std::lock_guard<std::mutex> g(senderLock_);
    senders_.emplace(port, std::move(socket));  // on a failure the socket closes itself
}

void TavricLogImpl::RemoveSender(unsigned short port) {
    std::lock_guard<std::mutex> g(senderLock_);
    auto it = senders_.find(port);
    if (it == senders_.end()) throw std::logic_error(Errors::SenderUnused(port));
    senders_.erase(it);  // closes the socket
}

void TavricLogImpl::AddDestination(unsigned short port) {
    std::lock_guard<std::mutex> g(senderLock_);
    if (std::find(destinations_.begin(), destinations_.end(), port) != destinations_.end())
        throw std::logic_error(Errors::DestinationAlreadyAssigned(port));
    destinations_.push_back(port);
}

void TavricLogImpl::Send(const char* text) {
    const std::string copy = text ? text : "";
    std::lock_guard<std::mutex> g(senderLock_);
    for (const auto& entry : filterOuts_) {
        if (!entry.second->FilterOut(copy.c_str())) return;
    }
    for (auto& sender : senders_) {
        for (const unsigned short destination : destinations_) {
            size_t sent = 0;
            (void)sender.second.SendTo(copy.data(), copy.size(), Loopback(destination), &sent);
        }
    }
}

int TavricLogImpl::RegisterFilterOutFn(IFilterOutFn* fn) {
    std::lock_guard<std::mutex> g(senderLock_);
    const int id = nextFilterOutId_;
    filterOuts_.emplace(id, fn);
    ++nextFilterOutId_;
    return id;
}

void TavricLogImpl::UnregisterFilterOutFn(int id) {
    std::lock_guard<std::mutex> g(senderLock_);
    if (filterOuts_.erase(id) == 0) throw std::logic_error(Errors::FilterOutNotFound(id));
}

void TavricLogImpl::AddReceiver(unsigned short port) {
    {
        std::lock_guard<std::mutex> g(receiverLock_);
        if (receiverSockets_.count(port)) throw std::logic_error(Errors::ReceiverAlreadyAssigned(port));
    }
    auto socket = std::make_unique<UdpSocket>();
    if (const auto failed = OpenLoopback(*socket, port)) {
        throw std::logic_error(failed->bind ? Errors::ReceiverBindFailed(port, failed->code)
                                            : Errors::ReceiverCreateFailed(port, failed->code));
    }
    (void)socket->SetReceiveTimeout(kReceiveTimeoutMs);

    std::lock_guard<std::mutex> g(receiverLock_);
    UdpSocket* const rawSocket = socket.get();
    auto [socketSlot, socketInserted] = receiverSockets_.emplace(port, std::move(socket));
    try {
        auto record = std::make_unique<ReceiverThread>();
        ReceiverThread* raw = record.get();
        auto [slot, inserted] = receiverThreads_.emplace(port, std::move(record));
        try {
            raw->thread = std::thread(&TavricLogImpl::ReceiveLoop, this, port, rawSocket, raw);
        } catch (...) {
            receiverThreads_.erase(slot);
            throw;
        }
    } catch (...) {
        receiverSockets_.erase(socketSlot);  // closes the socket
        throw;
    }
}

void TavricLogImpl::StopReceiver(std::unique_ptr<UdpSocket> socket, std::unique_ptr<ReceiverThread> record) {
    {
        std::lock_guard<std::mutex> g(record->lock);
        record->stop = true;
    }
    record->wake.notify_all();
    // close() does not wake a blocked receive on Linux; shutdown() does, and every
    // later receive on the socket returns at once.
    if (socket) (void)socket->Shutdown();
    if (record->thread.joinable()) record->thread.join();
    // Closed only after the join, so the number cannot be reused under a running receive.
    socket.reset();
}

void TavricLogImpl::RemoveReceiver(unsigned short port) {
    std::lock_guard<std::mutex> g(receiverLock_);
    auto sock = receiverSockets_.find(port);
    if (sock == receiverSockets_.end()) throw std::logic_error(Errors::ReceiverUnused(port));
    std::unique_ptr<UdpSocket> socket = std::move(sock->second);
    receiverSockets_.erase(sock);
    auto rec = receiverThreads_.find(port);
    if (rec == receiverThreads_.end()) throw std::logic_error(Errors::ReceiverThreadNotFound(port));  // closes it
    std::unique_ptr<ReceiverThread> record = std::move(rec->second);
    receiverThreads_.erase(rec);
    StopReceiver(std::move(socket), std::move(record));
}

int TavricLogImpl::RegisterFilterFn(IFilterFn* fn) {
    std::lock_guard<std::mutex> g(filterRegistryLock_);
    const int id = nextFilterId_;
    filters_.emplace(id, fn);
    ++nextFilterId_;
    return id;
}

void TavricLogImpl::UnregisterFilterFn(int id) {
    std::lock_guard<std::mutex> g(filterRegistryLock_);
    if (filters_.erase(id) == 0) throw std::logic_error(Errors::FilterNotFound(id));
}

int TavricLogImpl::RegisterLogFn(ILogFn* fn) {
    std::lock_guard<std::mutex> g(logRegistryLock_);
    const int id = nextLogId_;
    logFns_.emplace(id, fn);
    ++nextLogId_;
    return id;
}

void TavricLogImpl::UnregisterLogFn(int id) {
    std::lock_guard<std::mutex> g(logRegistryLock_);
    if (logFns_.erase(id) == 0) throw std::logic_error(Errors::LogNotFound(id));
}

void TavricLogImpl::ReceiveLoop(unsigned short /*port*/, UdpSocket* socket, ReceiverThread* record) {
    char buffer[kMaxDatagramBytes];
    for (;;) {
        std::memset(buffer, 0, sizeof buffer);
        size_t n = 0;
        // A time-out, an error, an empty datagram and one longer than the buffer (which
        // the socket reports and drops whole, never cut) all end in the pause.
        const int rc = socket->ReceiveFrom(buffer, sizeof buffer, &n, nullptr);
        if (rc != kSocketOk || n < 1) {
            std::unique_lock<std::mutex> g(record->lock);
            record->wake.wait_for(g, std::chrono::milliseconds(kReceivePauseMs), [&] { return record->stop; });
        } else {
            std::string text(buffer, ::strnlen(buffer, n));
            {
                std::lock_guard<std::mutex> g(inputLock_);
                PushBounded(inputQueue_, std::move(text));
            }
            inputCv_.notify_all();
        }
        std::lock_guard<std::mutex> g(record->lock);
        if (record->stop) return;
    }
}

bool TavricLogImpl::PassesFilters(const std::string& text) {
    std::lock_guard<std::mutex> g(filterRegistryLock_);
    for (const auto& entry : filters_) {
        if (!entry.second->Filter(text.c_str())) return false;
    }
    return true;
}

void TavricLogImpl::FilterLoop() {
    for (;;) {
        {
            std::unique_lock<std::mutex> g(inputLock_);
            inputCv_.wait(g, [&] { return filterStop_ || !inputQueue_.empty(); });
        }
        for (;;) {
            std::string text;
            {
                std::lock_guard<std::mutex> g(inputLock_);
                if (inputQueue_.empty()) break;
                if (filterStop_ && std::chrono::steady_clock::now() >= stopDeadline_) {
                    // Closing and out of time: what is left is counted, not filtered.
                    droppedTexts_.fetch_add(inputQueue_.size(), std::memory_order_relaxed);
                    inputQueue_.clear();
                    break;
                }
                text = std::move(inputQueue_.front());
                inputQueue_.pop_front();
            }
            if (text.empty() || !PassesFilters(text)) continue;
            {
                std::lock_guard<std::mutex> g(outputLock_);
                PushBounded(outputQueue_, std::move(text));
            }
            outputCv_.notify_all();
        }
        // The input queue ran empty: a flood, if there was one, is over; the log thread
        // tells the drops once it has delivered what is queued before them.
        if (droppedTexts_.load(std::memory_order_relaxed) > 0) {
            {
                std::lock_guard<std::mutex> g(outputLock_);
                tellDrops_ = true;
            }
            outputCv_.notify_all();
        }
        std::lock_guard<std::mutex> g(inputLock_);
        if (filterStop_ && inputQueue_.empty()) return;
    }
}

void TavricLogImpl::Deliver(const std::string& text) {
    std::lock_guard<std::mutex> g(logRegistryLock_);
    for (const auto& entry : logFns_) entry.second->Log(text.c_str());
}

void TavricLogImpl::TellDrops(bool atClose) {
    const uint64_t dropped = droppedTexts_.exchange(0, std::memory_order_relaxed);
    if (dropped > 0) Deliver(DropNote(dropped, atClose));
}

void TavricLogImpl::LogLoop() {
    for (;;) {
        {
            std::unique_lock<std::mutex> g(outputLock_);
            outputCv_.wait(g, [&] { return logStop_ || tellDrops_ || !outputQueue_.empty(); });
        }
        for (;;) {
            std::string text;
            {
                std::lock_guard<std::mutex> g(outputLock_);
                if (outputQueue_.empty()) break;
                if (logStop_ && std::chrono::steady_clock::now() >= stopDeadline_) {
                    droppedTexts_.fetch_add(outputQueue_.size(), std::memory_order_relaxed);
                    outputQueue_.clear();
                    break;
                }
                text = std::move(outputQueue_.front());
                outputQueue_.pop_front();
            }
            if (!text.empty()) Deliver(text);
        }
        bool tell = false;
        {
            std::lock_guard<std::mutex> g(outputLock_);
            if (logStop_ && outputQueue_.empty()) break;
            tell = std::exchange(tellDrops_, false);
        }
        if (tell) TellDrops(false);
    }
    // The filter thread has ended: nothing more can be dropped.
    TellDrops(true);
}

}  // namespace TavricLog
