#pragma once
// The texts of the presentation elements every numeric node reads: Representation
// and DisplayNotation. A text the standard does not name gives
// _UndefinedRepresentation, and fnAutomatic.

#include <GenApi/IFloat.h>
#include <GenApi/IInteger.h>

#include <string>

namespace GenApi_3_3_TAVRIC::detail {

ERepresentation ParseRepresentation(const std::string& text);
EDisplayNotation ParseDisplayNotation(const std::string& text);

}  // namespace GenApi_3_3_TAVRIC::detail
