#pragma once
// Marks what GenTL_TAVRIC_v140 exports; everything else in the library is hidden.
#if defined(__GNUC__)
#define TAVRIC_GENTL_API __attribute__((visibility("default")))
#else
#define TAVRIC_GENTL_API
#endif
