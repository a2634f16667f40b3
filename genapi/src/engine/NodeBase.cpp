/*
 * Loads a node's common XML properties, links it to other nodes, and works out its access mode and
 * polling. Load stores link names, and Resolve, run once the linked nodes are in the map, turns
 * them into pointers and records who depends on whom. The map follows those dependents when a
 * value changes, drops cached values and comes back through FireCallbacks. Reads and writes of
 * linked nodes go through ReadInt, ReadFloat, WriteInt and WriteFloat, which convert between value
 * interfaces. Free functions convert numbers to and from text and combine access modes.
 */
#include "engine/NodeBase.h"

#include "engine/NodeMapImpl.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace GenApi_3_3_TAVRIC::detail {

namespace {

// Nesting beyond this is a reference cycle or a description no camera needs.
constexpr int kMaxDepth = 200;
// Steps (node evaluations and formula nodes) allowed in one outermost call:
// well above what any camera's feature needs, and a fraction of a second of work.
constexpr long kMaxSteps = 4'000'000;

// Kept per thread, so evaluations on different threads do not use up each other's depth or step
// budget.
thread_local int t_depth = 0;
thread_local long t_steps = 0;

}  // namespace

// The step count restarts only when no guard is alive on this thread, so nested evaluations draw
// on one budget. With 200 guards alive, the next one throws.
EvalGuard::EvalGuard(const NodeBase& node, long steps) {
    if (t_depth == 0) t_steps = 0;
    if (t_depth >= kMaxDepth)
        GCTHROW(RuntimeException, "Node '%s': references nest deeper than %d (reference cycle?)", node.Name().c_str(),
                kMaxDepth);
    t_steps += steps;
    if (t_steps > kMaxSteps)
        GCTHROW(RuntimeException, "Node '%s': evaluation takes more than %ld steps", node.Name().c_str(), kMaxSteps);
    // Incremented last: a throwing constructor gets no destructor call, so an earlier increment
    // would never be undone.
    ++t_depth;
}

EvalGuard::~EvalGuard() { --t_depth; }

// The order of the tests ranks the modes: NI beats NA, NA beats the rest, and RW gives way to the
// other mode. RW with WO gives WO.
EAccessMode CombineAccess(EAccessMode a, EAccessMode b) {
    if (a == NI || b == NI) return NI;
    if (a == NA || b == NA) return NA;
    if (a == RW) return b;
    if (b == RW) return a;
    if (a == b) return a;
    return NA;  // RO with WO
}

const char* AccessModeName(EAccessMode mode) {
    switch (mode) {
        case NI:
            return "NI";
        case NA:
            return "NA";
        case WO:
            return "WO";
        case RO:
            return "RO";
        case RW:
            return "RW";
        default:
            return "undefined";
    }
}

// to_chars without a precision writes the shortest text that reads back exactly, which fits easily
// in 64 characters. It adds no terminator, so the string is built up to r.ptr.
std::string FloatToText(double value) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

