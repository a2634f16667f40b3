#pragma once
// Statuses of the image primitives, the one-time start-up of the library, and the
// image-size checks every operation shares.
//
// Every operation works on whole, tightly packed images (a line is `width` pixels,
// lines follow each other without padding) and returns a Status: 0 for success, a
// negative value for an error (nothing written), a positive value for a warning
// (the result is written). No operation throws, locks or keeps state between calls.
//
// Threads: every operation may run on any thread; Init() may run concurrently with
// itself.

namespace imageprim {

using Status = int;

inline constexpr Status kOk = 0;
inline constexpr Status kErrNullPointer = -8;  // a source or destination pointer is null
inline constexpr Status kErrBadArgument = -5;  // an argument outside its values (a Bayer grid code)
inline constexpr Status kErrSize = -6;         // width or height below what the operation takes
inline constexpr Status kErrChannel = -53;     // a channel count or channel order it cannot serve
inline constexpr Status kErrNoMemory = -9;     // its working memory could not be allocated
inline constexpr Status kErrInit = -100;       // the library could not start (Init only)

// Starts the library; call it once per process before the first operation (the
// operations themselves work without it). Returns kOk, or kErrInit while the test
// hook below is set.
Status Init();

// Test hook: while set, Init() fails with kErrInit (so the callers' handling of a
// failed start can be exercised).
void SetInitFailureForTesting(bool fail);

}  // namespace imageprim
