/*
 * Maps presentation texts to enum values by exact, case-sensitive comparison, so "linear" gives
 * _UndefinedRepresentation.
 */
#include "nodes/Presentation.h"

namespace GenApi_3_3_TAVRIC::detail {

ERepresentation ParseRepresentation(const std::string& t) {
    if (t == "Linear") return Linear;
    if (t == "Logarithmic") return Logarithmic;
    if (t == "Boolean") return Boolean;
    if (t == "PureNumber") return PureNumber;
    if (t == "HexNumber") return HexNumber;
    if (t == "IPV4Address") return IPV4Address;
    if (t == "MACAddress") return MACAddress;
    return _UndefinedRepresentation;
}

// "Automatic" has no test of its own: it reaches fnAutomatic through the same fallback as an empty
// or unknown text.
EDisplayNotation ParseDisplayNotation(const std::string& t) {
    if (t == "Fixed") return fnFixed;
    if (t == "Scientific") return fnScientific;
    return fnAutomatic;
}

}  // namespace GenApi_3_3_TAVRIC::detail
