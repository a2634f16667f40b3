/*
 * Declares the enumeration as an integer with a list of entries to name it. The integer lives in
 * value_ unless pValue_ is linked to a node, and then access mode, reads and writes all follow
 * that node. The entry type is only forward declared, as pointers are all that is needed here.
 */
#pragma once
// Enumeration node: an integer value (Value or pValue) shown by the symbolic
// names of its entries.

#include "engine/NodeBase.h"

namespace GenApi_3_3_TAVRIC::detail {

class EnumEntryNode;

class EnumerationNode final : public NodeBase, public IEnumeration {
public:
    EnumerationNode(NodeMapImpl& map, std::string name) : NodeBase(map, std::move(name)) { AddLink(pValue_); }

    void AddEntry(EnumEntryNode* entry);
    void Resolve() override;

    EInterfaceType GetPrincipalInterfaceType() const override { return intfIEnumeration; }
    INode* GetNode() override { return this; }
    gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
    void FromString(const gcstring& text, bool Verify = true) override;
    bool IsValueCacheValid() const override;

    void GetSymbolics(StringList_t& symbolics) override;
    void GetEntries(NodeList_t& entries) override;
    void SetIntValue(int64_t value, bool Verify = true) override;
    int64_t GetIntValue(bool Verify = false, bool IgnoreCache = false) override;
    IEnumEntry* GetEntryByName(const gcstring& symbolic) override;
    IEnumEntry* GetEntry(int64_t intValue) override;
    IEnumEntry* GetCurrentEntry(bool Verify = false, bool IgnoreCache = false) override;

protected:
    bool LoadProperty(const pugi::xml_node& child) override;
    // Without a pValue the number belongs to this node, so it can be read and written.
    EAccessMode OwnAccessMode() const override { return pValue_.node ? LinkAccess(pValue_) : RW; }

private:
    int64_t value_ = 0;
    Link pValue_;
    // In the order added, which decides lookups among duplicates; this class does not delete them.
    std::vector<EnumEntryNode*> entries_;
};

}  // namespace GenApi_3_3_TAVRIC::detail
