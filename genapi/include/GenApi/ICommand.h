/*
 * Interface for a node that is executed; calling the object runs Execute with Verify true.
 */
#pragma once
#include <GenApi/IValue.h>

namespace GenApi_3_3_TAVRIC {

class GENAPI_API ICommand : virtual public IValue {
public:
    ~ICommand() override;
    virtual void Execute(bool Verify = true) = 0;
    virtual void operator()() { Execute(); }
    virtual bool IsDone(bool Verify = true) = 0;
};

}  // namespace GenApi_3_3_TAVRIC
