// Halometer: the one Backend, its event loop, and its exit code.
#include "app/shell/backend.h"

int main(int argc, char** argv) {
    Backend backend(argc, argv);
    return backend.exec();
}
