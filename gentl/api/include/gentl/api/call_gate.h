#pragma once
// GenTL::CallGate: the calls inside one closable thing (the library, or one module)
// and whether it is being closed. A close first shuts the gate: from then on no call
// enters (each is refused), and the close waits until the calls already inside have
// left before it frees anything. The gate has no lock of its own: its owner's lock
// guards every use, and the owner's condition variable carries the wake-up that
// Leave asks for.

#include <cstdint>

namespace GenTL {

class CallGate {
public:
    // False once the gate is shut; otherwise the call counts as inside.
    bool TryEnter() {
        if (closing_) return false;
        ++inside_;
        return true;
    }
    // True when a close waits for the calls inside and this was the last one.
    bool Leave() {
        if (inside_ > 0) --inside_;
        return closing_ && inside_ == 0;
    }
    // False when the gate was shut already (another close has it).
    bool Shut() {
        if (closing_) return false;
        closing_ = true;
        return true;
    }
    // Opens a shut gate again (a module that stays after its handle's close).
    void Open() { closing_ = false; }
    bool IsShut() const { return closing_; }
    bool Empty() const { return inside_ == 0; }

private:
    uint64_t inside_ = 0;
    bool closing_ = false;
};

}  // namespace GenTL
