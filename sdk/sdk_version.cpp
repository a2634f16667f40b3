// Version of the camera SDK library.
#include <Pellix/PellixExport.h>

extern "C" PELLIX_API const char* PellixVersion() { return "1.4.0"; }
