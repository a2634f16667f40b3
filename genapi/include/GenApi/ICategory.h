#pragma once
#include <GenApi/IBase.h>

namespace GenApi_3_3_TAVRIC {

// A category groups features; it has no value of its own.
class GENAPI_API ICategory : virtual public IBase {
public:
    ~ICategory() override;
    // The features and sub-categories listed by the category, in description order.
    virtual void GetFeatures(NodeList_t& features) const = 0;
};

}  // namespace GenApi_3_3_TAVRIC
