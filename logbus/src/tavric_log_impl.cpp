#include "tavric_log_impl.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "bus_error_texts.h"
#include "loopback_socket.h"

namespace TavricLog {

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
                StopReceiver(socket, std::move(it->second));
                receiverThreads_.erase(it);
            } else {
                CloseSocket(socket);
            }
        }
        receiverSockets_.clear();
        for (auto& entry : receiverThreads_) StopReceiver(-1, std::move(entry.second));
        receiverThreads_.clear();
    }
    {
        std::lock_guard<std::mutex> g(senderLock_);
        for (auto& entry : senders_) CloseSocket(entry.second);
        senders_.clear();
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
    int error = 0;
    const int fd = CreateUdpSocket(&error);
    if (fd < 0) throw std::logic_error(Errors::SenderCreateFailed(port, static_cast<unsigned>(error)));
    if (const int e = BindLoopback(fd, port); e != 0) {
        CloseSocket(fd);
        throw std::logic_error(Errors::SenderBindFailed(port, static_cast<unsigned>(e)));
    }
    std::lock_guard<std::mutex> g(senderLock_);
    try {
        senders_.emplace(port, fd);
    } catch (...) {
        CloseSocket(fd);
        throw;
    }
}

void TavricLogImpl::RemoveSender(unsigned short port) {
    std::lock_guard<std::mutex> g(senderLock_);
    auto it = senders_.find(port);
    if (it == senders_.end()) throw std::logic_error(Errors::SenderUnused(port));
    CloseSocket(it->second);
    senders_.erase(it);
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
    for (const auto& sender : senders_) {
        for (const unsigned short destination : destinations_) SendToLoopback(sender.second, destination, copy);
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
    int error = 0;
    const int fd = CreateUdpSocket(&error);
    if (fd < 0) throw std::logic_error(Errors::ReceiverCreateFailed(port, static_cast<unsigned>(error)));
    if (const int e = BindLoopback(fd, port); e != 0) {
        CloseSocket(fd);
        throw std::logic_error(Errors::ReceiverBindFailed(port, static_cast<unsigned>(e)));
    }
    (void)SetReceiveTimeoutMs(fd, kReceiveTimeoutMs);

    std::lock_guard<std::mutex> g(receiverLock_);
    try {
        receiverSockets_.emplace(port, fd);
        auto record = std::make_unique<ReceiverThread>();
        ReceiverThread* raw = record.get();
        auto [slot, inserted] = receiverThreads_.emplace(port, std::move(record));
        try {
            raw->thread = std::thread(&TavricLogImpl::ReceiveLoop, this, port, fd, raw);
        } catch (...) {
            receiverThreads_.erase(slot);
            throw;
        }
    } catch (...) {
        receiverSockets_.erase(port);
        CloseSocket(fd);
        throw;
    }
}

void TavricLogImpl::StopReceiver(int socket, std::unique_ptr<ReceiverThread> record) {
    {
        std::lock_guard<std::mutex> g(record->lock);
        record->stop = true;
    }
    record->wake.notify_all();
    if (socket >= 0) WakeReceiver(socket);
    if (record->thread.joinable()) record->thread.join();
    // Closed only after the join, so the number cannot be reused under a running recv.
    CloseSocket(socket);
}

void TavricLogImpl::RemoveReceiver(unsigned short port) {
    std::lock_guard<std::mutex> g(receiverLock_);
    auto sock = receiverSockets_.find(port);
    if (sock == receiverSockets_.end()) throw std::logic_error(Errors::ReceiverUnused(port));
    const int fd = sock->second;
    receiverSockets_.erase(sock);
    auto rec = receiverThreads_.find(port);
    if (rec == receiverThreads_.end()) {
        CloseSocket(fd);
        throw std::logic_error(Errors::ReceiverThreadNotFound(port));
    }
    std::unique_ptr<ReceiverThread> record = std::move(rec->second);
    receiverThreads_.erase(rec);
    StopReceiver(fd, std::move(record));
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

void TavricLogImpl::ReceiveLoop(unsigned short /*port*/, int socket, ReceiverThread* record) {
    char buffer[kMaxDatagramBytes];
    for (;;) {
        std::memset(buffer, 0, sizeof buffer);
        const long n = ReceiveDatagram(socket, buffer);
        if (n < 1) {
            std::unique_lock<std::mutex> g(record->lock);
            record->wake.wait_for(g, std::chrono::milliseconds(kReceivePauseMs), [&] { return record->stop; });
        } else {
            std::string text(buffer, ::strnlen(buffer, static_cast<size_t>(n)));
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
