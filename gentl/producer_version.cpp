// Version of the GenTL producer library.
#include "gentl/api/gentl_export.h"
#include "tavric_version.h"

extern "C" TAVRIC_GENTL_API const char* TavricGentlVersion() { return TAVRIC_VERSION; }
