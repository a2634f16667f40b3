#pragma once
// Callbacks on node changes. A callback fires when its node's value or access
// may have changed: after a write to the node or to anything it depends on,
// after an invalidation, a chunk attach or an event delivery. cbPostInsideLock
// callbacks run inside the node map's lock on the writer's thread,
// cbPostOutsideLock ones after the lock is released.

#include <GenApi/INode.h>

namespace GenApi_3_3_TAVRIC {

class GENAPI_API CNodeCallback {
public:
    CNodeCallback(INode* node, ECallbackType type) : node_(node), type_(type) {}
    virtual ~CNodeCallback();
    virtual void operator()(ECallbackType type) const = 0;
    virtual void Destroy() = 0;
    INode* GetNode() const { return node_; }
    ECallbackType GetCallbackType() const { return type_; }

private:
    INode* node_;
    ECallbackType type_;
};

template <class Function>
class Function_NodeCallback : public CNodeCallback {
public:
    Function_NodeCallback(INode* node, const Function& fn, ECallbackType type) : CNodeCallback(node, type), fn_(fn) {}
    void operator()(ECallbackType type) const override {
        if (type == GetCallbackType()) fn_(GetNode());
    }
    void Destroy() override { delete this; }

private:
    Function fn_;
};

template <class Client, class Member>
class Member_NodeCallback : public CNodeCallback {
public:
    Member_NodeCallback(INode* node, Client& client, Member member, ECallbackType type)
        : CNodeCallback(node, type), client_(client), member_(member) {}
    void operator()(ECallbackType type) const override {
        if (member_ && type == GetCallbackType()) (client_.*member_)(GetNode());
    }
    void Destroy() override { delete this; }

private:
    Client& client_;
    Member member_;
};

template <class Function>
CNodeCallback* make_NodeCallback(INode* node, Function fn, ECallbackType type) {
    return new Function_NodeCallback<Function>(node, fn, type);
}

template <class Client, class Member>
CNodeCallback* make_NodeCallback(INode* node, Client& client, Member member, ECallbackType type) {
    return new Member_NodeCallback<Client, Member>(node, client, member, type);
}

template <class Function>
CallbackHandleType Register(INode* node, Function fn, ECallbackType type = cbPostInsideLock) {
    return node->RegisterCallback(new Function_NodeCallback<Function>(node, fn, type));
}

template <class Client, class Member>
CallbackHandleType Register(INode* node, Client& client, Member member, ECallbackType type = cbPostInsideLock) {
    return node->RegisterCallback(new Member_NodeCallback<Client, Member>(node, client, member, type));
}

// Removes a callback registered with Register; false when the handle is unknown.
inline bool Deregister(CallbackHandleType handle) {
    auto* cb = reinterpret_cast<CNodeCallback*>(handle);
    return cb && cb->GetNode() && cb->GetNode()->DeregisterCallback(handle);
}

}  // namespace GenApi_3_3_TAVRIC
