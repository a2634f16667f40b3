/*
 * Turns formula text into a tree and computes its value. Parse runs a recursive-descent parser
 * whose methods follow operator precedence and append a node to the formula's vector once its
 * operands are there; nodes refer to each other by index, and the top one becomes root_.
 * EvaluateInt and EvaluateFloat then walk that tree from root_ with a short-lived evaluator, which
 * works in int64_t or double and fetches variables through callbacks. Parsing has to come first,
 * because a formula without a root is refused. Errors of both stages are thrown as
 * RuntimeException with the owner's name.
 */
#include "formula/Formula.h"

#include "engine/NodeBase.h"

#include <GCBase/GCException.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

namespace GenApi_3_3_TAVRIC::detail {

namespace {

// Limits recursion and so the use of stack. One nesting of parentheses costs 13 levels:
// Conditional, the ten rows of kLevels, Unary and Power. A number inside 18 pairs thus reaches 247
// and passes, while 19 pairs would need 260.
constexpr int kMaxParseDepth = 256;
// Also keeps node indices well within int, the type that Add returns and Node stores.
constexpr size_t kMaxFormulaNodes = 100000;

struct FunctionName {
    const char* name;
    Formula::Fn fn;
};
// Matched by exact, case-sensitive name, and only when an opening parenthesis follows the
// identifier.
const FunctionName kFunctions[] = {
    {"ABS", Formula::Fn::Abs},   {"SGN", Formula::Fn::Sgn},     {"NEG", Formula::Fn::Neg},
    {"SQRT", Formula::Fn::Sqrt}, {"EXP", Formula::Fn::Exp},     {"LN", Formula::Fn::Ln},
    {"LG", Formula::Fn::Lg},     {"SIN", Formula::Fn::Sin},     {"COS", Formula::Fn::Cos},
    {"TAN", Formula::Fn::Tan},   {"ASIN", Formula::Fn::Asin},   {"ACOS", Formula::Fn::Acos},
    {"ATAN", Formula::Fn::Atan}, {"TRUNC", Formula::Fn::Trunc}, {"FLOOR", Formula::Fn::Floor},
    {"CEIL", Formula::Fn::Ceil}, {"ROUND", Formula::Fn::Round},
};

// Binary operators by level, loosest first (after ?:, || and &&, handled apart).
struct BinaryOp {
    const char* text;
    Formula::Op op;
};
// The row index is the argument of Level, so a new row changes the precedence of its neighbours
// and also the depth that one pair of parentheses costs.
const std::vector<std::vector<BinaryOp>> kLevels = {
    {{"||", Formula::Op::LogOr}},
    {{"&&", Formula::Op::LogAnd}},
    {{"|", Formula::Op::Or}},
    {{"^", Formula::Op::Xor}},
    {{"&", Formula::Op::And}},
    {{"==", Formula::Op::Eq}, {"!=", Formula::Op::Ne}, {"=", Formula::Op::Eq}, {"<>", Formula::Op::Ne}},
    {{"<=", Formula::Op::Le}, {">=", Formula::Op::Ge}, {"<", Formula::Op::Lt}, {">", Formula::Op::Gt}},
    {{"<<", Formula::Op::Shl}, {">>", Formula::Op::Shr}},
    {{"+", Formula::Op::Add}, {"-", Formula::Op::Sub}},
    {{"*", Formula::Op::Mul}, {"/", Formula::Op::Div}, {"%", Formula::Op::Mod}},
};

}  // namespace

class FormulaParser {
public:
    // s_ refers to f.text_, so the text must be set before construction and stay unchanged while
    // parsing. The arguments are borrowed and must outlive the parser.
    FormulaParser(Formula& f, const Formula::Resolver& resolve, const std::string& owner)
        : f_(f), s_(f.text_), resolve_(resolve), owner_(owner) {}

    void Run() {
        f_.root_ = Conditional();
        Skip();
        // Conditional stops at the first character it cannot use, so leftover text such as the ")"
        // in "1)" is caught only here.
        if (pos_ != s_.size()) Fail("unexpected '%s'", s_.substr(pos_, 12).c_str());
    }

private:
    // Formats the detail first and passes it on as a %s argument, so a percent sign taken from the
    // formula is not read as a format. The position is that of the cursor at the throw, which can
    // lie behind the offending token.
    template <class... A>
    [[noreturn]] void Fail(const char* fmt, A... args) {
        std::string what = GenICam::FormatDescription(fmt, args...);
        GCTHROW(RuntimeException, "Node '%s': formula '%s': %s at position %zu", owner_.c_str(), s_.c_str(),
                what.c_str(), pos_);
    }

