#pragma once
// Where the producer's own module file is: the file holding this code (dladdr on a
// function of the library, then realpath). When that fails the error is logged with
// errno and the path of the running program (/proc/self/exe) is used.

#include <string>

namespace GenTL {

// Full path of the module file that contains the producer's code.
std::string GetGenTLFilePath();

// The file name GCGetInfo answers: the base name from its first "GenTL_TAVRIC_" on
// ("libGenTL_TAVRIC_v140.so" -> "GenTL_TAVRIC_v140.so"), or the whole base name when
// it holds no "GenTL_TAVRIC_".
std::string GenTLFileNameOf(const std::string& path);

inline std::string GetGenTLFileName() { return GenTLFileNameOf(GetGenTLFilePath()); }

}  // namespace GenTL
