#pragma once
#include <GenApi/IEnumEntry.h>

namespace GenApi_3_3_TAVRIC {

class GENAPI_API IEnumeration : virtual public IValue {
public:
    ~IEnumeration() override;
    // Symbolic names of the entries that are available now.
    virtual void GetSymbolics(StringList_t& symbolics) = 0;
    // Every entry in description order, unavailable ones included.
    virtual void GetEntries(NodeList_t& entries) = 0;
    virtual IEnumeration& operator=(const gcstring& symbolic) {
        FromString(symbolic);
        return *this;
    }
    virtual void SetIntValue(int64_t value, bool Verify = true) = 0;
    virtual gcstring operator*() { return ToString(); }
    virtual int64_t GetIntValue(bool Verify = false, bool IgnoreCache = false) = 0;
    virtual IEnumEntry* GetEntryByName(const gcstring& symbolic) = 0;
    virtual IEnumEntry* GetEntry(int64_t intValue) = 0;
    virtual IEnumEntry* GetCurrentEntry(bool Verify = false, bool IgnoreCache = false) = 0;
};

}  // namespace GenApi_3_3_TAVRIC
