/*
 * Converts increment modes to and from their names through one table, in which the position of a
 * name is its enum value.
 */
#include <Pellix/EIncModeClass.h>

#include <iterator>

namespace Pellix {
namespace {

// The order must follow GenApi::EIncMode, as both directions cast between index and enum.
constexpr const char* kNames[] = {"noIncrement", "fixedIncrement", "listIncrement"};

}  // namespace

bool EIncModeClass::FromString(const GenICam::gcstring& text, GenApi::EIncMode* value) {
    if (!value) return false;
    for (size_t i = 0; i < std::size(kNames); ++i) {
        if (text == kNames[i]) {
            *value = static_cast<GenApi::EIncMode>(i);
            return true;
        }
    }
    return false;
}

void EIncModeClass::ToString(GenICam::gcstring& text, GenApi::EIncMode value) {
    const auto i = static_cast<int>(value);
    // A value outside the table gives a name that FromString rejects.
    text = i >= 0 && i < static_cast<int>(std::size(kNames)) ? kNames[i] : "unknownIncrement";
}

GenICam::gcstring EIncModeClass::ToString(GenApi::EIncMode value) {
    GenICam::gcstring text;
    ToString(text, value);
    return text;
}

}  // namespace Pellix
