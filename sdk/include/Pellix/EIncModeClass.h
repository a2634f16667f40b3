#pragma once
// Texts of GenApi's increment modes: "noIncrement" (0), "fixedIncrement" (1),
// "listIncrement" (2); any other code reads "unknownIncrement", never parsed.

#include <Pellix/PellixExport.h>

#include <GCBase/GCString.h>
#include <GenApi/Types.h>

namespace Pellix {

class PELLIX_API EIncModeClass {
public:
    // true and *value set when text is one of the names (exact case); false and
    // *value untouched otherwise, or when value is null.
    static bool FromString(const GenICam::gcstring& text, GenApi::EIncMode* value);
    static void ToString(GenICam::gcstring& text, GenApi::EIncMode value);
    static GenICam::gcstring ToString(GenApi::EIncMode value);

    EIncModeClass& operator=(const EIncModeClass&) { return *this; }
    EIncModeClass& operator=(EIncModeClass&&) noexcept { return *this; }

private:
    EIncModeClass() = default;
};

}  // namespace Pellix
