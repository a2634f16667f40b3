// The SwissKnife formula language: precedence, associativity, functions,
// ternary, bit operators, enumeration entries, in integer and float
// arithmetic; syntax errors at load and division by zero at evaluation.

#include "MemoryPort.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace GenApi;
using tavric::testing::NodeMapHolder;

namespace {

// Formulas are tested by wrapping them in a small camera description, loading that into a node map
// and reading the resulting node. Knife builds one formula element, and Description puts it after
// these shared variables. The names here must match the links in Knife, and the expected results
// rest on X = 10, Y = -3, F = 2.5 and Sel standing at B. Syntax errors are expected when the map
// is built, and arithmetic errors only when a value is read.
const char* const kVariables = R"(
  <Integer Name="X"><Value>10</Value></Integer>
  <Integer Name="Y"><Value>-3</Value></Integer>
  <Integer Name="Zero"><Value>0</Value></Integer>
  <Float Name="F"><Value>2.5</Value></Float>
  <Enumeration Name="Sel"><EnumEntry Name="A"><Value>1</Value></EnumEntry>
    <EnumEntry Name="B"><Value>2</Value></EnumEntry><Value>2</Value></Enumeration>
)";

// Binds the same variables and the constant to every formula, whether it uses them or not, so a
// table row needs only the formula text.
std::string Knife(const std::string& element, const std::string& name, const std::string& formula) {
    std::string escaped;
    for (char c : formula) {
        // The formula becomes XML text, so a bare && or < would break the description before the
        // formula parser saw it. Going character by character keeps the inserted ampersands from
        // being escaped again.
        if (c == '&')
            escaped += "&amp;";
        else if (c == '<')
            escaped += "&lt;";
        else if (c == '>')
            escaped += "&gt;";
        else
            escaped += c;
    }
    return "<" + element + " Name=\"" + name +
           "\">"
           "<pVariable Name=\"X\">X</pVariable><pVariable Name=\"Y\">Y</pVariable>"
           "<pVariable Name=\"ZERO\">Zero</pVariable><pVariable Name=\"F\">F</pVariable>"
           "<pVariable Name=\"SEL\">Sel</pVariable><Constant Name=\"K\">4</Constant>"
           "<Formula>" +
           escaped + "</Formula></" + element + ">";
}

std::string Description(const std::string& body) {
    return std::string("<?xml version=\"1.0\"?><RegisterDescription ModelName=\"M\" VendorName=\"V\">") + kVariables +
           body + "</RegisterDescription>";
}

struct IntCase {
    const char* formula;
    int64_t expected;
};

// Most rows give a different result if the operators bind in another order. In 1 | 2 ^ 3 & 4, the
// & gives 0, then ^ gives 2, then | gives 3. Shifting by 64 is undefined for a 64-bit integer in
// C++, so the evaluator has to handle it itself to return 0.
const IntCase kIntCases[] = {
    {"1 + 2 * 3", 7},    // * before +
    {"(1 + 2) * 3", 9},  // brackets
    {"X - Y * 2", 16},
    {"10 - 4 - 3", 3},     // left-associative
    {"2 ** 3 ** 2", 512},  // ** right-associative
    {"-2 ** 2", -4},       // ** before unary minus
    {"2 * 3 ** 2", 18},    // ** before *
    {"7 / 2", 3},          // integer division truncates
    {"-7 / 2", -3},
    {"7 % 3", 1},
    {"1 << 4 | 1", 17},  // shift before |
    {"0xF0 & 0x3C", 0x30},
    {"0xF0 ^ 0xFF", 0x0F},
    {"~0", -1},
    {"256 >> 4", 16},
    {"1 | 2 ^ 3 & 4", 3},  // & before ^ before |
    {"1 + 2 = 3", 1},      // + before =
    {"3 <> 3", 0},
    {"2 < 3 = 1", 1},  // < before =
    {"X > 5 ? 100 : 200", 100},
    {"X < 5 ? 100 : Y < 0 ? 1 : 2", 1},  // nested ternary, right-associative
    {"X = 10 && Y <> 3", 1},
    {"X >= 11 || Y <= -3", 1},
    {"1 || 0 && 0", 1},       // && before ||
    {"0 && (1 / ZERO)", 0},   // && does not evaluate its right side
    {"1 ? 5 : 1 / ZERO", 5},  // ?: evaluates one branch only
    {"SEL = SEL.B", 1},       // enumeration entry by name
    {"SEL.A + SEL.B", 3},
    {"ABS(Y) + SGN(Y)", 2},
    {"NEG(X) + K", -6},  // constants
    {"(X + Y) * 2 - ZERO", 14},
    {"X*Y", -30},
    {"0x7FFFFFFFFFFFFFFF + 1", INT64_MIN},  // wraps, no undefined behaviour
    {"1 << 64", 0},
};

