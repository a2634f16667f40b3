// The GC_ERROR code table: every code's symbolic name and default text.
#include <gtest/gtest.h>

#include "gentl/api/gc_error.h"

namespace GenTL {
namespace {

// Holds the naming functions to a fixed table: each row gives a code and the exact strings
// ErrorCodeToName and ErrorCodeToText must return for it. One test walks the rows, so covering
// another code takes only a new row. The codes are plain numbers rather than the GC_ERR_
// constants, so a constant that changes value cannot move the expectation with it.
struct CodeCase {
    GC_ERROR code;
    const char* name;
    const char* text;
};

// The codes -1001 to -1022 run without a gap, and -10000 stands alone. The rows for -1000 and
// -1023 lie one step outside either end of that run, where a range check that is off by one would
// show.
constexpr CodeCase kCodes[] = {
    {0, "GenTL::GC_ERR_SUCCESS(0)", "Success treated as err"},
    {-1001, "GenTL::GC_ERR_ERROR(-1001)", "Generic error occurred"},
    {-1002, "GenTL::GC_ERR_NOT_INITIALIZED(-1002)", "Not Initialized"},
    {-1003, "GenTL::GC_ERR_NOT_IMPLEMENTED(-1003)", "Not Implemented"},
    {-1004, "GenTL::GC_ERR_RESOURCE_IN_USE(-1004)", "The Resource is in use"},
    {-1005, "GenTL::GC_ERR_ACCESS_DENIED(-1005)", "Access denied"},
    {-1006, "GenTL::GC_ERR_INVALID_HANDLE(-1006)", "Invalid Handle"},
    {-1007, "GenTL::GC_ERR_INVALID_ID(-1007)", "Invalid Id"},
    {-1008, "GenTL::GC_ERR_NO_DATA(-1008)", "No Data Available"},
    {-1009, "GenTL::GC_ERR_INVALID_PARAMETER(-1009)", "Invalid Parameter"},
    {-1010, "GenTL::GC_ERR_IO(-1010)", "I//O Error occurred"},
    {-1011, "GenTL::GC_ERR_TIMEOUT(-1011)", "Operation Timed Out"},
    {-1012, "GenTL::GC_ERR_ABORT(-1012)", "Operation Aborted"},
    {-1013, "GenTL::GC_ERR_INVALID_BUFFER(-1013)", "Invalid Buffer"},
    {-1014, "GenTL::GC_ERR_NOT_AVAILABLE(-1014)", "Not Available"},
    {-1015, "GenTL::GC_ERR_INVALID_ADDRESS(-1015)", "Address is invalid"},
    {-1016, "GenTL::GC_ERR_BUFFER_TOO_SMALL(-1016)", "Buffer is too small"},
    {-1017, "GenTL::GC_ERR_INVALID_INDEX(-1017)", "Invalid index"},
    {-1018, "GenTL::GC_ERR_PARSING_CHUNK_DATA(-1018)", "Error parsing chunk data"},
    {-1019, "GenTL::GC_ERR_INVALID_VALUE(-1019)", "Invalid value"},
    {-1020, "GenTL::GC_ERR_RESOURCE_EXHAUSTED(-1020)", "Resources have been exhausted"},
    {-1021, "GenTL::GC_ERR_OUT_OF_MEMORY(-1021)", "Out of memory"},
    {-1022, "GenTL::GC_ERR_BUSY(-1022)", "Busy"},
    {-10000, "GenTL::GC_ERR_CUSTOM_ID(-10000)", "Custom id err"},
    // Codes outside the table.
    {-1023, "::-::(-1023)", "Unknown error code"},
    {5, "::-::(5)", "Unknown error code"},
    {1, "::-::(1)", "Unknown error code"},
    {-1000, "::-::(-1000)", "Unknown error code"},
};

TEST(GcErrorCodes, NamesAndTextsFollowTheTable) {
    for (const auto& c : kCodes) {
        // All rows share the two checks below, so the trace adds the code to a failure message.
        SCOPED_TRACE(c.code);
        EXPECT_EQ(ErrorCodeToName(c.code), c.name);
        // EXPECT_STREQ compares characters; EXPECT_EQ on two char pointers would compare
        // addresses.
        EXPECT_STREQ(ErrorCodeToText(c.code), c.text);
    }
}

}  // namespace
}  // namespace GenTL
