#pragma once
// Marks what tavriclog_v140 exports; everything else in the library is hidden.
#if defined(__GNUC__)
#define TAVRICLOG_API __attribute__((visibility("default")))
#else
#define TAVRICLOG_API
#endif
