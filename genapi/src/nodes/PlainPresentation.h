#pragma once
// The presentation part shared by value nodes that take their limits from their
// own definition and have no increment grid of their own: IntReg, MaskedIntReg,
// IntSwissKnife and IntConverter (step 1), FloatReg, SwissKnife and Converter
// (no increment). Each keeps Unit and Representation (and, for floats,
// DisplayNotation and DisplayPrecision) from its description; limits cannot be
// imposed on them.

#include <GenApi/IFloat.h>
#include <GenApi/IInteger.h>

#include <cstring>
#include <string>

#include "nodes/Presentation.h"

namespace GenApi_3_3_TAVRIC::detail {

class PlainIntegerPresentation : public IInteger {
public:
    EIncMode GetIncMode() override { return fixedIncrement; }
    int64_t GetInc() override { return 1; }
    int64_autovector_t GetListOfValidValues(bool) override { return {}; }
    ERepresentation GetRepresentation() override { return representation_; }
    gcstring GetUnit() override { return unit_; }
    void ImposeMin(int64_t) override {}
    void ImposeMax(int64_t) override {}

protected:
    // Takes a presentation element (text() gives its trimmed text); false for any other.
    template <class TextFn>
    bool LoadPresentation(const char* element, TextFn text) {
        if (!std::strcmp(element, "Unit"))
            unit_ = text();
        else if (!std::strcmp(element, "Representation"))
            representation_ = ParseRepresentation(text());
        else
            return false;
        return true;
    }

private:
    std::string unit_;
    ERepresentation representation_ = PureNumber;
};

class PlainFloatPresentation : public IFloat {
public:
    bool HasInc() override { return false; }
    EIncMode GetIncMode() override { return noIncrement; }
    double_autovector_t GetListOfValidValues(bool) override { return {}; }
    ERepresentation GetRepresentation() override { return representation_; }
    gcstring GetUnit() const override { return unit_; }
    EDisplayNotation GetDisplayNotation() const override { return notation_; }
    int64_t GetDisplayPrecision() const override { return precision_; }
    void ImposeMin(double) override {}
    void ImposeMax(double) override {}

protected:
    // As for integers; integer() parses the element's text as an integer.
    template <class TextFn, class IntFn>
    bool LoadPresentation(const char* element, TextFn text, IntFn integer) {
        if (!std::strcmp(element, "Unit"))
            unit_ = text();
        else if (!std::strcmp(element, "Representation"))
            representation_ = ParseRepresentation(text());
        else if (!std::strcmp(element, "DisplayNotation"))
            notation_ = ParseDisplayNotation(text());
        else if (!std::strcmp(element, "DisplayPrecision"))
            precision_ = integer();
        else
            return false;
        return true;
    }

private:
    std::string unit_;
    ERepresentation representation_ = PureNumber;
    EDisplayNotation notation_ = fnAutomatic;
    int64_t precision_ = 6;
};

}  // namespace GenApi_3_3_TAVRIC::detail
