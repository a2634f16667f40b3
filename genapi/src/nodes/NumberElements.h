#pragma once
// The elements an Integer and a Float node share: a value of its own (Value) or of
// another node (pValue), the limits (Min/pMin, Max/pMax, Inc/pInc), Unit and
// Representation. T is the node's number type.

#include "engine/NodeBase.h"
#include "nodes/Presentation.h"

#include <cstring>
#include <optional>
#include <string>

namespace GenApi_3_3_TAVRIC::detail {

template <class T>
struct NumberElements {
    T value{};
    Link pValue, pMin, pMax, pInc;
    std::optional<T> min, max, inc;
    std::string unit;
    ERepresentation representation = PureNumber;

    // Takes an element of those named above; false for any other. number() parses the
    // element's text as a T, link(l) takes it as a link into l, text() gives its text.
    template <class NumberFn, class LinkFn, class TextFn>
    bool Load(const char* element, NumberFn number, LinkFn link, TextFn text) {
        if (!std::strcmp(element, "Value"))
            value = number();
        else if (!std::strcmp(element, "pValue"))
            link(pValue);
        else if (!std::strcmp(element, "Min"))
            min = number();
        else if (!std::strcmp(element, "pMin"))
            link(pMin);
        else if (!std::strcmp(element, "Max"))
            max = number();
        else if (!std::strcmp(element, "pMax"))
            link(pMax);
        else if (!std::strcmp(element, "Inc"))
            inc = number();
        else if (!std::strcmp(element, "pInc"))
            link(pInc);
        else if (!std::strcmp(element, "Unit"))
            unit = text();
        else if (!std::strcmp(element, "Representation"))
            representation = ParseRepresentation(text());
        else
            return false;
        return true;
    }
};

}  // namespace GenApi_3_3_TAVRIC::detail
