#include "tavric_log_impl.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>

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
        filterStop_ = true;
    }
    inputCv_.notify_all();
    if (filterThread_.joinable()) filterThread_.join();  // drains the input queue first
    {
        std::lock_guard<std::mutex> g(outputLock_);
        logStop_ = true;
    }
    outputCv_.notify_all();
    if (logThread_.joinable()) logThread_.join();  // delivers the output queue first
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
                inputQueue_.push_back(std::move(text));
            }
            inputCv_.notify_all();
        }
        std::lock_guard<std::mutex> g(record->lock);
        if (record->stop) return;
    }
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
                text = std::move(inputQueue_.front());
                inputQueue_.pop_front();
            }
            if (text.empty()) continue;
            bool pass = true;
            {
                std::lock_guard<std::mutex> g(filterRegistryLock_);
                for (const auto& entry : filters_) {
                    if (!entry.second->Filter(text.c_str())) {
                        pass = false;
                        break;
                    }
                }
            }
            if (pass) {
                {
                    std::lock_guard<std::mutex> g(outputLock_);
                    outputQueue_.push_back(std::move(text));
                }
                outputCv_.notify_all();
            }
        }
        std::lock_guard<std::mutex> g(inputLock_);
        if (filterStop_ && inputQueue_.empty()) return;
    }
}

void TavricLogImpl::LogLoop() {
    for (;;) {
        {
            std::unique_lock<std::mutex> g(outputLock_);
            outputCv_.wait(g, [&] { return logStop_ || !outputQueue_.empty(); });
        }
        for (;;) {
            std::string text;
            {
                std::lock_guard<std::mutex> g(outputLock_);
                if (outputQueue_.empty()) break;
                text = std::move(outputQueue_.front());
                outputQueue_.pop_front();
            }
            if (text.empty()) continue;
            std::lock_guard<std::mutex> g(logRegistryLock_);
            for (const auto& entry : logFns_) entry.second->Log(text.c_str());
        }
        std::lock_guard<std::mutex> g(outputLock_);
        if (logStop_ && outputQueue_.empty()) return;
    }
}

}  // namespace TavricLog
