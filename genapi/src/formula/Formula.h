#pragma once
// The SwissKnife formula language: parsed once into a tree, evaluated in
// integer (IntSwissKnife, IntConverter) or floating-point arithmetic.
//
// Operators, loosest first: ?: || && | ^ & (= <>) (< > <= >=) (<< >>) (+ -)
// (* / %) unary (- + ~ !) ** ; "==" and "!=" are read as "=" and "<>".
// Functions: ABS SGN NEG SQRT EXP LN LG SIN COS TAN ASIN ACOS ATAN TRUNC FLOOR
// CEIL ROUND (one or two arguments); constants PI and E. Literals: decimal,
// 0x hexadecimal, floating point. Identifiers name variables; "VAR.Entry" names
// the value of entry Entry of the enumeration bound to VAR.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace GenApi_3_3_TAVRIC::detail {

class Formula {
public:
    // Resolves an identifier to a variable index, or -1 when unknown.
    using Resolver = std::function<int(const std::string& identifier)>;
    // Reads variable `index` in the arithmetic asked for.
    struct Variables {
        std::function<int64_t(int)> asInt;
        std::function<double(int)> asFloat;
    };

    Formula() = default;
    // Throws RuntimeException naming `owner` for a syntax error or an unknown identifier.
    static Formula Parse(const std::string& text, const Resolver& resolve, const std::string& owner);

    // Throws RuntimeException naming `owner` for division by zero and other
    // undefined operations.
    int64_t EvaluateInt(const Variables& vars, const std::string& owner) const;
    double EvaluateFloat(const Variables& vars, const std::string& owner) const;

    bool Empty() const { return nodes_.empty(); }
    // Nodes of the formula tree: the most an evaluation visits.
    long Size() const { return static_cast<long>(nodes_.size()); }
    const std::string& Text() const { return text_; }

    enum class Op {
        Number,
        Variable,
        Neg,
        Plus,
        BitNot,
        LogNot,
        Add,
        Sub,
        Mul,
        Div,
        Mod,
        Pow,
        And,
        Or,
        Xor,
        Shl,
        Shr,
        Eq,
        Ne,
        Lt,
        Gt,
        Le,
        Ge,
        LogAnd,
        LogOr,
        Cond,
        Call
    };
    enum class Fn { Abs, Sgn, Neg, Sqrt, Exp, Ln, Lg, Sin, Cos, Tan, Asin, Acos, Atan, Trunc, Floor, Ceil, Round };

    struct Node {
        Op op;
        Fn fn = Fn::Abs;
        int a = -1, b = -1, c = -1;  // operand indices
        int argc = 0;
        int var = -1;
        bool isInt = true;
        int64_t i = 0;
        double d = 0;
    };

private:
    friend class FormulaParser;
    template <class T>
    friend class FormulaEvaluator;
    std::string text_;
    std::vector<Node> nodes_;
    int root_ = -1;
};

}  // namespace GenApi_3_3_TAVRIC::detail
