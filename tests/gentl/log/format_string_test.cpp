/*
 * Pins how GenTL::FormatString fills numbered placeholders, with one table of cases and two single
 * checks. Arguments are applied in index order, one pass each, on the text left by the passes
 * before. With arguments "{1}" and "z", the message "{0}" becomes "{1}" in pass 0 and "z" in pass
 * 1; an index brought back after its own pass stays as text.
 */
#include "gentl/log/format_string.h"

#include <gtest/gtest.h>

namespace {

struct FormatCase {
    const char* message;
    std::initializer_list<const char*> arguments;
    const char* expected;
};

TEST(FormatString, FillsNumberedPlaceholdersPassByPass) {
    const FormatCase cases[] = {
        {"A {0} B {0}", {"x"}, "A x B x"},  // every occurrence
        {"{1}{0}", {"a", "b"}, "ba"},
        {"value {0} of {1}", {"7"}, "value 7 of {1}"},  // no argument: kept
        {"{0}", {"{1}", "z"}, "z"},                     // later pass fills it
        {"{1}", {"z", "{0}"}, "{0}"},                   // earlier pass is over
        {"{0}", {"{0}"}, "{0}"},                        // ends, no loop
        {"{0}{0}{0}", {"{0}{0}"}, "{0}{0}{0}{0}{0}{0}"},
        {"no braces here", {"a", "b"}, "no braces here"},
        {"{10} {1}", {"a", "b"}, "{10} b"},       // {10} is not {1}
        {"{ 0} {00} {0", {"a"}, "{ 0} {00} {0"},  // not placeholders
        {"{0}", {""}, ""},
        {"", {"a"}, ""},
        {"ReadReg {0} with err {1}", {"0x0A00", "-1005"}, "ReadReg 0x0A00 with err -1005"},
        {"{0}", {}, "{0}"},
    };
    for (const auto& c : cases) EXPECT_EQ(GenTL::FormatString(c.message, c.arguments), c.expected) << c.message;
}

TEST(FormatString, WithoutArgumentsCopiesTheMessage) {
    EXPECT_EQ(GenTL::FormatString("keep {0} as is"), "keep {0} as is");
}

TEST(FormatString, ElevenArgumentsReachTheTwoDigitPlaceholder) {
    // Passes 0 and 1 must leave {10} alone; pass 10 turns it into "ten", giving "ten" + "1" + "0".
    EXPECT_EQ(GenTL::FormatString("{10}{1}{0}", {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "ten"}), "ten10");
}

}  // namespace
