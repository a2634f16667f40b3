#pragma once
// The host end of the Network Direct layer as tests drive it: one adapter with its
// overlapped file, one completion queue for both directions, a connector and a
// queue pair; regions registered on the fly; the next result waited for through
// Notify and the overlapped file, with a deadline.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "platform/network_direct.h"

namespace tavric::testing {

class RdmaHostEnd {
public:
    using NdStatus = platform::NdStatus;

    // Opens the adapter of the local address through the installed provider.
    void Open(const platform::Ipv4Endpoint& local, uint32_t cqDepth = 64) {
        using namespace platform;
        local_ = local;
        ASSERT_EQ(NdOpenAdapter(kNdAdapterInterfaceId, local, &adapter), kNdSuccess);
        ASSERT_EQ(adapter->CreateOverlappedFile(&file), kNdSuccess);
        ASSERT_EQ(adapter->CreateCompletionQueue(kNdCompletionQueueInterfaceId, file.get(), cqDepth, 0, 0, &cq),
                  kNdSuccess);
        ASSERT_NO_FATAL_FAILURE(MakeConnector());
    }
    // A fresh queue pair (the old one released) of the depth, two entries per request.
    void MakeQueuePair(uint32_t depth, void* context = nullptr) {
        using namespace platform;
        qp.reset();
        ASSERT_EQ(
            adapter->CreateQueuePair(kNdQueuePairInterfaceId, cq.get(), cq.get(), context, depth, depth, 2, 2, 0, &qp),
            kNdSuccess);
    }
    void MakeConnector() {
        connector.reset();
        ASSERT_EQ(adapter->CreateConnector(platform::kNdConnectorInterfaceId, file.get(), &connector),
                  platform::kNdSuccess);
    }
    void Release() {
        qp.reset();
        connector.reset();
        regions.clear();
        cq.reset();
        file.reset();
        adapter.reset();
    }

    platform::NdMemoryRegion* Register(void* p, size_t n, uint32_t flags = platform::kNdMrAllowLocalWrite) {
        using namespace platform;
        std::unique_ptr<NdMemoryRegion> r;
        EXPECT_EQ(adapter->CreateMemoryRegion(kNdMemoryRegionInterfaceId, file.get(), &r), kNdSuccess);
        EXPECT_EQ(r->Register(p, n, flags, &registration), kNdSuccess);
        regions.push_back(std::move(r));
        return regions.back().get();
    }
    NdStatus PostReceive(std::vector<uint8_t>& buffer, void* context) {
        platform::NdMemoryRegion* r = Register(buffer.data(), buffer.size());
        platform::NdSge sge{buffer.data(), uint32_t(buffer.size()), r->GetLocalToken()};
        return qp->Receive(context, &sge, 1);
    }
    NdStatus PostSend(std::vector<uint8_t>& bytes, void* context) {
        platform::NdMemoryRegion* r = Register(bytes.data(), bytes.size(), 0);
        platform::NdSge sge{bytes.data(), uint32_t(bytes.size()), r->GetLocalToken()};
        return qp->Send(context, &sge, 1, 0);
    }

    // Binds the connector to the local address and connects; the status of the
    // request once it is done.
    NdStatus Connect(const platform::Ipv4Endpoint& to, const std::vector<uint8_t>& privateData) {
        using namespace platform;
        if (const NdStatus s = connector->Bind(local_); s != kNdSuccess) return s;
        const NdStatus s =
            connector->Connect(qp.get(), to, 0, 0, privateData.data(), uint32_t(privateData.size()), &connect);
        if (s != kNdPending) return s;
        return connector->GetOverlappedResult(&connect, true);
    }

    std::optional<platform::NdResult> NextResult(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
        using namespace platform;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            NdResult r;
            if (cq->GetResults(&r, 1) == 1) return r;
            const NdStatus s = cq->Notify(kNdCqNotifyAny, &notify);
            if (s == kNdSuccess) continue;
            EXPECT_EQ(s, kNdPending);
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || file->Wait(&notify, left) == kNdTimeout) {
                cq->CancelOverlappedRequests();
                cq->GetOverlappedResult(&notify, true);
                return std::nullopt;
            }
        }
    }

    std::unique_ptr<platform::NdAdapter> adapter;
    std::unique_ptr<platform::NdOverlappedFile> file;
    std::unique_ptr<platform::NdCompletionQueue> cq;
    std::unique_ptr<platform::NdConnector> connector;
    std::unique_ptr<platform::NdQueuePair> qp;
    std::vector<std::unique_ptr<platform::NdMemoryRegion>> regions;
    platform::NdOverlapped registration{platform::Event::Create()}, connect{platform::Event::Create()},
        notify{platform::Event::Create()}, disconnect{platform::Event::Create()}, watch{platform::Event::Create()};

private:
    platform::Ipv4Endpoint local_;
};

}  // namespace tavric::testing
