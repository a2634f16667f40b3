#include "driver/filter/driver_globals.h"

namespace lwf {

DriverGlobals& Globals() {
    static DriverGlobals* g = new DriverGlobals;  // lives for the whole process, as a driver image's data
    return *g;
}

}  // namespace lwf
