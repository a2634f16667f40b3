#pragma once
// GenTL::KeptError: the calling thread's stored error as it was when the object was
// made, for a step whose failed attempts are no failure of the caller's (a fallback
// that then succeeds, a probe that is expected to fail): Restore() puts the error
// back, dropping whatever the step stored since; with none stored before, none is
// stored after.
//
// Threads: the thread that made it (the stored error is that thread's).

#include "gentl/api/error.h"

namespace GenTL {

class KeptError {
public:
    KeptError();
    void Restore();

private:
    Error kept_{Error::EmptyTag{}};
    bool had_;
};

}  // namespace GenTL
