#pragma once
#include <GenApi/IValue.h>

namespace GenApi_3_3_TAVRIC {

class ICommand : virtual public IValue {
public:
    virtual void Execute(bool Verify = true) = 0;
    virtual void operator()() { Execute(); }
    virtual bool IsDone(bool Verify = true) = 0;
};

}  // namespace GenApi_3_3_TAVRIC
