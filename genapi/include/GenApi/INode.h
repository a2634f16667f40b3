/*
 * Lets code examine and link nodes without knowing their value type. Lists are handed back through
 * reference parameters, and neighbours as plain INode pointers. IBase is a virtual base here and
 * in the value interfaces, so one object can implement both and still have a single access mode;
 * IValue::GetNode leads from the value side back to this one.
 */
#pragma once
#include <GenApi/IBase.h>

namespace GenApi_3_3_TAVRIC {

// Declared only, since pointers suffice here; NodeCallback.h includes this header, so including it
// in turn would be circular.
class INodeMap;
class CNodeCallback;

// What every node offers: identity, descriptive texts, links and callbacks.
class GENAPI_API INode : virtual public IBase {
public:
    ~INode() override;
    virtual gcstring GetName(bool FullQualified = false) const = 0;
    virtual ENameSpace GetNameSpace() const = 0;
    virtual EVisibility GetVisibility() const = 0;
    virtual void InvalidateNode() = 0;
    virtual bool IsCachable() const = 0;
    virtual ECachingMode GetCachingMode() const = 0;
    virtual int64_t GetPollingTime() const = 0;
    virtual gcstring GetToolTip() const = 0;
    virtual gcstring GetDescription() const = 0;
    virtual gcstring GetDisplayName() const = 0;
    virtual gcstring GetDeviceName() const = 0;
    virtual gcstring GetDocuURL() const = 0;
    virtual bool IsDeprecated() const = 0;
    virtual bool IsFeature() const = 0;
    // Nodes this node refers to / nodes that refer to this node.
    virtual void GetChildren(NodeList_t& children, ELinkType linkType = ctReadingChildren) const = 0;
    virtual void GetParents(NodeList_t& parents) const = 0;
    // Deregister in NodeCallback.h casts the handle back to a CNodeCallback pointer, so the handle
    // must be the callback's own address.
    virtual CallbackHandleType RegisterCallback(CNodeCallback* callback) = 0;
    virtual bool DeregisterCallback(CallbackHandleType handle) = 0;
    virtual INodeMap* GetNodeMap() const = 0;
    virtual gcstring GetEventID() const = 0;
    virtual bool IsStreamable() const = 0;
    virtual EInterfaceType GetPrincipalInterfaceType() const = 0;
    virtual bool IsSelector() const = 0;
    virtual void GetSelectedFeatures(FeatureList_t& features) const = 0;
    virtual void GetSelectingFeatures(FeatureList_t& features) const = 0;
    virtual INode* GetAlias() const = 0;
    virtual INode* GetCastAlias() const = 0;
    virtual void ImposeAccessMode(EAccessMode mode) = 0;
    virtual void ImposeVisibility(EVisibility visibility) = 0;
};

}  // namespace GenApi_3_3_TAVRIC