// Here division keeps its fraction, so X / 4 is 2.5. LN is the natural logarithm and LG the
// decimal one, and ROUND takes an optional number of decimals: 4 + 2.57 is 6.57.
const struct FloatCase {
    const char* formula;
    double expected;
} kFloatCases[] = {
    {"F * 2", 5.0},
    {"X / 4", 2.5},  // float division
    {"SQRT(16) + ROUND(2.567, 2)", 6.57},
    {"ROUND(2.5)", 3},
    {"PI", M_PI},
    {"ATAN(1) * 4", M_PI},
    {"TRUNC(-2.7)", -2},
    {"FLOOR(-2.5)", -3},
    {"CEIL(2.1)", 3},
    {"COS(0) + SIN(0) + TAN(0)", 1},
    {"EXP(0) + LN(E)", 2},
    {"LG(1000)", 3},
    {"ASIN(1) + ACOS(1)", M_PI / 2},
    {"2 ** -1", 0.5},
    {"1.5e1 + .5", 15.5},
    {"F > 2 ? F : 0", 2.5},
    {"NEG(F)", -2.5},
    {"6 % 4", 2},
    {"5 & 3", 1},  // bit operators on the integer part
    {"ABS(-F)", 2.5},
};

TEST(SwissKnife, IntegerFormulasEvaluateAsTheLanguageDefines) {
    std::string body;
    // All rows go into one map, where the index in the node name leads back to the row. One
    // formula that fails to load therefore stops the whole table.
    for (size_t i = 0; i < std::size(kIntCases); ++i)
        body += Knife("IntSwissKnife", "K" + std::to_string(i), kIntCases[i].formula);
    NodeMapHolder map(Description(body));
    for (size_t i = 0; i < std::size(kIntCases); ++i) {
        CIntegerPtr k = map->GetNode(("K" + std::to_string(i)).c_str());
        ASSERT_TRUE(k.IsValid());
        EXPECT_EQ(k->GetValue(), kIntCases[i].expected) << kIntCases[i].formula;
    }
}

TEST(SwissKnife, FloatFormulasEvaluateAsTheLanguageDefines) {
    std::string body;
    for (size_t i = 0; i < std::size(kFloatCases); ++i)
        body += Knife("SwissKnife", "K" + std::to_string(i), kFloatCases[i].formula);
    NodeMapHolder map(Description(body));
    for (size_t i = 0; i < std::size(kFloatCases); ++i) {
        CFloatPtr k = map->GetNode(("K" + std::to_string(i)).c_str());
        ASSERT_TRUE(k.IsValid());
        // The tolerance allows for rounding in functions such as ATAN and LN, and in decimal
        // results such as 6.57.
        EXPECT_NEAR(k->GetValue(), kFloatCases[i].expected, 1e-12) << kFloatCases[i].formula;
    }
}

TEST(SwissKnife, FormulasFollowTheirVariables) {
    NodeMapHolder map(Description(Knife("IntSwissKnife", "Sum", "X + Y")));
    CIntegerPtr sum = map->GetNode("Sum");
    EXPECT_EQ(sum->GetValue(), 7);
    // The first read gave 10 - 3 = 7. Changing X must discard that result, so the next read gives
    // 100 - 3 = 97.
    CIntegerPtr(map->GetNode("X"))->SetValue(100);
    EXPECT_EQ(sum->GetValue(), 97);
}

TEST(SwissKnife, DivisionByZeroThrowsNamingTheNode) {
    for (const char* element : {"IntSwissKnife", "SwissKnife"}) {
        for (const char* formula : {"X / ZERO", "X % ZERO", "ZERO ** -1"}) {
            // Built outside the try block because these formulas are well formed; the error
            // belongs to the evaluation below.
            NodeMapHolder map(Description(Knife(element, "Divides", formula)));
            CValuePtr v = map->GetNode("Divides");
            try {
                // Reading as text works for both the integer and the float element. The float one
                // needs an explicit check, since ordinary floating-point division by zero gives
                // infinity and no exception.
                v->ToString();
                ADD_FAILURE() << element << " " << formula << ": no exception";
            } catch (const GenICam::RuntimeException& e) {
                EXPECT_NE(std::string(e.what()).find("Divides"), std::string::npos) << e.what();
                EXPECT_NE(std::string(e.what()).find("division by zero"), std::string::npos) << e.what();
            }
        }
    }
}

TEST(SwissKnife, MalformedFormulasAreRejectedAtLoadNamingTheNode) {
    for (const char* formula : {"1 +", "(1", "1 )", "FOO(1)", "UNKNOWN + 1", "1 ? 2", "ABS(1, 2)", "0x", "1 $ 2", ""}) {
        try {
            // Building the map is the step that must throw; no value is ever read. The message has
            // to name the node so that the bad formula can be found in a large description.
            NodeMapHolder map(Description(Knife("IntSwissKnife", "Broken", formula)));
            ADD_FAILURE() << "'" << formula << "' was accepted";
        } catch (const GenICam::RuntimeException& e) {
            EXPECT_NE(std::string(e.what()).find("Broken"), std::string::npos) << e.what();
        }
    }
}

TEST(SwissKnife, DeepNestingIsRejectedNotOverflowingTheStack) {
    // The brackets balance, so depth is the only reason to refuse this formula. A parser that
    // calls itself for each bracket needs a limit to throw before its stack runs out.
    std::string deep(100000, '(');
    deep += "1" + std::string(100000, ')');
    EXPECT_THROW(NodeMapHolder map(Description(Knife("IntSwissKnife", "Deep", deep))), GenICam::RuntimeException);
}

}  // namespace
