/*
 * Converts node interface types to and from their names through one table, in which the position
 * of a name is its enum value.
 */
#include <Pellix/EInterfaceTypeClass.h>

#include <iterator>

namespace Pellix {
namespace {

// The order must follow GenApi::EInterfaceType: index 2, for instance, is read and written as
// "intfIInteger".
constexpr const char* kNames[] = {"intfIValue",    "intfIBase",        "intfIInteger",   "intfIBoolean",
                                  "intfICommand",  "intfIFloat",       "intfIString",    "intfIRegister",
                                  "intfICategory", "intfIEnumeration", "intfIEnumEntry", "intfIPort"};

}  // namespace

// The comparison is exact; on failure *value keeps what it held.
bool EInterfaceTypeClass::FromString(const GenICam::gcstring& text, GenApi::EInterfaceType* value) {
    if (!value) return false;
    for (size_t i = 0; i < std::size(kNames); ++i) {
        if (text == kNames[i]) {
            *value = static_cast<GenApi::EInterfaceType>(i);
            return true;
        }
    }
    return false;
}

void EInterfaceTypeClass::ToString(GenICam::gcstring& text, GenApi::EInterfaceType value) {
    const auto i = static_cast<int>(value);
    // The lower bound matters as well, since the signed cast can give a negative index.
    text = i >= 0 && i < static_cast<int>(std::size(kNames)) ? kNames[i] : "intfIUnknown";
}

GenICam::gcstring EInterfaceTypeClass::ToString(GenApi::EInterfaceType value) {
    GenICam::gcstring text;
    ToString(text, value);
    return text;
}

}  // namespace Pellix
