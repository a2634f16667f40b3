#pragma once
// What the transaction and command tests share: a private loopback namespace, a
// control-protocol layer object with default settings, a device (or interface)
// handle whose control socket talks to a ScriptedGvcpPeer, and a look at the
// calling thread's stored error.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "gentl/api/error_cache.h"
#include "gentl/gvcp/hal_gev.h"
#include "gentl/gvcp/transaction_engine.h"
#include "log_capture.h"
#include "netns/netns_pair.h"
#include "support/scoped_work_dir.h"
#include "scripted_gvcp_peer.h"

namespace tavric::testing {
using namespace GenTL;

inline uint32_t NoAdapters(std::vector<tavric::platform::HostAdapter>* a) {
    a->clear();
    return 0;
}

// The receive time-out the socket has now (read by setting it back).
inline int32_t SocketTimeout(CommSocket& s) {
    int32_t previous = -1;
    s.SetTimeout(1, &previous);
    s.SetTimeout(previous, nullptr);
    return previous;
}

// The newest entry of the calling thread's error, or "" when none.
inline std::string StoredMessage() {
    Error e{Error::EmptyTag{}};
    if (ErrorCache::GetInstance()->PeekError(e) != 0 || e.GetSize() == 0) return "";
    return e.GetMessage();
}

inline GC_ERROR StoredCode() {
    Error e{Error::EmptyTag{}};
    if (ErrorCache::GetInstance()->PeekError(e) != 0 || e.GetSize() == 0) return 0;
    return e.GetCode();
}

class LoopbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!tavric::testing::EnterPrivateNetns(&why)) GTEST_SKIP() << why;
        ErrorCache::Destroy();
        cwd_ = std::make_unique<tavric::testing::ScopedWorkDir>();
        hal_ = std::make_unique<HALGev>(NoAdapters);
        log_ = std::make_unique<LogCapture>();
    }
    void TearDown() override {
        log_.reset();
        device_.reset();
        adapter_.reset();
        peer_.reset();
        hal_.reset();
        cwd_.reset();
        ErrorCache::Destroy();
    }

    // A peer on 127.0.0.1 (port 0: any) and a device handle aimed at it, connected,
    // with the time-out limit device opening gives it.
    void StartDevice(ScriptedGvcpPeer::Script script, int32_t timeoutMs, uint16_t port = 0) {
        device_.reset();
        peer_.reset();  // frees its port first
        peer_ = std::make_unique<ScriptedGvcpPeer>("127.0.0.1", port, std::move(script));
        ASSERT_TRUE(peer_->Ok());
        device_ = std::make_unique<DeviceHandle>();
        device_->socket = std::make_unique<CommSocket>();
        ASSERT_EQ(device_->socket->OpenAndBindSocket(Loopback(), "127.0.0.1", peer_->Endpoint().HostPort(), false,
                                                     timeoutMs, 0, 0),
                  0);
        uint64_t retries = 0;
        hal_->GetMaxRetries(retries);
        device_->SetTimeoutLimit(AttemptsForRetries(retries));
        device_->SetConnected(true);
    }

    // An interface handle on 127.0.0.1 whose "broadcast" goes to a peer on port 3956.
    void StartAdapter(ScriptedGvcpPeer::Script script) {
        adapter_.reset();
        peer_.reset();  // frees port 3956 first
        peer_ = std::make_unique<ScriptedGvcpPeer>("127.0.0.1", 3956, std::move(script));
        ASSERT_TRUE(peer_->Ok());
        adapter_ = std::make_unique<AdapterHandle>();
        adapter_->socket = std::make_unique<CommSocket>();
        ASSERT_EQ(adapter_->socket->OpenAndBindSocket(Loopback(), "127.0.0.1", 3956, true, 200, 0, 0), 0);
    }

    static tavric::platform::Ipv4Endpoint Loopback() {
        return tavric::platform::Ipv4Endpoint::FromHostOrder(0x7F000001, 0);
    }

    static int32_t SocketTimeout(CommSocket& s) { return tavric::testing::SocketTimeout(s); }
    static std::string StoredMessage() { return tavric::testing::StoredMessage(); }
    static GC_ERROR StoredCode() { return tavric::testing::StoredCode(); }

    std::unique_ptr<tavric::testing::ScopedWorkDir> cwd_;  // empty: no settings file is read
    std::unique_ptr<HALGev> hal_;
    std::unique_ptr<LogCapture> log_;
    std::unique_ptr<ScriptedGvcpPeer> peer_;
    std::unique_ptr<DeviceHandle> device_;
    std::unique_ptr<AdapterHandle> adapter_;
};

}  // namespace tavric::testing
