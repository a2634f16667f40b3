/*
 * Saves feature values as name and value pairs, writes them as text, reads them back and applies
 * them to a node map. The order of the entries carries meaning: StoreToBag steps through the
 * values of a feature's selectors and records each selector setting ahead of the values that hold
 * under it, and LoadFromBag replays the entries in that order. The stream operators keep the
 * order, one entry a line, and escape names and values so that any text survives the trip.
 */
#include <GenApi/Persistence.h>

#include <GenApi/Pointer.h>

#include <algorithm>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>

namespace GenApi_3_3_TAVRIC {

// This layer's own identifier; a persistence text is recognised by its first line.
const char* const CFeatureBag::PersistenceIdentifier = "{6C0E2B7A-41D9-4F35-B8E2-9A17D3C05F64}";

namespace {

// A selector running from 0 to 1000 in steps of 1 is tried for 0 to 255 only.
constexpr int kMaxSelectorValues = 256;  // values tried per integer selector
// Bounds the product of all selectors' values for one feature: three selectors of 100 values would
// otherwise give 1000000 reads.
constexpr size_t kMaxSelectorCombinations = 4096;

struct Storer {
    CFeatureBag& bag;
    std::vector<std::pair<gcstring, gcstring>>& entries;
    int maxEntries;

    // A negative maxEntries means no limit; 0 makes the bag full from the start. Selector settings
    // count as entries too.
    bool Full() const { return maxEntries >= 0 && static_cast<int64_t>(entries.size()) >= maxEntries; }

    void Add(const gcstring& name, const gcstring& value) {
        if (!Full()) entries.emplace_back(name, value);
    }

    // The values a selector can take: available entries, or its integer range.
    static std::vector<gcstring> SelectorValues(IValue* selector) {
        std::vector<gcstring> values;
        if (CEnumerationPtr e = selector) {
            StringList_t symbolics;
            e->GetSymbolics(symbolics);
            values.assign(symbolics.begin(), symbolics.end());
        } else if (CIntegerPtr i = selector) {
            // An increment below 1 is raised to 1, since the loop would not advance otherwise.
            int64_t lo = i->GetMin(), hi = i->GetMax(), inc = std::max<int64_t>(i->GetInc(), 1);
            for (int64_t v = lo, n = 0; v <= hi && n < kMaxSelectorValues; ++n) {
                values.push_back(gcstring(std::to_string(v)));
                // Ends the range before a step would pass hi: 0 to 10 by 4 gives 0, 4 and 8.
                if (hi - v < inc) break;
                v += inc;
            }
        }
        return values;
    }

    void StoreValue(IValue* feature) {
        try {
            Add(feature->GetNode()->GetName(), feature->ToString());
        } catch (const GenICam::GenericException&) {
            // A feature that cannot be read for this selector value is left out.
        }
    }

    // Stores the feature for every combination of its writable selectors.
    void StoreSelected(IValue* feature, const std::vector<IValue*>& selectors, size_t level, size_t& combinations) {
        // All selectors are set at this depth, so the feature can be read. A combination counts
        // even if the read fails.
        if (level == selectors.size()) {
            if (++combinations <= kMaxSelectorCombinations) StoreValue(feature);
            return;
        }
        IValue* selector = selectors[level];
        // Remembered because the loop below changes the selector in the live node map.
        gcstring original = selector->ToString();
        for (const gcstring& v : SelectorValues(selector)) {
            if (Full() || combinations >= kMaxSelectorCombinations) break;
            try {
                // Selector values that are refused make no entry.
                selector->FromString(v, false);
            } catch (const GenICam::GenericException&) {
                continue;
            }
            // Recorded before the feature's value, so that loading sets the selector first. A
            // feature Gain selected by Sel gives Sel=A, Gain=1, Sel=B, Gain=2 and at last Sel=A if
            // that was the original.
            Add(selector->GetNode()->GetName(), v);
            StoreSelected(feature, selectors, level + 1, combinations);
        }
        // Puts the selector back, and the entry after it makes loading end on the same setting,
        // unless the bag is full.
        selector->FromString(original, false);
        Add(selector->GetNode()->GetName(), original);
    }
};

// Names and values are written escaped, so that a text holding a line break or
// a TAB cannot end its entry early or make up another one: "\\" for a
// backslash, "\t", "\n" and "\r" for TAB, line feed and carriage return. This
// comment line, written after the identifier, marks texts that are escaped;
// texts without it (written before escaping) are read raw, as they were
// written, so a backslash in them stays a backslash.
const char* const kEscapedMarker = "# Escaped: \\\\ backslash, \\t TAB, \\n line feed, \\r carriage return";

// Doubling the backslash keeps the text reversible: a backslash followed by the letter t in a
// value is written as two backslashes and t, and so is not mistaken for a TAB.
std::string Escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The inverse of Escape. A backslash before any other character, or at the
// end, is no escape this layer writes and is kept as it stands.
std::string Unescape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        switch (text[i + 1]) {
            case '\\':
                out += '\\';
                break;
            case 't':
                out += '\t';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            default:
                // Adds the backslash alone and skips the extra ++i, so the next round takes the
                // following character as an ordinary one.
                out += c;
                continue;
        }
        ++i;
    }
    return out;
}

