#pragma once
// The versioned inner namespaces of this GenICam layer and the short names that
// callers use. Every header of the layer includes this one first.

#include <GCBase/GCExport.h>

namespace GenICam_3_3_TAVRIC {}
namespace GenApi_3_3_TAVRIC {}

namespace GenICam = GenICam_3_3_TAVRIC;
namespace GenApi = GenApi_3_3_TAVRIC;