// Accepts surrounding blanks, one sign and a 0x prefix. The magnitude is parsed unsigned and the
// sign applied afterwards, so the whole int64_t range is reachable. out is written only on
// success.
bool TextToInt(const std::string& text, int64_t& out) {
    const char* b = text.c_str();
    while (*b == ' ' || *b == '\t' || *b == '\n' || *b == '\r') ++b;
    const char* e = text.c_str() + text.size();
    while (e > b && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\n' || e[-1] == '\r')) --e;
    if (b == e) return false;
    bool neg = false;
    if (*b == '-' || *b == '+') {
        neg = *b == '-';
        ++b;
    }
    int base = 10;
    // At least one digit must follow the prefix. A bare "0x" stays decimal, where parsing stops at
    // the x and the text is rejected.
    if (e - b > 2 && b[0] == '0' && (b[1] == 'x' || b[1] == 'X')) {
        base = 16;
        b += 2;
    }
    uint64_t mag = 0;
    auto r = std::from_chars(b, e, mag, base);
    if (r.ec != std::errc() || r.ptr != e) return false;
    if (neg) {
        // The magnitude may be one larger than INT64_MAX here: 2^63 negated in unsigned arithmetic
        // wraps to itself and converts to INT64_MIN.
        if (mag > uint64_t(1) << 63) return false;
        out = static_cast<int64_t>(0 - mag);
    } else {
        // Hexadecimal texts may give the full 64-bit pattern.
        if (base == 10 && mag > uint64_t(INT64_MAX)) return false;
        // "0xFFFFFFFFFFFFFFFF" therefore becomes -1, while 18446744073709551615 in decimal has
        // been refused above.
        out = static_cast<int64_t>(mag);
    }
    return true;
}

// Use out only when this returns true: a text such as "1.5x" may already have stored 1.5 before
// the trailing character fails it.
bool TextToFloat(const std::string& text, double& out) {
    const char* b = text.c_str();
    while (*b == ' ' || *b == '\t' || *b == '\n' || *b == '\r') ++b;
    const char* e = text.c_str() + text.size();
    while (e > b && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\n' || e[-1] == '\r')) --e;
    if (b == e) return false;
    int64_t asInt;
    std::string trimmed(b, e);
    // from_chars in its default format knows no 0x prefix, so hexadecimal integers go through
    // TextToInt: "0x10" gives 16.0.
    if (trimmed.size() > 2 && (trimmed.find("0x") != std::string::npos || trimmed.find("0X") != std::string::npos) &&
        TextToInt(trimmed, asInt)) {
        out = static_cast<double>(asInt);
        return true;
    }
    // from_chars takes a leading minus but no plus.
    if (*b == '+') ++b;
    auto r = std::from_chars(b, e, out);
    return r.ec == std::errc() && r.ptr == e;
}

// links_ keeps pointers to these members, so a node must stay at one address. The first three take
// the default role Depends: a change in a condition node invalidates this one. The aliases and the
// polling-time node are resolved without creating a dependency.
NodeBase::NodeBase(NodeMapImpl& map, std::string name) : map_(map), name_(std::move(name)) {
    AddLink(isImplemented_);
    AddLink(isAvailable_);
    AddLink(isLocked_);
    AddLink(alias_, LinkRole::Other);
    AddLink(castAlias_, LinkRole::Other);
    AddLink(pollingTimeNode_, LinkRole::Other);
}

// Callbacks still registered belong to the node and are destroyed with it.
NodeBase::~NodeBase() {
    for (CNodeCallback* cb : callbacks_) cb->Destroy();
}

void NodeBase::Load(const pugi::xml_node& element) {
    if (auto ns = element.attribute("NameSpace"))
        nameSpace_ = std::strcmp(ns.value(), "Standard") == 0 ? Standard : Custom;
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        LoadProperty(child);  // unknown properties are ignored: newer schemas add some
    }
}

// A repeated single-valued property overwrites the earlier one, while pInvalidator and pSelected
// accumulate. When Load runs twice on a node, the second element thus overrides the first but
// extends its lists.
bool NodeBase::LoadProperty(const pugi::xml_node& child) {
    const char* n = child.name();
    if (!std::strcmp(n, "ToolTip"))
        toolTip_ = Text(child);
    else if (!std::strcmp(n, "Description"))
        description_ = Text(child);
    else if (!std::strcmp(n, "DisplayName"))
        displayName_ = Text(child);
    else if (!std::strcmp(n, "DocuURL"))
        docuUrl_ = Text(child);
    else if (!std::strcmp(n, "EventID"))
        eventId_ = Text(child);
    else if (!std::strcmp(n, "IsDeprecated"))
        deprecated_ = ParseYesNo(child);
    else if (!std::strcmp(n, "Streamable"))
        streamable_ = ParseYesNo(child);
    else if (!std::strcmp(n, "PollingTime"))
        pollingTime_ = ParseInt(child);
    else if (!std::strcmp(n, "ImposedAccessMode"))
        imposed_ = ParseAccessMode(child);
    else if (!std::strcmp(n, "pIsImplemented"))
        TakeLink(isImplemented_, child);
    else if (!std::strcmp(n, "pIsAvailable"))
        TakeLink(isAvailable_, child);
    else if (!std::strcmp(n, "pIsLocked"))
        TakeLink(isLocked_, child);
    else if (!std::strcmp(n, "pAlias"))
        TakeLink(alias_, child, LinkRole::Other);
    else if (!std::strcmp(n, "pCastAlias"))
        TakeLink(castAlias_, child, LinkRole::Other);
    else if (!std::strcmp(n, "pPollingTime"))
        TakeLink(pollingTimeNode_, child, LinkRole::Other);
    else if (!std::strcmp(n, "pInvalidator"))
        AddOwnedLink(invalidators_, child);
    else if (!std::strcmp(n, "pSelected"))
        AddOwnedLink(selected_, child, LinkRole::Selects);
    else if (!std::strcmp(n, "Visibility")) {
        // An unknown visibility falls back to Beginner, unlike an unknown Cachable value, which
        // throws.
        std::string v = Text(child);
        visibility_ = v == "Beginner"    ? Beginner
                      : v == "Expert"    ? Expert
                      : v == "Guru"      ? Guru
                      : v == "Invisible" ? Invisible
                                         : Beginner;
    } else if (!std::strcmp(n, "Cachable")) {
        std::string v = Text(child);
        if (v == "NoCache")
            caching_ = NoCache;
        else if (v == "WriteThrough")
            caching_ = WriteThrough;
        else if (v == "WriteAround")
            caching_ = WriteAround;
        else
            NODE_THROW(RuntimeException, "unknown Cachable value '%s'", v.c_str());
    } else
        return false;
    return true;
}

void NodeBase::AddLink(Link& link, LinkRole role) { links_.push_back({&link, role}); }

void NodeBase::TakeLink(Link& link, const pugi::xml_node& child, LinkRole role) {
    link.name = Text(child);
    if (link.name.empty()) NODE_THROW(RuntimeException, "property '%s' names no node", child.name());
}

// Registers the container rather than the new Link, because push_back may move the elements and
// leave pointers to them dangling. A container is registered once, with the role of its first
// call.
void NodeBase::AddOwnedLink(std::vector<Link>& links, const pugi::xml_node& child, LinkRole role) {
    Link l;
    l.name = Text(child);
    if (l.name.empty()) NODE_THROW(RuntimeException, "property '%s' names no node", child.name());
    links.push_back(std::move(l));
    auto it = std::find_if(linkLists_.begin(), linkLists_.end(), [&](auto& e) { return e.first == &links; });
    if (it == linkLists_.end()) linkLists_.push_back({&links, role});
}

// Needs every linked node to be in the map already. Run it once per node: AddDependent drops
// duplicates, but selecting_ would list a selector again.
void NodeBase::Resolve() {
    auto resolveOne = [this](Link& l, LinkRole role) {
        if (!l.Given()) return;
        l.node = map_.Find(l.name);
        if (!l.node) NODE_THROW(RuntimeException, "refers to unknown node '%s'", l.name.c_str());
        if (role == LinkRole::Depends) {
            // The edge is stored on the target, since changes travel from a node to those that use
            // it. A self-reference adds no edge.
            if (l.node != this) l.node->AddDependent(this);
        } else if (role == LinkRole::Selects) {
            // The direction is reversed for selectors: the selected node depends on this one. If
            // GainSelector names Gain in pSelected, changing GainSelector invalidates Gain.
            if (l.node != this) AddDependent(l.node);
            l.node->selecting_.push_back(this);
        }
    };
    for (auto& e : links_) resolveOne(*e.link, e.role);
    for (auto& [list, role] : linkLists_)
        for (Link& l : *list) resolveOne(l, role);
}

void NodeBase::AddDependent(NodeBase* node) {
    if (std::find(dependents_.begin(), dependents_.end(), node) == dependents_.end()) dependents_.push_back(node);
}

// Trims blanks at both ends; an element that is empty or holds only blanks gives an empty string,
// which TakeLink and AddOwnedLink reject as a link name.
std::string NodeBase::Text(const pugi::xml_node& child) const {
    std::string t = child.child_value();
    size_t b = t.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = t.find_last_not_of(" \t\r\n");
    return t.substr(b, e - b + 1);
}

int64_t NodeBase::ParseInt(const std::string& text, const char* property) const {
    int64_t v;
    if (!TextToInt(text, v)) NODE_THROW(RuntimeException, "property '%s' is no integer: '%s'", property, text.c_str());
    return v;
}

int64_t NodeBase::ParseInt(const pugi::xml_node& child) const { return ParseInt(Text(child), child.name()); }

double NodeBase::ParseFloat(const pugi::xml_node& child) const {
    double v;
    std::string t = Text(child);
    // The infinities are matched by exact spelling before the number parser sees the text.
    if (t == "INF" || t == "+INF") return HUGE_VAL;
    if (t == "-INF") return -HUGE_VAL;
    if (!TextToFloat(t, v)) NODE_THROW(RuntimeException, "property '%s' is no number: '%s'", child.name(), t.c_str());
    return v;
}

bool NodeBase::ParseYesNo(const pugi::xml_node& child) const {
    std::string t = Text(child);
    if (t == "Yes") return true;
    if (t == "No") return false;
    NODE_THROW(RuntimeException, "property '%s' is neither Yes nor No: '%s'", child.name(), t.c_str());
}

EAccessMode NodeBase::ParseAccessMode(const pugi::xml_node& child) const {
    std::string t = Text(child);
    if (t == "RO") return RO;
    if (t == "WO") return WO;
    if (t == "RW") return RW;
    if (t == "NA") return NA;
    if (t == "NI") return NI;
    NODE_THROW(RuntimeException, "property '%s' is no access mode: '%s'", child.name(), t.c_str());
}

// Starts from the node's own mode and only ever narrows it. The implementation condition comes
// first, so an unimplemented node is never asked for its own mode. For example, an own mode of RW
// that is locked becomes RO, and an imposed WO then leaves NA.
EAccessMode NodeBase::GetAccessMode() const {
    NodeMapImpl::Lock lock(map_);
    // Conditions are read through other nodes' access modes, so a cycle of pIsAvailable links
    // would recurse endlessly without this guard.
    EvalGuard guard(*this);
    // A condition node that cannot be read counts against the node: not
    // implemented, not available, locked.
    auto holds = [this](const Link& l, bool unreadable) {
        return IsReadable(LinkAccess(l)) ? ReadBool(l) : unreadable;
    };
    if (isImplemented_.node && !holds(isImplemented_, false)) return NI;
    EAccessMode m = OwnAccessMode();
    if (m == NI) return NI;
    if (isAvailable_.node && !holds(isAvailable_, false)) return NA;
    if (m == NA) return NA;
    // Locking takes away writing: RW becomes RO, WO has nothing left and becomes NA, and RO stays.
    if (isLocked_.node && holds(isLocked_, true)) m = m == RW ? RO : m == WO ? NA : m;
    // The default RW imposes nothing. RO and WO each remove the opposite direction, while NA and
    // NI replace the mode outright.
    switch (imposed_) {
        case RO:
            m = m == RW ? RO : m == WO ? NA : m;
            break;
        case WO:
            m = m == RW ? WO : m == RO ? NA : m;
            break;
        case NA:
            m = NA;
            break;
        case NI:
            m = NI;
            break;
        default:
            break;
    }
    return m;
}

gcstring NodeBase::GetName(bool FullQualified) const {
    if (!FullQualified) return name_;
    return gcstring((nameSpace_ == Standard ? "Std::" : "Cust::") + name_);
}

// A pPollingTime node takes precedence over the fixed PollingTime value.
int64_t NodeBase::GetPollingTime() const {
    if (!pollingTimeNode_.node) return pollingTime_;
    // A polling-time node that cannot be read leaves the node unpolled.
    try {
        NodeMapImpl::Lock lock(map_);
        return ReadInt(pollingTimeNode_);
    } catch (const GenICam::GenericException&) {
        return -1;
    }
}

bool NodeBase::PollDue(int64_t elapsed) {
    const int64_t pollingTime = GetPollingTime();
    // Returns before adding, so time passed while the node is unpolled does not count later.
    if (pollingTime < 0) return false;
    sinceLastPoll_ += elapsed;
    if (sinceLastPoll_ < pollingTime) return false;
    // The surplus is dropped, not carried over. With a polling time of 1000 and polls of 300, the
    // node is due at the fourth poll, at 1200, and counts from 0 again.
    sinceLastPoll_ = 0;
    return true;
}

void NodeBase::InvalidateNode() {
    NodeMapImpl::Lock lock(map_);
    map_.Propagate(this);
}

gcstring NodeBase::GetDeviceName() const { return map_.GetDeviceName(); }

INodeMap* NodeBase::GetNodeMap() const { return &map_; }

// Lists only links with the Depends role, whatever link type is asked for, so aliases, the
// polling-time node and selected features are left out. A node linked twice appears twice.
void NodeBase::GetChildren(NodeList_t& children, ELinkType) const {
    children.clear();
    for (auto& e : links_)
        if (e.link->node && e.role == LinkRole::Depends) children.push_back(e.link->node);
    for (auto& [list, role] : linkLists_)
        if (role == LinkRole::Depends)
            for (auto& l : *list)
                if (l.node) children.push_back(l.node);
}

void NodeBase::GetParents(NodeList_t& parents) const { parents.assign(dependents_.begin(), dependents_.end()); }

// Selected nodes that offer no IValue interface are left out; GetSelectingFeatures does the same
// for selectors.
void NodeBase::GetSelectedFeatures(FeatureList_t& features) const {
    features.clear();
    for (auto& l : selected_)
        if (auto* v = dynamic_cast<IValue*>(l.node)) features.push_back(v);
}

void NodeBase::GetSelectingFeatures(FeatureList_t& features) const {
    features.clear();
    for (NodeBase* n : selecting_)
        if (auto* v = dynamic_cast<IValue*>(n)) features.push_back(v);
}

INode* NodeBase::GetAlias() const { return alias_.node; }
INode* NodeBase::GetCastAlias() const { return castAlias_.node; }

// The handle is the callback's address, and 0 stands for a null callback. From here on the node
// decides its lifetime: DeregisterCallback or the node's destructor calls Destroy.
CallbackHandleType NodeBase::RegisterCallback(CNodeCallback* callback) {
    if (!callback) return 0;
    NodeMapImpl::Lock lock(map_);
    callbacks_.push_back(callback);
    return reinterpret_cast<CallbackHandleType>(callback);
}

bool NodeBase::DeregisterCallback(CallbackHandleType handle) {
    NodeMapImpl::Lock lock(map_);
    // The handle is only compared as a pointer until it is found, so an unknown or already removed
    // one just gives false.
    auto it = std::find(callbacks_.begin(), callbacks_.end(), reinterpret_cast<CNodeCallback*>(handle));
    if (it == callbacks_.end()) return false;
    CNodeCallback* cb = *it;
    // Erased before Destroy, so the list never holds a destroyed callback.
    callbacks_.erase(it);
    cb->Destroy();
    return true;
}

bool NodeBase::HasCallbacks(ECallbackType type) const {
    return std::any_of(callbacks_.begin(), callbacks_.end(),
                       [type](auto* cb) { return cb->GetCallbackType() == type; });
}

void NodeBase::FireCallbacks(ECallbackType type) {
    // Iterating over a copy lets a callback register or deregister while the loop runs. One
    // registered meanwhile is first called at the next firing. The type is handed on to the
    // callback, not filtered here.
    std::vector<CNodeCallback*> snapshot = callbacks_;
    for (CNodeCallback* cb : snapshot) {
        // A callback may deregister others; call only those still registered.
        if (std::find(callbacks_.begin(), callbacks_.end(), cb) == callbacks_.end()) continue;
        (*cb)(type);
    }
}

// The first matching interface wins, so an integer node is read exactly and rounding happens only
// for a node offering just IFloat.
int64_t NodeBase::ReadInt(const Link& link, bool verify, bool ignoreCache) const {
    NodeBase* n = link.node;
    if (!n) NODE_THROW(LogicalErrorException, "unresolved link");
    if (auto* i = dynamic_cast<IInteger*>(n)) return i->GetValue(verify, ignoreCache);
    if (auto* e = dynamic_cast<IEnumeration*>(n)) return e->GetIntValue(verify, ignoreCache);
    if (auto* b = dynamic_cast<IBoolean*>(n)) return b->GetValue(verify, ignoreCache) ? 1 : 0;
    if (auto* f = dynamic_cast<IFloat*>(n)) {
        double d = f->GetValue(verify, ignoreCache);
        // The bounds are -2^63, which fits, and 2^63, which does not. Written as a negated range
        // test, the condition also rejects NaN, for which both comparisons are false.
        if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18))
            NODE_THROW(OutOfRangeException, "value %g of '%s' does not fit an integer", d, link.name.c_str());
        // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
        return std::llround(d);
    }
    NODE_THROW(RuntimeException, "'%s' has no numeric value", link.name.c_str());
}

