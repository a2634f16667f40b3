#pragma once
// Texts of GenApi's node interface types: "intfIValue" (0) ... "intfIPort" (11);
// any other code reads "intfIUnknown", which is never parsed.

#include <Pellix/PellixExport.h>

#include <GCBase/GCString.h>
#include <GenApi/Types.h>

namespace Pellix {

class PELLIX_API EInterfaceTypeClass {
public:
    // true and *value set when text is one of the names (exact case); false and
    // *value untouched otherwise, or when value is null.
    static bool FromString(const GenICam::gcstring& text, GenApi::EInterfaceType* value);
    static void ToString(GenICam::gcstring& text, GenApi::EInterfaceType value);
    static GenICam::gcstring ToString(GenApi::EInterfaceType value);

    EInterfaceTypeClass& operator=(const EInterfaceTypeClass&) { return *this; }
    EInterfaceTypeClass& operator=(EInterfaceTypeClass&&) noexcept { return *this; }

private:
    EInterfaceTypeClass() = default;
};

}  // namespace Pellix
