#pragma once
// Command node: Execute writes CommandValue to its pValue; it is done once the
// pValue reads anything else (or cannot be read). Its text is "1" while done
// and "0" while executing; FromString("1") executes.

#include "engine/NodeBase.h"

namespace GenApi_3_3_TAVRIC::detail {

class CommandNode final : public NodeBase, public ICommand {
public:
    CommandNode(NodeMapImpl& map, std::string name) : NodeBase(map, std::move(name)) {
        AddLink(pValue_);
        AddLink(pCommandValue_);
    }

    EInterfaceType GetPrincipalInterfaceType() const override { return intfICommand; }
    INode* GetNode() override { return this; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& text, bool Verify = true) override;
    bool IsValueCacheValid() const override { return false; }

    void Execute(bool Verify = true) override;
    bool IsDone(bool Verify = true) override;

protected:
    bool LoadProperty(const pugi::xml_node& child) override;
    EAccessMode OwnAccessMode() const override { return pValue_.node ? LinkAccess(pValue_) : RW; }

private:
    int64_t CommandValue() const { return pCommandValue_.node ? ReadInt(pCommandValue_) : commandValue_; }

    int64_t value_ = 0;
    int64_t commandValue_ = 1;
    Link pValue_, pCommandValue_;
};

}  // namespace GenApi_3_3_TAVRIC::detail
