// Version of the camera SDK library.
#include <Pellix/PellixExport.h>

#include "tavric_version.h"

extern "C" PELLIX_API const char* PellixVersion() { return TAVRIC_VERSION; }