// A value is worth storing only if it can be read now and written back later, so both accesses are
// required.
bool Persistable(INode* node) {
    if (!node || !node->IsStreamable()) return false;
    EInterfaceType t = node->GetPrincipalInterfaceType();
    if (t == intfICommand || t == intfIEnumEntry || t == intfICategory || t == intfIPort || t == intfIBase)
        return false;
    EAccessMode m = node->GetAccessMode();
    return IsReadable(m) && IsWritable(m);
}

}  // namespace

CFeatureBag::CFeatureBag(const gcstring& bagName) : bagName_(bagName) {}

int64_t CFeatureBag::StoreToBag(INodeMap* nodeMap, int maxEntries, gcstring_vector* filter) {
    if (!nodeMap) GCTHROW(InvalidArgumentException, "StoreToBag: node map is null");
    // Each call starts afresh, whereas Store appends to what the bag holds.
    entries_.clear();
    Storer storer{*this, entries_, maxEntries < 0 ? -1 : maxEntries};
    NodeList_t nodes;
    nodeMap->GetNodes(nodes);
    for (INode* node : nodes) {
        if (storer.Full()) break;
        // A null filter admits every node; an empty one admits none.
        if (filter && std::find(filter->begin(), filter->end(), node->GetName()) == filter->end()) continue;
        if (!Persistable(node)) continue;
        auto* value = dynamic_cast<IValue*>(node);
        if (!value) continue;
        FeatureList_t selecting;
        node->GetSelectingFeatures(selecting);
        std::vector<IValue*> selectors;
        // A selector must be readable to remember its setting and writable to be stepped; others
        // stay as they are.
        for (IValue* s : selecting)
            if (IsWritable(s->GetNode()) && IsReadable(s->GetNode())) selectors.push_back(s);
        if (selectors.empty()) {
            storer.StoreValue(value);
        } else {
            size_t combinations = 0;
            storer.StoreSelected(value, selectors, 0, combinations);
        }
    }
    return static_cast<int64_t>(entries_.size());
}

bool CFeatureBag::LoadFromBag(INodeMap* nodeMap, bool validate, gcstring_vector* errorList) {
    if (!nodeMap) GCTHROW(InvalidArgumentException, "LoadFromBag: node map is null");
    bool ok = true;
    auto fail = [&](const gcstring& text) {
        ok = false;
        if (errorList) errorList->push_back(text);
    };
    // Goes on after a failure, so one bad entry does not stop the rest, and entries applied
    // earlier are not rolled back.
    for (const auto& [name, value] : entries_) {
        CValuePtr feature = nodeMap->GetNode(name);
        if (!feature.IsValid()) {
            fail("Node '" + name + "' not found");
            continue;
        }
        // Checked right before the write, as an earlier entry may have changed the access mode.
        if (!IsWritable(feature->GetNode())) {
            fail("Node '" + name + "' is not writable");
            continue;
        }
        try {
            feature->FromString(value, validate);
        } catch (const GenICam::GenericException& e) {
            fail(gcstring(e.GetDescription()));
        }
    }
    return ok;
}

// Takes the current value without touching selectors. Unlike in StoreToBag, a failed read reaches
// the caller.
bool CFeatureBag::Store(IValue* feature) {
    if (!feature) return false;
    entries_.emplace_back(feature->GetNode()->GetName(), feature->ToString());
    return true;
}

std::ostream& operator<<(std::ostream& os, const CFeatureBag& bag) {
    os << CFeatureBag::PersistenceIdentifier << '\n';
    os << "# GenApi persistence text: one feature a line, name and value separated by a TAB\n";
    os << kEscapedMarker << '\n';
    // The bag's name goes out as a comment line, which reading skips, so it is not restored.
    if (!bag.bagName_.empty()) os << "# " << Escape(bag.bagName_.str()) << '\n';
    for (const auto& [name, value] : bag.entries_) os << Escape(name.str()) << '\t' << Escape(value.str()) << '\n';
    return os;
}

std::istream& operator>>(std::istream& is, CFeatureBag& bag) {
    // Cleared before the header is checked, so a rejected stream leaves the bag empty.
    bag.entries_.clear();
    std::string line;
    if (!std::getline(is, line)) GCTHROW(RuntimeException, "The stream is eof");
    // Accepts texts with CR LF line ends; a carriage return inside an escaped value is not
    // affected.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only the start of the line has to match; anything after the identifier is ignored.
    if (line.compare(0, std::strlen(CFeatureBag::PersistenceIdentifier), CFeatureBag::PersistenceIdentifier) != 0)
        GCTHROW(RuntimeException, "The stream is no GenApi persistence text: its first line lacks the identifier %s",
                CFeatureBag::PersistenceIdentifier);
    bool escaped = false;
    while (std::getline(is, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Tested before comments are skipped, because the marker is itself a comment line. It
        // affects the entries that follow it.
        if (line == kEscapedMarker) escaped = true;
        if (line.empty() || line[0] == '#') continue;
        // The first TAB separates name from value; further ones in an unescaped text belong to the
        // value.
        size_t tab = line.find('\t');
        if (tab == std::string::npos || tab == 0) continue;  // not an entry
        std::string name = line.substr(0, tab), value = line.substr(tab + 1);
        // Unescaping has to follow the split, or a TAB restored in the name would be taken for the
        // separator.
        if (escaped) {
            name = Unescape(name);
            value = Unescape(value);
        }
        bag.entries_.emplace_back(gcstring(std::move(name)), gcstring(std::move(value)));
    }
    return is;
}

}  // namespace GenApi_3_3_TAVRIC
