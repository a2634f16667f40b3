// Version of the GenTL producer library.
#include "gentl/api/gentl_export.h"

extern "C" TAVRIC_GENTL_API const char* TavricGentlVersion() { return "1.4.0"; }
