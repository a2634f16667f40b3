#pragma once
// Marks what Pellix_v140 exports; everything else in the library is hidden.
#if defined(__GNUC__)
#define PELLIX_API __attribute__((visibility("default")))
#else
#define PELLIX_API
#endif