double NodeBase::ReadFloat(const Link& link, bool verify, bool ignoreCache) const {
    NodeBase* n = link.node;
    if (!n) NODE_THROW(LogicalErrorException, "unresolved link");
    if (auto* f = dynamic_cast<IFloat*>(n)) return f->GetValue(verify, ignoreCache);
    // Integers beyond 2^53 may lose their low digits in this conversion.
    return static_cast<double>(ReadInt(link, verify, ignoreCache));
}

// Tries the interfaces in the same order as ReadInt. A boolean node takes any nonzero value as
// true.
void NodeBase::WriteInt(const Link& link, int64_t value, bool verify) const {
    NodeBase* n = link.node;
    if (!n) NODE_THROW(LogicalErrorException, "unresolved link");
    if (auto* i = dynamic_cast<IInteger*>(n)) return i->SetValue(value, verify);
    if (auto* e = dynamic_cast<IEnumeration*>(n)) return e->SetIntValue(value, verify);
    if (auto* b = dynamic_cast<IBoolean*>(n)) return b->SetValue(value != 0, verify);
    if (auto* f = dynamic_cast<IFloat*>(n)) return f->SetValue(static_cast<double>(value), verify);
    NODE_THROW(RuntimeException, "'%s' has no numeric value to write", link.name.c_str());
}