    void Skip() {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    }

    // Skips blanks even when the token does not match, so afterwards the cursor is on a non-blank
    // character or at the end. At the end the compared substring is empty and no token matches.
    bool Peek(const char* tok) {
        Skip();
        return s_.compare(pos_, std::strlen(tok), tok) == 0;
    }

    // Unlike TakeOp, it does not look at the character after the token, so it suits only tokens
    // that cannot be the start of a longer operator.
    bool Take(const char* tok) {
        if (!Peek(tok)) return false;
        pos_ += std::strlen(tok);
        return true;
    }

    // Returns an index rather than a pointer, since push_back may move the vector's storage.
    int Add(Formula::Node n) {
        if (f_.nodes_.size() >= kMaxFormulaNodes) Fail("formula too long");
        f_.nodes_.push_back(n);
        return static_cast<int>(f_.nodes_.size() - 1);
    }

    // Holds one level for the lifetime of a scope. If the constructor throws, the destructor does
    // not run and depth_ stays raised, which is harmless because the exception ends the parse.
    struct Depth {
        explicit Depth(FormulaParser& p) : p_(p) {
            if (++p_.depth_ > kMaxParseDepth) p_.Fail("nested too deeply");
        }
        ~Depth() { --p_.depth_; }
        FormulaParser& p_;
    };

    // Both branches recurse into this method, so the operator groups to the right: "a?b:c?d:e" is
    // a?b:(c?d:e).
    int Conditional() {
        Depth d(*this);
        int cond = Level(0);
        if (!Take("?")) return cond;
        int a = Conditional();
        if (!Take(":")) Fail("expected ':'");
        int b = Conditional();
        Formula::Node n{Formula::Op::Cond};
        n.a = cond;
        n.b = a;
        n.c = b;
        return Add(n);
    }

    // True when the operator text at the cursor is `text` and not the start of a longer one.
    bool TakeOp(const char* text) {
        Skip();
        size_t len = std::strlen(text);
        if (s_.compare(pos_, len, text) != 0) return false;
        char next = pos_ + len < s_.size() ? s_[pos_ + len] : '\0';
        // "|" must not take "||", "&" not "&&", "<" not "<<"/"<="/"<>", "*" not "**", etc.
        if (len == 1) {
            // In "a<>b" the tighter row with "<" is tried before the row with "<>". Taking "<"
            // there would leave ">b" as the right operand and fail; refusing it lets the looser
            // row match "<>".
            char c = text[0];
            if ((c == '|' && next == '|') || (c == '&' && next == '&') || (c == '*' && next == '*') ||
                (c == '<' && (next == '<' || next == '=' || next == '>')) ||
                (c == '>' && (next == '>' || next == '=')) || (c == '=' && next == '='))
                return false;
        }
        pos_ += len;
        return true;
    }

    // Each row parses its operands with the next tighter row and loops over its own operators, so
    // they group to the left: "10-4-3" becomes (10-4)-3 = 3.
    int Level(size_t level) {
        if (level == kLevels.size()) return Unary();
        Depth d(*this);
        int left = Level(level + 1);
        for (;;) {
            const BinaryOp* found = nullptr;
            for (const BinaryOp& op : kLevels[level])
                if (TakeOp(op.text)) {
                    found = &op;
                    break;
                }
            if (!found) return left;
            int right = Level(level + 1);
            Formula::Node n{found->op};
            n.a = left;
            n.b = right;
            left = Add(n);
        }
    }

