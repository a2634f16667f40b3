/*
 * Owns the nodes of one description, finds them by name and spreads changes through them.
 * Propagate and InvalidateNodes drop cached values and fire inside-lock callbacks, then queue
 * nodes with outside-lock callbacks in pendingOutside_. The outermost Lock on the map fires that
 * queue after releasing the mutex.
 */
#include "engine/NodeMapImpl.h"

#include "engine/PortEndpoint.h"

#include <unordered_set>

namespace GenApi_3_3_TAVRIC::detail {

NodeMapImpl::NodeMapImpl(std::string deviceName) : deviceName_(std::move(deviceName)) {}

NodeMapImpl::~NodeMapImpl() = default;

// Locks nest on one thread, as when Poll calls Propagate, so the mutex must be recursive.
// lockDepth_ is changed only while it is held.
NodeMapImpl::Lock::Lock(const NodeMapImpl& map) : map_(const_cast<NodeMapImpl&>(map)) {
    map_.mutex_.lock();
    ++map_.lockDepth_;
}

NodeMapImpl::Lock::~Lock() {
    if (--map_.lockDepth_ > 0 || map_.pendingOutside_.empty()) {
        map_.mutex_.unlock();
        return;
    }
    std::vector<NodeBase*> pending;
    // The queue is taken over while still locked; afterwards other threads may fill a new one. A
    // node queued twice fires twice.
    pending.swap(map_.pendingOutside_);
    map_.mutex_.unlock();
    for (NodeBase* n : pending) {
        try {
            n->FireCallbacks(cbPostOutsideLock);
        } catch (...) {
            // A destructor must not throw; a failing outside-lock callback only loses itself.
        }
    }
}

NodeBase* NodeMapImpl::Find(const std::string& name) const {
    auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : it->second;
}

void NodeMapImpl::Add(std::unique_ptr<NodeBase> node) {
    // byName_ holds plain pointers that stay valid because nodes_ owns the objects. A duplicate
    // name throws before ownership passes to nodes_.
    if (!byName_.emplace(node->Name(), node.get()).second)
        GCTHROW(RuntimeException, "Camera description defines node '%s' twice", node->Name().c_str());
    nodes_.push_back(std::move(node));
}

void NodeMapImpl::Propagate(NodeBase* origin) {
    Lock lock(*this);
    std::vector<NodeBase*> order{origin};
    std::unordered_set<NodeBase*> seen{origin};
    // Breadth-first walk while order grows, hence the index. seen ends cycles and visits a node
    // reached by two paths once.
    for (size_t i = 0; i < order.size(); ++i)
        for (NodeBase* d : order[i]->Dependents())
            if (seen.insert(d).second) order.push_back(d);
    // Invalidation finishes before the first callback, so a callback reading another affected node
    // does not get its old cached value.
    for (NodeBase* n : order) n->OnInvalidate();
    for (NodeBase* n : order) {
        n->FireCallbacks(cbPostInsideLock);
        if (n->HasCallbacks(cbPostOutsideLock)) pendingOutside_.push_back(n);
    }
}

void NodeMapImpl::Poll(int64_t elapsedTime) {
    Lock lock(*this);
    // Every node counts this poll before any is invalidated, so one node's
    // refresh does not depend on where it stands in the description.
    std::vector<NodeBase*> due;
    for (auto& n : nodes_)
        if (n->PollDue(elapsedTime)) due.push_back(n.get());
    for (NodeBase* n : due) Propagate(n);
}

void NodeMapImpl::GetNodes(NodeList_t& nodes) const {
    nodes.clear();
    for (auto& n : nodes_) nodes.push_back(n.get());
}

INode* NodeMapImpl::GetNode(const gcstring& name) const { return Find(name.str()); }

void NodeMapImpl::InvalidateNodes() const {
    Lock lock(*this);
    // Every node is covered here, so no dependents need following.
    for (auto& n : nodes_) n->OnInvalidate();
    for (auto& n : nodes_) {
        n->FireCallbacks(cbPostInsideLock);
        if (n->HasCallbacks(cbPostOutsideLock)) const_cast<NodeMapImpl*>(this)->pendingOutside_.push_back(n.get());
    }
}

bool NodeMapImpl::Connect(IPort* port, const gcstring& portName) const {
    // An unknown name and a node that is no PortEndpoint both give false.
    auto* p = dynamic_cast<PortEndpoint*>(Find(portName.str()));
    if (!p) return false;
    p->Connect(port);
    return true;
}

bool NodeMapImpl::Connect(IPort* port) const {
    if (Connect(port, "Device")) return true;
    // A description whose device port has another name: its first plain port.
    for (auto& n : nodes_)
        if (auto* p = dynamic_cast<PortEndpoint*>(n.get()); p && p->IsDevicePort()) {
            p->Connect(port);
            return true;
        }
    return false;
}

}  // namespace GenApi_3_3_TAVRIC::detail
