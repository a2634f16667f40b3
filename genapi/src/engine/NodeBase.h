#pragma once
// NodeBase: what every node of a node map shares. It reads the common
// properties of its XML element, holds its links to other nodes by name until
// the map resolves them, computes the access mode (pIsImplemented, pIsAvailable,
// pIsLocked, ImposedAccessMode over the node's own mode) and keeps callbacks.
//
// Dependencies: a node depends on every node it links to (pValue, pMin, pPort,
// pVariable, pInvalidator, ...), and a node named in a selector's pSelected
// depends on the selector. When a node changes, the map invalidates everything
// that depends on it, transitively, and fires their callbacks. A node with a
// polling time (PollingTime, or the value of pPollingTime) is also invalidated so
// when INodeMap::Poll has added up that much elapsed time for it.

#include <GenApi/GenApi.h>

#include <pugixml.hpp>

#include <string>
#include <vector>

namespace GenApi_3_3_TAVRIC::detail {

class NodeMapImpl;
class NodeBase;

// A reference by name to another node; resolved once every node exists.
struct Link {
    std::string name;
    NodeBase* node = nullptr;
    bool Given() const { return !name.empty(); }
};

// Bounds one evaluation: nesting depth (a reference cycle ends here) and the
// total work of one outermost call, so that a description whose references fan
// out exponentially, or whose formulas are huge, ends here too. A node
// evaluation counts one step; a formula evaluation counts one more per node of
// its formula tree, so the budget bounds the arithmetic as well as the calls.
class EvalGuard {
public:
    explicit EvalGuard(const NodeBase& node, long steps = 1);
    ~EvalGuard();
    EvalGuard(const EvalGuard&) = delete;
    EvalGuard& operator=(const EvalGuard&) = delete;
};

class NodeBase : public virtual INode {
public:
    NodeBase(NodeMapImpl& map, std::string name);
    ~NodeBase() override;

    // Reads the element's children; may be called more than once (a StructEntry
    // first takes its StructReg's properties, then its own).
    void Load(const pugi::xml_node& element);
    // Resolves the links; throws for a link to a node the map does not have.
    virtual void Resolve();
    // Drops cached values (registers override it).
    virtual void OnInvalidate() {}
    void AddDependent(NodeBase* node);
    const std::vector<NodeBase*>& Dependents() const { return dependents_; }
    void FireCallbacks(ECallbackType type);
    // Adds elapsed milliseconds to the time since this node was last polled; true
    // (and the count starts again) once that reaches the polling time. A node
    // without a polling time (negative) is never due. The map's lock is held.
    bool PollDue(int64_t elapsed);
    bool HasCallbacks(ECallbackType type) const;
    void MarkFeature() { isFeature_ = true; }
    const std::string& Name() const { return name_; }
    NodeMapImpl& Map() const { return map_; }

    // INode
    EAccessMode GetAccessMode() const override;
    gcstring GetName(bool FullQualified = false) const override;
    ENameSpace GetNameSpace() const override { return nameSpace_; }
    EVisibility GetVisibility() const override { return visibility_; }
    void InvalidateNode() override;
    bool IsCachable() const override { return caching_ != NoCache; }
    ECachingMode GetCachingMode() const override { return caching_; }
    int64_t GetPollingTime() const override;
    gcstring GetToolTip() const override { return toolTip_; }
    gcstring GetDescription() const override { return description_; }
    gcstring GetDisplayName() const override { return displayName_.empty() ? name_ : displayName_; }
    gcstring GetDeviceName() const override;
    gcstring GetDocuURL() const override { return docuUrl_; }
    bool IsDeprecated() const override { return deprecated_; }
    bool IsFeature() const override { return isFeature_; }
    void GetChildren(NodeList_t& children, ELinkType linkType = ctReadingChildren) const override;
    void GetParents(NodeList_t& parents) const override;
    CallbackHandleType RegisterCallback(CNodeCallback* callback) override;
    bool DeregisterCallback(CallbackHandleType handle) override;
    INodeMap* GetNodeMap() const override;
    gcstring GetEventID() const override { return eventId_; }
    bool IsStreamable() const override { return streamable_; }
    bool IsSelector() const override { return !selected_.empty(); }
    void GetSelectedFeatures(FeatureList_t& features) const override;
    void GetSelectingFeatures(FeatureList_t& features) const override;
    INode* GetAlias() const override;
    INode* GetCastAlias() const override;
    void ImposeAccessMode(EAccessMode mode) override { imposed_ = mode; }
    void ImposeVisibility(EVisibility visibility) override { visibility_ = visibility; }