    // Signs bind looser than "**", because the operand falls through to Power: "-2**2" is -(2**2)
    // = -4. The recursion permits stacked signs such as "-~x".
    int Unary() {
        Depth d(*this);
        Skip();
        Formula::Op op;
        if (TakeOp("-"))
            op = Formula::Op::Neg;
        else if (TakeOp("+"))
            op = Formula::Op::Plus;
        else if (TakeOp("~"))
            op = Formula::Op::BitNot;
        else if (Peek("!") && !Peek("!=")) {
            // Peek has already moved the cursor past blanks and onto the "!".
            ++pos_;
            op = Formula::Op::LogNot;
        } else
            return Power();
        Formula::Node n{op};
        n.a = Unary();
        return Add(n);
    }

    // In "2**3**2" the call to Unary consumes "3**2", giving 2**9 = 512 and not 64.
    int Power() {
        Depth d(*this);
        int base = Primary();
        if (!Take("**")) return base;
        Formula::Node n{Formula::Op::Pow};
        n.a = base;
        n.b = Unary();  // right-associative, and 2**-1 is allowed
        return Add(n);
    }

    int Primary() {
        Skip();
        if (pos_ >= s_.size()) Fail("unexpected end");
        char c = s_[pos_];
        // Parentheses add no node of their own; they only decide which node becomes whose operand.
        if (c == '(') {
            ++pos_;
            int inner = Conditional();
            if (!Take(")")) Fail("expected ')'");
            return inner;
        }
        if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') return Number();
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') return Identifier();
        Fail("unexpected '%c'", c);
    }