// A node without IFloat gets the rounded value: 2.6 writes 3 to an integer, and 0.4 writes false
// to a boolean. The range test comes first because llround has no defined result for values that
// do not fit.
void NodeBase::WriteFloat(const Link& link, double value, bool verify) const {
    NodeBase* n = link.node;
    if (!n) NODE_THROW(LogicalErrorException, "unresolved link");
    if (auto* f = dynamic_cast<IFloat*>(n)) return f->SetValue(value, verify);
    if (!(value >= -9.2233720368547758e18 && value < 9.2233720368547758e18))
        NODE_THROW(OutOfRangeException, "value %g does not fit integer node '%s'", value, link.name.c_str());
    WriteInt(link, std::llround(value), verify);
}

// An unresolved link counts as NI, so callers can test access without checking the pointer first.
EAccessMode NodeBase::LinkAccess(const Link& link) const { return link.node ? link.node->GetAccessMode() : NI; }

void NodeBase::CheckReadable(bool) const {
    EAccessMode m = GetAccessMode();
    if (!IsReadable(m)) NODE_THROW(AccessException, "not readable (access mode %s)", AccessModeName(m));
}

void NodeBase::CheckWritable() const {
    EAccessMode m = GetAccessMode();
    if (!IsWritable(m)) NODE_THROW(AccessException, "not writable (access mode %s)", AccessModeName(m));
}

void NodeBase::Changed() { map_.Propagate(this); }

}  // namespace GenApi_3_3_TAVRIC::detail