    const std::vector<Link>& SelectedLinks() const { return selected_; }

protected:
    enum class LinkRole { Depends, Selects, Other };

    // Handles one child element; false for one this node does not know.
    virtual bool LoadProperty(const pugi::xml_node& child);
    // The mode before pIsImplemented, pIsAvailable, pIsLocked and the imposed mode.
    virtual EAccessMode OwnAccessMode() const { return RO; }
    void AddLink(Link& link, LinkRole role = LinkRole::Depends);
    // A link-valued property: sets link.name from the element's text.
    void TakeLink(Link& link, const pugi::xml_node& child, LinkRole role = LinkRole::Depends);
    // Registers a link held in a container the node owns (e.g. pVariable).
    void AddOwnedLink(std::vector<Link>& links, const pugi::xml_node& child, LinkRole role = LinkRole::Depends);

    // Property text helpers; a malformed number names this node and the property.
    std::string Text(const pugi::xml_node& child) const;
    int64_t ParseInt(const pugi::xml_node& child) const;
    int64_t ParseInt(const std::string& text, const char* property) const;
    double ParseFloat(const pugi::xml_node& child) const;
    bool ParseYesNo(const pugi::xml_node& child) const;
    EAccessMode ParseAccessMode(const pugi::xml_node& child) const;

    // Reads and writes the value of a linked node through whichever value
    // interface it offers (integer, enumeration, boolean, float).
    int64_t ReadInt(const Link& link, bool verify = false, bool ignoreCache = false) const;
    double ReadFloat(const Link& link, bool verify = false, bool ignoreCache = false) const;
    void WriteInt(const Link& link, int64_t value, bool verify) const;
    void WriteFloat(const Link& link, double value, bool verify) const;
    bool ReadBool(const Link& link) const { return ReadInt(link) != 0; }
    EAccessMode LinkAccess(const Link& link) const;

    void CheckReadable(bool verify) const;
    void CheckWritable() const;
    // Notifies the map that this node's value changed.
    void Changed();

    NodeMapImpl& map_;
    std::string name_;

private:
    struct LinkEntry {
        Link* link;
        LinkRole role;
    };
    std::vector<LinkEntry> links_;
    std::vector<std::pair<std::vector<Link>*, LinkRole>> linkLists_;
    std::vector<NodeBase*> dependents_;
    std::vector<NodeBase*> selecting_;
    std::vector<CNodeCallback*> callbacks_;

    ENameSpace nameSpace_ = Custom;
    EVisibility visibility_ = Beginner;
    ECachingMode caching_ = WriteThrough;
    EAccessMode imposed_ = RW;
    int64_t pollingTime_ = -1;
    int64_t sinceLastPoll_ = 0;  // guarded by the map's lock
    bool deprecated_ = false;
    bool streamable_ = false;
    bool isFeature_ = false;
    std::string toolTip_, description_, displayName_, docuUrl_, eventId_;
    Link isImplemented_, isAvailable_, isLocked_, alias_, castAlias_, pollingTimeNode_;
    std::vector<Link> invalidators_, selected_;
};

// Throws Cls with "Node '<name>': " before the printf-style text.
#define NODE_THROW(Cls, fmt, ...) GCTHROW(Cls, "Node '%s': " fmt, name_.c_str() __VA_OPT__(, ) __VA_ARGS__)

// Combines two access modes: the stricter of both (RO with WO gives NA).
EAccessMode CombineAccess(EAccessMode a, EAccessMode b);
const char* AccessModeName(EAccessMode mode);
// Locale-independent text of a double that reads back to the same value.
std::string FloatToText(double value);
// Whole-text number parsers; false for anything else.
bool TextToInt(const std::string& text, int64_t& out);
bool TextToFloat(const std::string& text, double& out);

}  // namespace GenApi_3_3_TAVRIC::detail