    int Number() {
        size_t start = pos_;
        Formula::Node n{Formula::Op::Number};
        // Tested before the decimal form, which would read just the "0" and leave the "x" behind.
        if (s_.compare(pos_, 2, "0x") == 0 || s_.compare(pos_, 2, "0X") == 0) {
            pos_ += 2;
            size_t digits = pos_;
            uint64_t v = 0;
            while (pos_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[pos_]))) {
                // Sixteen digits fill 64 bits, so v cannot overflow. Leading zeros count as digits
                // too.
                if (pos_ - digits >= 16) Fail("hexadecimal number too long");
                char h = s_[pos_++];
                v = v * 16 + static_cast<uint64_t>(
                                 std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : std::tolower(h) - 'a' + 10);
            }
            if (pos_ == digits) Fail("hexadecimal number without digits");
            // Values with the top bit set turn negative: 0xFFFFFFFFFFFFFFFF becomes -1 in i, the
            // field the evaluator reads for integer literals in both arithmetics.
            n.i = static_cast<int64_t>(v);
            n.d = static_cast<double>(v);
            return Add(n);
        }
        bool isFloat = false;
        while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        if (pos_ < s_.size() && s_[pos_] == '.') {
            isFloat = true;
            ++pos_;
            while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            // An "e" without digits behind it is no exponent. For "2e" or "2e+" the cursor returns
            // to the "e", and the number is 2.
            size_t save = pos_++;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            if (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) {
                isFloat = true;
                while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
            } else {
                pos_ = save;
            }
        }
        std::string text = s_.substr(start, pos_ - start);
        if (text == ".") Fail("malformed number");
        if (isFloat) {
            if (!TextToFloat(text, n.d)) Fail("malformed number '%s'", text.c_str());
            n.isInt = false;
            // Casting a double outside the range of int64_t is undefined, hence the 0. For a
            // literal with isInt false the evaluator reads only d.
            n.i = (n.d >= -9.2e18 && n.d <= 9.2e18) ? static_cast<int64_t>(n.d) : 0;
        } else {
            if (!TextToInt(text, n.i)) Fail("number '%s' out of range", text.c_str());
            n.d = static_cast<double>(n.i);
        }
        return Add(n);
    }

    // A dot counts as part of the name, so "VAR.Entry" reaches the resolver in one piece.
    int Identifier() {
        size_t start = pos_;
        while (pos_ < s_.size() &&
               (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_' || s_[pos_] == '.'))
            ++pos_;
        std::string id = s_.substr(start, pos_ - start);
        Skip();
        // Decided before variables are looked up, so a name followed by "(" never reaches the
        // resolver.
        if (pos_ < s_.size() && s_[pos_] == '(') {
            for (const FunctionName& fn : kFunctions)
                if (id == fn.name) return Call(fn.fn);
            Fail("unknown function '%s'", id.c_str());
        }
        int var = resolve_(id);
        if (var >= 0) {
            Formula::Node n{Formula::Op::Variable};
            n.var = var;
            return Add(n);
        }
        // Constants come last, so a variable named E or PI hides the constant.
        if (id == "PI" || id == "E") {
            Formula::Node n{Formula::Op::Number};
            n.isInt = false;
            n.d = id == "PI" ? M_PI : M_E;
            n.i = static_cast<int64_t>(n.d);
            return Add(n);
        }
        Fail("unknown identifier '%s'", id.c_str());
    }

    // Expects the cursor on the "(". The number of arguments is checked after the ")", so
    // "ABS(1,2)" fails at the end of the call, while "ABS()" already fails in Primary.
    int Call(Formula::Fn fn) {
        ++pos_;  // '('
        Formula::Node n{Formula::Op::Call};
        n.fn = fn;
        n.a = Conditional();
        n.argc = 1;
        if (Take(",")) {
            n.b = Conditional();
            n.argc = 2;
        }
        if (!Take(")")) Fail("expected ')'");
        if (n.argc == 2 && fn != Formula::Fn::Round) Fail("function takes one argument");
        return Add(n);
    }

    Formula& f_;
    const std::string& s_;
    const Formula::Resolver& resolve_;
    const std::string& owner_;
    size_t pos_ = 0;
    int depth_ = 0;
};

// The text is stored first because the parser reads it through f. Blank text throws "unexpected
// end", so a formula returned from here has a root.
Formula Formula::Parse(const std::string& text, const Resolver& resolve, const std::string& owner) {
    Formula f;
    f.text_ = text;
    FormulaParser(f, resolve, owner).Run();
    return f;
}

// T sets the arithmetic for the whole tree: "1/2*2" is 0 with int64_t and 1 with double.
template <class T>
class FormulaEvaluator {
public:
    FormulaEvaluator(const Formula& f, const Formula::Variables& vars, const std::string& owner)
        : f_(f), vars_(vars), owner_(owner) {}

    // depth_ is not lowered when an exception passes through, so an evaluator must not be used
    // again after a failure.
    T Eval(int idx) {
        if (++depth_ > kMaxParseDepth + 8) Fail("nested too deeply");
        T r = EvalNode(f_.nodes_[static_cast<size_t>(idx)]);
        --depth_;
        return r;
    }

private:
    static constexpr bool kInt = std::is_same_v<T, int64_t>;

    template <class... A>
    [[noreturn]] void Fail(const char* fmt, A... args) {
        std::string what = GenICam::FormatDescription(fmt, args...);
        GCTHROW(RuntimeException, "Node '%s': formula '%s': %s", owner_.c_str(), f_.text_.c_str(), what.c_str());
    }

    // The test is negated so that NaN fails as well. The upper bound is exclusive because it is
    // 2^63, one more than the largest int64_t. Fractions are cut toward zero: -1.9 gives -1.
    int64_t ToInt(double d) {
        if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)) Fail("value %g does not fit an integer", d);
        return static_cast<int64_t>(d);
    }
    // Lets the bit operators work on doubles: 6.9 & 3 is computed as 6 & 3 = 2.
    int64_t AsInt(T v) {
        if constexpr (kInt)
            return v;
        else
            return ToInt(v);
    }
    T FromInt(int64_t v) { return static_cast<T>(v); }
    T FromFloat(double d) {
        if constexpr (kInt)
            return ToInt(d);
        else
            return d;
    }
    // Anything but zero is true, including 0.5 and NaN.
    static bool Truth(T v) { return v != 0; }

    // Sums and products are formed unsigned, because signed overflow is undefined. The largest
    // int64_t plus 1 thus becomes the smallest.
    static int64_t Wrap(uint64_t u) { return static_cast<int64_t>(u); }

    T EvalNode(const Formula::Node& n) {
        using Op = Formula::Op;
        switch (n.op) {
            case Op::Number:
                if constexpr (kInt)
                    return n.isInt ? n.i : ToInt(n.d);
                else
                    return n.isInt ? static_cast<double>(n.i) : n.d;
            // The callback runs at each visit, so a variable that is used twice may be read twice
            // in one evaluation.
            case Op::Variable:
                if constexpr (kInt)
                    return vars_.asInt(n.var);
                else
                    return vars_.asFloat(n.var);
            case Op::Neg: {
                T a = Eval(n.a);
                if constexpr (kInt)
                    return Wrap(0 - static_cast<uint64_t>(a));
                else
                    return -a;
            }
            case Op::Plus:
                return Eval(n.a);
            case Op::BitNot:
                return FromInt(~AsInt(Eval(n.a)));
            case Op::LogNot:
                return Truth(Eval(n.a)) ? 0 : 1;
            // The logical operators and Cond return before the shared operand evaluation below, so
            // a skipped operand is not touched: "X=0 ? 0 : 10/X" does not divide when X is 0.
            case Op::LogAnd:
                return Truth(Eval(n.a)) && Truth(Eval(n.b)) ? 1 : 0;
            case Op::LogOr:
                return Truth(Eval(n.a)) || Truth(Eval(n.b)) ? 1 : 0;
            case Op::Cond:
                return Truth(Eval(n.a)) ? Eval(n.b) : Eval(n.c);
            case Op::Call:
                return CallFn(n);
            default:
                break;
        }
        // The remaining operators take two operands, and both are evaluated, left before right.
        T a = Eval(n.a);
        T b = Eval(n.b);
        switch (n.op) {
            case Op::Add:
                if constexpr (kInt)
                    return Wrap(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
                else
                    return a + b;
            case Op::Sub:
                if constexpr (kInt)
                    return Wrap(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
                else
                    return a - b;
            case Op::Mul:
                if constexpr (kInt)
                    return Wrap(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
                else
                    return a * b;
            case Op::Div:
                // A zero divisor throws in floating point too, where the division would otherwise
                // give infinity or NaN.
                if (b == 0) Fail("division by zero");
                if constexpr (kInt) {
                    // The smallest int64_t divided by -1 overflows, which is undefined and traps
                    // on x86. Returning a gives the wrapped result.
                    if (a == std::numeric_limits<int64_t>::min() && b == -1) return a;
                    return a / b;
                } else
                    return a / b;
            case Op::Mod:
                if (b == 0) Fail("division by zero");
                if constexpr (kInt) {
                    // The remainder is 0 for every a, and computing it would hit the same overflow
                    // for the smallest int64_t.
                    if (b == -1) return 0;
                    return a % b;
                } else
                    return std::fmod(a, b);
            case Op::Pow:
                return Power(a, b);
            case Op::And:
                return FromInt(AsInt(a) & AsInt(b));
            case Op::Or:
                return FromInt(AsInt(a) | AsInt(b));
            case Op::Xor:
                return FromInt(AsInt(a) ^ AsInt(b));
            case Op::Shl: {
                int64_t x = AsInt(a), s = AsInt(b);
                // Shifting a 64-bit value by a count outside 0 to 63 is undefined in C++, so such
                // counts are answered here.
                if (s < 0 || s >= 64) return 0;
                return FromInt(Wrap(static_cast<uint64_t>(x) << s));
            }
            case Op::Shr: {
                int64_t x = AsInt(a), s = AsInt(b);
                // Only the sign remains, as if all value bits had been shifted out: -8 >> 70 is -1
                // and 8 >> 70 is 0.
                if (s < 0 || s >= 64) return FromInt(x < 0 ? -1 : 0);
                return FromInt(x >> s);
            }
            case Op::Eq:
                return a == b ? 1 : 0;
            case Op::Ne:
                return a != b ? 1 : 0;
            case Op::Lt:
                return a < b ? 1 : 0;
            case Op::Gt:
                return a > b ? 1 : 0;
            case Op::Le:
                return a <= b ? 1 : 0;
            case Op::Ge:
                return a >= b ? 1 : 0;
            default:
                Fail("bad operator");
        }
    }

    T Power(T a, T b) {
        if constexpr (kInt) {
            // The reciprocal is cut to an integer, which leaves something only for bases 1 and -1:
            // "2**-1" is 0 and "(-1)**-3" is -1.
            if (b < 0) {
                if (a == 0) Fail("division by zero");
                return a == 1 ? 1 : a == -1 ? ((b & 1) ? -1 : 1) : 0;
            }
            // Squares the base once per exponent bit. For 3**5 the base runs 3, 9, 81 and the
            // result 3, 3, 243. Exponent 0 skips the loop and gives 1, even for base 0.
            uint64_t result = 1, base = static_cast<uint64_t>(a);
            uint64_t e = static_cast<uint64_t>(b);
            while (e) {
                if (e & 1) result *= base;
                base *= base;
                e >>= 1;
            }
            return Wrap(result);
        } else {
            if (a == 0 && b < 0) Fail("division by zero");
            return std::pow(a, b);
        }
    }

    T CallFn(const Formula::Node& n) {
        using Fn = Formula::Fn;
        T v = Eval(n.a);
        double x = static_cast<double>(v);
        // These integer cases avoid double, which cannot hold every int64_t: 9007199254740993
        // would come back as 9007199254740992. Functions not listed fall through to the double
        // code below.
        if constexpr (kInt) {
            switch (n.fn) {
                case Fn::Abs:
                    return v < 0 ? Wrap(0 - static_cast<uint64_t>(v)) : v;
                case Fn::Sgn:
                    return v > 0 ? 1 : v < 0 ? -1 : 0;
                case Fn::Neg:
                    return Wrap(0 - static_cast<uint64_t>(v));
                case Fn::Trunc:
                case Fn::Floor:
                case Fn::Ceil:
                    return v;
                // An integer is already round, so a second argument is not even evaluated.
                case Fn::Round:
                    return v;
                default:
                    break;
            }
        }
        // In integer arithmetic the double result is cut back by FromFloat: SQRT(2) is 1, and the
        // NaN of SQRT(-1) throws. In floating point the NaN is returned.
        double r = 0;
        switch (n.fn) {
            case Fn::Abs:
                r = std::fabs(x);
                break;
            case Fn::Sgn:
                r = x > 0 ? 1 : x < 0 ? -1 : 0;
                break;
            case Fn::Neg:
                r = -x;
                break;
            case Fn::Sqrt:
                r = std::sqrt(x);
                break;
            case Fn::Exp:
                r = std::exp(x);
                break;
            case Fn::Ln:
                r = std::log(x);
                break;
            case Fn::Lg:
                r = std::log10(x);
                break;
            case Fn::Sin:
                r = std::sin(x);
                break;
            case Fn::Cos:
                r = std::cos(x);
                break;
            case Fn::Tan:
                r = std::tan(x);
                break;
            case Fn::Asin:
                r = std::asin(x);
                break;
            case Fn::Acos:
                r = std::acos(x);
                break;
            case Fn::Atan:
                r = std::atan(x);
                break;
            case Fn::Trunc:
                r = std::trunc(x);
                break;
            case Fn::Floor:
                r = std::floor(x);
                break;
            case Fn::Ceil:
                r = std::ceil(x);
                break;
            case Fn::Round:
                if (n.argc == 2) {
                    double digits = static_cast<double>(Eval(n.b));
                    if (digits < 0 || digits > 30) Fail("ROUND precision %g out of range", digits);
                    // A fraction in the digit count is dropped. ROUND(2.36, 1) scales by 10,
                    // rounds 23.6 to 24 and returns 2.4; halves go away from zero.
                    double scale = std::pow(10.0, std::trunc(digits));
                    r = std::round(x * scale) / scale;
                } else {
                    r = std::round(x);
                }
                break;
        }
        return FromFloat(r);
    }

    // Borrowed from the caller for the length of one evaluation.
    const Formula& f_;
    const Formula::Variables& vars_;
    const std::string& owner_;
    int depth_ = 0;
};

int64_t Formula::EvaluateInt(const Variables& vars, const std::string& owner) const {
    // root_ stays -1 until Parse sets it, so this catches a default-constructed formula.
    if (root_ < 0) GCTHROW(RuntimeException, "Node '%s': empty formula", owner.c_str());
    return FormulaEvaluator<int64_t>(*this, vars, owner).Eval(root_);
}

// Each call builds a new evaluator and leaves the formula unchanged, so nothing carries over from
// an evaluation that threw.
double Formula::EvaluateFloat(const Variables& vars, const std::string& owner) const {
    if (root_ < 0) GCTHROW(RuntimeException, "Node '%s': empty formula", owner.c_str());
    return FormulaEvaluator<double>(*this, vars, owner).Eval(root_);
}

}  // namespace GenApi_3_3_TAVRIC::detail
