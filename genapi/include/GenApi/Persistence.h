#pragma once
// CFeatureBag: an ordered list of (feature name, value text) entries, filled from
// a node map and written back to one, with a text form for files:
//   line 1: the bag's persistence identifier
//   lines beginning with "#": comments
//   one line per entry: name TAB value
// Names and values are escaped ("\\" backslash, "\t" TAB, "\n" line feed, "\r"
// carriage return), which a comment line after the identifier announces; a
// text without that line is read raw, as texts were written before.

#include <GenApi/INodeMap.h>

#include <iosfwd>
#include <utility>
#include <vector>

namespace GenApi_3_3_TAVRIC {

class IValue;
class CFeatureBag;

// The text form of a bag (declared here so that the library exports them).
GENAPI_API std::ostream& operator<<(std::ostream& os, const CFeatureBag& bag);
GENAPI_API std::istream& operator>>(std::istream& is, CFeatureBag& bag);

class GENAPI_API CFeatureBag {
public:
    // The fixed first line of every persistence text of this layer.
    static const char* const PersistenceIdentifier;

    explicit CFeatureBag(const gcstring& bagName = "");

    // Replaces the entries with every streamable, readable and writable feature
    // of the map, going through the values of their selectors; at most
    // maxEntries entries when maxEntries >= 0; only the named features when
    // filter is given. Returns the number of entries stored.
    int64_t StoreToBag(INodeMap* nodeMap, int maxEntries = -1, gcstring_vector* filter = nullptr);
    // Writes the entries into the map in order. Failures go to errorList (one
    // text each) and make the result false.
    bool LoadFromBag(INodeMap* nodeMap, bool validate = true, gcstring_vector* errorList = nullptr);
    // Records one feature with its current value text; false when it has none.
    bool Store(IValue* feature);
    void Clear() { entries_.clear(); }
    const gcstring& GetBagName() const { return bagName_; }
    const std::vector<std::pair<gcstring, gcstring>>& Entries() const { return entries_; }

    friend std::ostream& operator<<(std::ostream& os, const CFeatureBag& bag);
    // Empties the bag, then reads every entry. Throws RuntimeException "The stream
    // is eof" for an empty stream and RuntimeException when the first line lacks
    // the identifier.
    friend std::istream& operator>>(std::istream& is, CFeatureBag& bag);

private:
    gcstring bagName_;
    std::vector<std::pair<gcstring, gcstring>> entries_;
};

}  // namespace GenApi_3_3_TAVRIC
