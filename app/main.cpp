// Halometer: the one Backend, its event loop, and its exit code.
#include "app/shell/backend.h"
#include "platform/large_memory.h"

int main(int argc, char** argv) {
    // Frames freed are given back at once, whichever thread freed them.
    tavric::platform::ReturnLargeHeapBlocksOnFree();
    Backend backend(argc, argv);
    return backend.exec();
}
