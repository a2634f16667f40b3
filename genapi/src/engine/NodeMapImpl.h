#pragma once
// NodeMapImpl: the node map of one description. It owns its nodes (in
// description order; the builder adds them), finds them by name, connects
// ports, propagates changes to dependent nodes and polls the nodes that have a
// polling time. One recursive mutex guards
// every node operation; cbPostInsideLock callbacks run under it,
// cbPostOutsideLock ones right after the outermost lock of the thread is
// released.

#include "engine/NodeBase.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace GenApi_3_3_TAVRIC::detail {

class NodeMapImpl final : public INodeMap, public IDestroy {
public:
    explicit NodeMapImpl(std::string deviceName);
    ~NodeMapImpl() override;

    NodeBase* Find(const std::string& name) const;
    void Add(std::unique_ptr<NodeBase> node);
    // Invalidates origin and everything that depends on it, then fires callbacks.
    void Propagate(NodeBase* origin);
    const std::vector<std::unique_ptr<NodeBase>>& Nodes() const { return nodes_; }

    // Scoped lock of the map; fires the pending outside-lock callbacks when the
    // outermost scope of the thread ends.
    class Lock {
    public:
        explicit Lock(const NodeMapImpl& map);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        NodeMapImpl& map_;
    };

    // INodeMap
    void GetNodes(NodeList_t& nodes) const override;
    INode* GetNode(const gcstring& name) const override;
    void InvalidateNodes() const override;
    bool Connect(IPort* port, const gcstring& portName) const override;
    bool Connect(IPort* port) const override;
    gcstring GetDeviceName() override { return deviceName_; }
    // Invalidates, with what depends on them, the nodes whose polling time the
    // elapsed time (milliseconds) completes; their callbacks fire.
    void Poll(int64_t elapsedTime) override;
    uint32_t GetNumNodes() const override { return static_cast<uint32_t>(nodes_.size()); }
    // IDestroy
    void Destroy() override { delete this; }

private:
    std::string deviceName_;
    std::vector<std::unique_ptr<NodeBase>> nodes_;
    std::unordered_map<std::string, NodeBase*> byName_;

    mutable std::recursive_mutex mutex_;
    int lockDepth_ = 0;                      // guarded by mutex_
    std::vector<NodeBase*> pendingOutside_;  // guarded by mutex_
};

}  // namespace GenApi_3_3_TAVRIC::detail
