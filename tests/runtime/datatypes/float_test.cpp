// float! and percent!: float text (form layouts, mold round trips), the mixed
// maths routing and its result types, comparison, rounding and conversions.
#include "runtime/datatypes/float.h"

#include "runtime/text/case_folding.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/hashtable.h"
#include "runtime/datatypes/percent.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/text/dtoa.h"
#include "runtime/io/lexer.h"
#include "runtime/core/memory.h"
#include "runtime/core/raise.h"

#include "tests/support/runtime_fixture.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace kiv {
namespace {

// Booting the runtime while statics initialise means every test below runs against a booted
// runtime without a fixture of its own.
const auto* const runtime_env = test::boot_runtime();

// The shared infinity and NaN feed the layout tables and the edge cases in maths and comparison.
constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// Restores the pretty? option after each test that sets it.
struct Pretty {
    // Sets pretty? to the given value and the second option to false. The destructor clears both
    // even when an ASSERT returns early, so the setting cannot reach later tests.
    explicit Pretty(bool on) { float_::set_options(on, false); }
    ~Pretty() { float_::set_options(false, false); }
};

using test::form;

// The mold, and that the handler spent exactly its length of the budget.
std::string spent_mold(const Cell& c) {
    // test::mold takes a budget of 100 and reports what is left through `left`. Molding "1.0" must
    // leave exactly 97.
    std::int32_t left = 0;
    const std::string t = test::mold(c, {}, 100, &left);
    EXPECT_EQ(left, 100 - static_cast<std::int32_t>(t.size())) << t;
    return t;
}

// Builds a float! cell through the type's own constructor rather than by setting fields by hand.
Cell flt(double v) {
    Cell c{};
    float_::make_at(c, v);
    return c;
}
// Takes the value as a fraction: pct(0.5) forms as "50%" and pct(2.0) is 200%.
Cell pct(double v) {
    Cell c{};
    percent::make_at(c, v);
    return c;
}
Cell num(TypeId t, double v) {
    Cell c{};
    // integer! and char! hold an int32, so the double is truncated here. num(TypeId::char_, 65) is
    // the char of code 65, and time! keeps fractions such as 90.5.
    if (t == TypeId::integer || t == TypeId::char_) {
        c.reset(t);
        c.set_int(static_cast<std::int32_t>(v));
    } else {
        c.reset(t);
        c.set_f64(v);
    }
    return c;
}

// Returns the id of the LanguageError that fn throws, or an empty string when fn returns normally.
// Any other exception still propagates to gtest.
std::string error_id(auto&& fn) {
    try {
        fn();
    } catch (const LanguageError& e) {
        return e.id;
    }
    return "";
}

Cell text_cell(const char* s) {
    Cell c{};
    // The string starts with room for 16 units, and the NUL-terminated text is appended to it.
    string::make_at(c, 16);
    string::append_nul_text(c.series_node(), s);
    return c;
}

// --- Text -------------------------------------------------------------------------

TEST(FloatText, FormLayouts) {
    struct Case {
        double value;
        float_::TextKind kind;
        const char* text;
    };
    using K = float_::TextKind;
    // to_text receives percent values already scaled by 100: 50.0 gives "50%" and 1e20 gives
    // "1e20%". float64 and float32 add ".0" when the digits have no point; percent, coordinate and
    // seconds do not. The exponent is written bare, so 1e16 gives "1.0e16". seconds keeps six
    // significant digits: 12.3456789 gives "12.3457". NaN and infinity use the "1.#" spellings in
    // every kind.
    const Case cases[] = {
        {1.0, K::float64, "1.0"},
        {-1.0, K::float64, "-1.0"},
        {0.1 + 0.2, K::float64, "0.3"},
        {0.7 + 0.1, K::float64, "0.7999999999999999"},  // only pretty? rewrites it
        {1e16, K::float64, "1.0e16"},
        {1.5e-7, K::float64, "1.5e-7"},
        {-2.5e-300, K::float64, "-2.5e-300"},
        {1e300, K::float64, "1.0e300"},
        {123456.0, K::float64, "123456.0"},
        {0.0, K::float64, "0.0"},
        {inf, K::float64, "1.#INF"},
        {-inf, K::float64, "-1.#INF"},
        {nan, K::float64, "1.#NaN"},
        {nan, K::percent, "1.#NaN"},
        {50.0, K::percent, "50%"},
        {1e20, K::percent, "1e20%"},
        {0.5f, K::float32, "0.5"},
        {3.0, K::coordinate, "3"},
        {1.5, K::seconds, "1.5"},
        {2.0, K::seconds, "2"},
        {12.3456789, K::seconds, "12.3457"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(float_::to_text(c.value, c.kind), c.text) << c.value;
}

// Form writes its digits with to_chars at a precision, trusting it to give
// printf's "%.<p>g" text; every precision form uses is checked against printf
// on hard cases (ties, carries into a new digit, both exponent forms,
// subnormals) and random bit patterns.
TEST(FloatText, PrecisionDigitsAreWhatPrintfWrites) {
    // The hand-picked values cover halfway ties, roundings that carry into a new leading digit
    // (9.9999995 at 7 digits), both sides of %g's switch to e-notation, the smallest subnormal,
    // the smallest normal and the largest finite double.
    std::vector<double> values = {0.0, -0.0, 1.0, 0.1, 0.5, 2.5, 1e16, 1e-5, 1e-4, 123456.5, 1234567.5,
                                  9.9999995, 0.99999995, 9.99999999999995, 99999.95, 1e21, 1e100, 1e-300,
                                  4.9406564584124654e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
                                  -3.25, 0.1 + 0.2, 1.0 / 3.0, 2.0 / 3.0};
    // A fixed seed makes any failing value come back on the next run.
    std::mt19937_64 gen(7);
    while (values.size() < 100000) {
        // Raw 64-bit patterns reach every exponent and mantissa. Only finite ones are kept, so the
        // comparison is about digits alone.
        const double v = std::bit_cast<double>(gen());
        if (std::isfinite(v)) values.push_back(v);
    }
    for (int i = 0; i < 2000; ++i)  // numbers of a few digits, where ties sit
        values.push_back(static_cast<double>(static_cast<std::int64_t>(gen() % 2000001) - 1000000) / 1000.0);
    for (const double v : values) {
        // Precision 16 is the float64 width, 7 the float32 width and 13 the percent width, as in
        // the kinds table of the next test.
        for (const int precision : {5, 7, 13, 14, 16}) {
            char want[64], got[64];
            std::snprintf(want, sizeof want, "%.*g", precision, v);
            const std::to_chars_result r =
                std::to_chars(got, got + sizeof got - 1, v, std::chars_format::general, precision);
            *r.ptr = '\0';
            // ASSERT stops at the first mismatch instead of flooding the log from half a million
            // comparisons.
            ASSERT_STREQ(got, want) << "precision " << precision;
        }
    }
}

// Values that are exact decimals of few digits (halves, quarters, integers)
// are written from their digits, not by to_chars: their text is printf's
// "%.<p>g" all the same, on both sides of every limit (the digits a kind
// keeps, 2^53, the exponent where %g turns to e-notation).
TEST(FloatText, ExactDecimalsAreWhatPrintfWrites) {
    using K = float_::TextKind;
    // These values sit on the limits: 2^53 - 1 and 2^53, 15 and 16 integer digits, halves beyond 7
    // digits, and small negative powers of two.
    std::vector<double> values = {0.5, 1.5, -2.25, 1200.0, 0.0001220703125, 6.103515625e-05, 0.0625, 1e15,
                                  999999999999999.0, 9007199254740991.0, 9007199254740992.0, 123456789012345.5,
                                  1234567.5, 12345678.0, 0.00048828125, 100.0, 1e7, 1e6, 1234567.0};
    std::mt19937_64 gen(11);
    for (int i = 0; i < 20000; ++i) {
        // m is an integer below 2^k with k from 0 to 53, so it is exact in a double.
        const double m = static_cast<double>(gen() % (std::uint64_t{1} << (gen() % 54)));
        // Scaling by 2^-j with j below 24 keeps the value exact with a finite decimal expansion,
        // for example m = 5 and j = 2 gives 1.25.
        const double v = std::ldexp(m, -static_cast<int>(gen() % 24));
        values.push_back(gen() % 2 == 0 ? v : -v);
    }
    for (const double v : values) {
        const struct {
            K kind;
            int precision;
            const char* suffix;  // what to_text adds to printf's text
        } kinds[] = {{K::float64, 16, ".0"}, {K::float32, 7, ".0"}, {K::float32_percent, 7, "%"}, {K::percent, 13, "%"}, {K::coordinate, 7, ""}};
        for (const auto& k : kinds) {
            char want[64];
            std::snprintf(want, sizeof want, "%.*g", k.precision, v);
            if (std::strchr(want, 'e') != nullptr) continue;  // e-notation: to_text rewrites the exponent
            std::string text = want;
            // Percent kinds always end in "%". The others add their suffix only when printf wrote
            // no point: 1200 at 16 digits becomes "1200.0", while coordinate adds nothing and
            // stays "1200".
            if (k.kind == K::percent || k.kind == K::float32_percent || std::strchr(want, '.') == nullptr) text += k.suffix;
            ASSERT_STREQ(float_::to_text(v, k.kind), text.c_str()) << v << " at " << k.precision;
        }
    }
}

TEST(FloatText, PrettyRewritesNoiseAndTinyValues) {
    Pretty on(true);
    using K = float_::TextKind;
    // With pretty? on, noise in the last digits is dropped: 0.7 + 0.1 forms as "0.8", not as the
    // "0.7999999999999999" of the plain table.
    EXPECT_STREQ(float_::to_text(0.7 + 0.1, K::float64), "0.8");
    EXPECT_STREQ(float_::to_text(0.1 + 0.2, K::float64), "0.3");
    // A magnitude as small as 1e-20 forms as zero, in each kind's own spelling of zero.
    EXPECT_STREQ(float_::to_text(1e-20, K::float64), "0.0");
    EXPECT_STREQ(float_::to_text(1e-20 * 100, K::percent), "0%");
    EXPECT_STREQ(float_::to_text(1e-20, K::coordinate), "0");
    EXPECT_STREQ(float_::to_text(inf, K::float64), "1.#INF");  // specials come first
    // A value with no short decimal near it, such as 1/3, keeps all 16 digits.
    EXPECT_STREQ(float_::to_text(1.0 / 3.0, K::float64), "0.3333333333333333");
}

TEST(FloatText, MoldIsShortestAndReadsBack) {
    // Mold writes the shortest text that reads back to the same double, so 0.1 + 0.2 molds with 17
    // digits while form writes "0.3".
    EXPECT_EQ(spent_mold(flt(0.1 + 0.2)), "0.30000000000000004");
    EXPECT_EQ(spent_mold(flt(1.0)), "1.0");
    EXPECT_EQ(spent_mold(flt(nan)), "1.#NaN");
    EXPECT_EQ(spent_mold(flt(-inf)), "-1.#INF");
    // This checks form, not mold, so the budget is not checked here.
    EXPECT_EQ(form(flt(1e16)), "1.0e16");
    // Any finite bit pattern molds to a text that reads back to the same bits.
    std::mt19937_64 gen(42);
    for (int i = 0; i < 2000; ++i) {
        const double v = std::bit_cast<double>(gen());
        // Only finite patterns are kept, because NaN and infinity mold to the "1.#" spellings,
        // which strtod would not be expected to read back as the same bits.
        if (float_::is_not_finite(v)) continue;
        const std::string t = spent_mold(flt(v));
        int rest = 0;
        // `rest` is an out-parameter that this test does not check.
        const double back = dtoa::strtod(t.data(), t.data() + t.size(), 0, rest);
        // Comparing bits rather than values tells -0.0 from 0.0 and catches a miss in the last
        // bit.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(v)) << t;
    }
}

TEST(PercentText, FormAndMold) {
    EXPECT_EQ(form(pct(0.5)), "50%");
    EXPECT_EQ(spent_mold(pct(0.5)), "50%");
    // Mold scales by 100 and drops trailing ".0": 0.005 becomes "0.5%" and -1.25 becomes "-125%".
    EXPECT_EQ(spent_mold(pct(0.005)), "0.5%");
    EXPECT_EQ(spent_mold(pct(-1.25)), "-125%");
    EXPECT_EQ(spent_mold(pct(0.0)), "0%");
}

// --- Registration -------------------------------------------------------------------

TEST(FloatRegistry, PercentInheritsAllButText) {
    // percent! resolves to float!'s own add and round handlers; only form has a percent! handler
    // of its own.
    EXPECT_EQ(registry::handler<Action::add>(TypeId::percent), &float_::add);
    EXPECT_EQ(registry::handler<Action::round>(TypeId::percent), &float_::round);
    EXPECT_EQ(registry::handler<Action::form>(TypeId::percent), &percent::form);
    // float! has no append handler at all: the registry gives null rather than a default.
    EXPECT_EQ(registry::handler<Action::append>(TypeId::float_), nullptr);
    EXPECT_STREQ(registry::type_name(TypeId::percent).name, "percent!");
}

// --- Maths --------------------------------------------------------------------------

TEST(FloatMaths, ResultTypesOfMixedOperands) {
    using O = float_::MathOp;
    struct Case {
        Cell left, right;
        O op;
        TypeId type;
        double value;
    };
    // The rules these cases fix: char! counts as its code. A percent! left operand keeps percent!
    // against an integer!, but a float! or integer! left operand with a percent! right operand
    // gives float!. time! wins over any number. time! divided by time! is a plain float! (60 / 30
    // = 2). remainder keeps the dividend's sign, like fmod: -7.5 rem 2 = -1.5, and 5 rem infinity
    // stays 5.
    const Case cases[] = {
        {num(TypeId::integer, 7), flt(2.0), O::divide, TypeId::float_, 3.5},
        {flt(1.5), num(TypeId::integer, 2), O::multiply, TypeId::float_, 3.0},
        {flt(1.0), num(TypeId::char_, 65), O::add, TypeId::float_, 66.0},
        {pct(0.5), pct(0.25), O::add, TypeId::percent, 0.75},
        {pct(0.5), num(TypeId::integer, 2), O::multiply, TypeId::percent, 1.0},
        {flt(2.0), pct(0.5), O::multiply, TypeId::float_, 1.0},
        {num(TypeId::integer, 2), pct(0.5), O::multiply, TypeId::float_, 1.0},
        {num(TypeId::time, 60), flt(2.0), O::multiply, TypeId::time, 120.0},
        {num(TypeId::integer, 2), num(TypeId::time, 60), O::multiply, TypeId::time, 120.0},
        {num(TypeId::time, 60), num(TypeId::time, 30), O::add, TypeId::time, 90.0},
        {num(TypeId::time, 60), num(TypeId::time, 30), O::divide, TypeId::float_, 2.0},
        {pct(0.5), num(TypeId::time, 30), O::multiply, TypeId::time, 15.0},
        {flt(-7.5), flt(2.0), O::remainder, TypeId::float_, -1.5},
        {flt(5.0), flt(inf), O::remainder, TypeId::float_, 5.0},
    };
    for (Case c : cases) {
        // math_op writes the result into the left cell and returns that same cell.
        Cell* r = float_::math_op(&c.left, &c.right, c.op);
        EXPECT_EQ(r, &c.left);
        EXPECT_EQ(r->type(), c.type) << static_cast<int>(c.op);
        EXPECT_DOUBLE_EQ(r->f64(), c.value);
    }
}

// The add, subtract, multiply and divide handlers take float! with float! or
// integer! straight; every pair must still give what math_op gives (type,
// flags, bits), and the pairs they do not take straight must reach it.
TEST(FloatMaths, HandlersAgreeWithMathOp) {
    using O = float_::MathOp;
    Cell marked = flt(1.5);
    marked.set_new_line(true);  // a value after a line break: the result is a fresh float!
    // The lefts include -0.0, and the rights include zeros as divisors, so sign bits and
    // infinities are part of what the handlers must reproduce. percent! and time! on the left
    // reach math_op rather than the direct path.
    const Cell lefts[] = {flt(2.5), flt(-0.0), marked, pct(0.5), num(TypeId::time, 60)};
    const Cell rights[] = {flt(4.0), flt(0.0), num(TypeId::integer, -3), num(TypeId::integer, 0),
                           pct(0.25), num(TypeId::char_, 65), num(TypeId::time, 30)};
    // Pairs each MathOp with the action handler that should agree with it.
    const struct {
        O op;
        Cell* (*handler)(Cell*, Cell*);
    } ops[] = {{O::add, float_::add}, {O::subtract, float_::subtract},
               {O::multiply, float_::multiply}, {O::divide, float_::divide}};
    for (const auto& o : ops) {
        for (const Cell& l : lefts) {
            for (const Cell& r : rights) {
                // Each path gets its own copies, because both write into their left operand.
                Cell a = l, b = r, c = l, d = r;
                // Both paths must fail with the same id, or neither must fail.
                const std::string want = error_id([&] { float_::math_op(&a, &b, o.op); });
                const std::string got = error_id([&] { o.handler(&c, &d); });
                EXPECT_EQ(got, want);
                if (!want.empty()) continue;
                // Comparing headers checks the type and flags too, so a handler that kept the
                // new-line flag of `marked` would fail here.
                EXPECT_EQ(c.header, a.header) << static_cast<int>(o.op);
                // EXPECT_DOUBLE_EQ would accept 0.0 against -0.0; comparing bits does not.
                EXPECT_EQ(std::bit_cast<std::uint64_t>(c.f64()), std::bit_cast<std::uint64_t>(a.f64()))
                    << static_cast<int>(o.op) << " " << form(l) << " " << form(r);
            }
        }
    }
}

TEST(FloatMaths, IeeeEdgesAndRefusedOperands) {
    Cell a = flt(1.0), z = flt(0.0);
    // Division follows IEEE rather than raising: 1 / 0 gives infinity.
    EXPECT_EQ(form(*float_::divide(&a, &z)), "1.#INF");
    Cell b = flt(5.0), z2 = flt(0.0);
    EXPECT_EQ(form(*float_::remainder(&b, &z2)), "1.#NaN");
    Cell c = flt(inf), d = flt(inf);
    // apply_op works on plain doubles, without cells or type routing. infinity rem infinity is
    // NaN.
    EXPECT_TRUE(float_::is_nan(float_::apply_op(c.f64(), d.f64(), float_::MathOp::remainder)));

    // The cells are taken by value, so every call starts from fresh operands.
    auto op = [](Cell l, Cell r, float_::MathOp o) {
        return error_id([&] { float_::math_op(&l, &r, o); });
    };
    Cell pair{};
    pair.reset(TypeId::pair);
    // A bare pair cell, with no math route registered for pair!, is refused as not-related.
    EXPECT_EQ(op(flt(5.0), pair, float_::MathOp::subtract), "not-related");
    EXPECT_EQ(op(flt(5.0), pair, float_::MathOp::divide), "not-related");
    // float! accepts a char! operand (see the mixed table), but percent! and time! refuse one with
    // invalid-type.
    EXPECT_EQ(op(pct(0.5), num(TypeId::char_, 65), float_::MathOp::add), "invalid-type");
    EXPECT_EQ(op(num(TypeId::time, 1), num(TypeId::char_, 65), float_::MathOp::add),
              "invalid-type");
    Cell none{};
    none.reset(TypeId::none);
    EXPECT_EQ(op(flt(1.0), none, float_::MathOp::add), "invalid-type");
    // An op that is not arithmetic on floats raises cannot-use even when both operands are float!.
    EXPECT_EQ(op(flt(1.0), flt(1.0), float_::MathOp::xor_), "cannot-use");
}

TEST(FloatMaths, PairOperandsSwapPlaces) {
    // A pair route that records the order it was called with.
    static TypeId first_seen = TypeId::no_type;
    // The route copies its left operand into its right one. n can only end up as a pair if math_op
    // passed the pair as the left operand and n as the right one.
    float_::set_math_route(TypeId::pair, [](Cell* l, Cell* r, float_::MathOp) {
        first_seen = l->type();
        *r = *l;
        return l;
    });
    Cell pair{}, n = flt(5.0);
    pair.reset(TypeId::pair);
    float_::math_op(&n, &pair, float_::MathOp::multiply);
    EXPECT_EQ(first_seen, TypeId::pair);
    EXPECT_EQ(n.type(), TypeId::pair);
    // Removing the route again leaves later tests with no pair route registered.
    float_::set_math_route(TypeId::pair, nullptr);
}

TEST(FloatMaths, UnaryActionsAndPower) {
    Cell z = flt(0.0);
    // Negating zero must give +0.0, not -0.0, which signbit checks.
    float_::negate(&z);
    EXPECT_FALSE(std::signbit(z.f64()));  // 0.0 minus 0.0
    Cell m = flt(-2.5);
    EXPECT_EQ(float_::absolute(&m)->f64(), 2.5);
    Cell p = pct(0.5), e = num(TypeId::integer, 2);
    // A percent! raised to an integer power stays percent!: 0.5 squared is 0.25.
    float_::power(&p, &e);
    EXPECT_EQ(p.type(), TypeId::percent);
    EXPECT_DOUBLE_EQ(p.f64(), 0.25);
    Cell bad = pct(0.5);
    // A percent! exponent is refused with expect-arg even though the base is a float!.
    EXPECT_EQ(error_id([&] {
                  Cell x = flt(2.0);
                  float_::power(&x, &bad);
              }),
              "expect-arg");
    struct Parity {
        double v;
        int even;
    };
    // Parity follows the value truncated toward zero: 2.9 counts as 2, which is even; 3.1 as 3 and
    // -3.9 as -3, which are odd. 1e12 is even although it is far past int32.
    for (Parity c : {Parity{2.9, 1}, Parity{3.1, 0}, Parity{-3.9, 0}, Parity{1e12, 1}}) {
        Cell v = flt(c.v);
        EXPECT_EQ(float_::even_q(&v), c.even) << c.v;
        EXPECT_EQ(float_::odd_q(&v), 1 - c.even) << c.v;
    }
}

// --- Rounding -----------------------------------------------------------------------

TEST(FloatRound, Table) {
    // Each case sets at most one rounding refinement; plain sets none.
    enum Mode { plain, even, down, half_down, floor_, ceiling, half_ceiling };
    struct Case {
        Cell value;
        const Cell* scale;
        Mode mode;
        TypeId type;
        double result;
    };
    const Cell hundredth = flt(0.01), two = num(TypeId::integer, 2), half = flt(0.5);
    const Cell one_pct = pct(0.01);
    // Plain rounding takes ties away from zero (2.5 gives 3, -2.5 gives -3), and half_ceiling
    // takes them upward (-2.5 gives -2). An integer! scale gives an integer!: 7.3 / 2 = 3.65
    // rounds to 4, so the result is 8. A percent! with no scale rounds to whole percents: 12.345%
    // gives 12%. With the float! scale 0.5, the result 0.125 is the nearest multiple of 0.005
    // (24.69 steps round to 25), and its type is float!.
    const Case cases[] = {
        {flt(2.5), nullptr, plain, TypeId::float_, 3.0},
        {flt(-2.5), nullptr, plain, TypeId::float_, -3.0},
        {flt(2.4999), nullptr, plain, TypeId::float_, 2.0},
        {flt(2.5), nullptr, even, TypeId::float_, 2.0},
        {flt(3.5), nullptr, even, TypeId::float_, 4.0},
        {flt(-2.5), nullptr, half_ceiling, TypeId::float_, -2.0},
        {flt(2.5), nullptr, half_down, TypeId::float_, 2.0},
        {flt(-2.7), nullptr, down, TypeId::float_, -2.0},
        {flt(-2.2), nullptr, floor_, TypeId::float_, -3.0},
        {flt(2.2), nullptr, ceiling, TypeId::float_, 3.0},
        {flt(1.2345), &hundredth, plain, TypeId::float_, 1.23},
        {flt(7.3), &two, plain, TypeId::integer, 8.0},
        {flt(1.26), &half, plain, TypeId::float_, 1.5},
        {pct(0.12345), nullptr, plain, TypeId::percent, 0.12},
        {pct(0.12345), &one_pct, plain, TypeId::percent, 0.12},
        {pct(0.12345), &half, plain, TypeId::float_, 0.125},
        {flt(1e300), &hundredth, plain, TypeId::float_, 1e300},  // nothing left to round
    };
    for (Case c : cases) {
        // Each Mode value turns into exactly one of the option fields.
        Cell* r = float_::round(&c.value, {.scale = const_cast<Cell*>(c.scale), .even = c.mode == even,
                                           .down = c.mode == down, .half_down = c.mode == half_down,
                                           .floor = c.mode == floor_, .ceiling = c.mode == ceiling,
                                           .half_ceiling = c.mode == half_ceiling});
        // The type is asserted first, so the value is then read from the right field.
        ASSERT_EQ(r->type(), c.type) << c.result;
        if (c.type == TypeId::integer) EXPECT_EQ(r->int_value(), c.result);
        else EXPECT_DOUBLE_EQ(r->f64(), c.result);
    }
}

TEST(FloatRound, Errors) {
    Cell money{};
    money.reset(TypeId::money);
    Cell v = flt(1.5);
    // A money! scale is not-related to float!.
    EXPECT_EQ(error_id([&] { float_::round(&v, {.scale = &money}); }),
              "not-related");
    Cell big = flt(1.7e308), scale = flt(1e308);
    // The ceiling of 1.7e308 at a step of 1e308 is 2e308, which is past the largest double and
    // raises overflow.
    EXPECT_EQ(error_id([&] { float_::round(&big, {.scale = &scale, .ceiling = true}); }),
              "overflow");
    Cell huge = flt(1e10), two = num(TypeId::integer, 2);
    // An integer! scale asks for an integer! result, and 1e10 is beyond int32, so it overflows.
    EXPECT_EQ(error_id([&] { float_::round(&huge, {.scale = &two}); }),
              "overflow");
}

// --- Comparison ---------------------------------------------------------------------

TEST(FloatCompare, EqualityKindsAndNaN) {
    // compare returns 0 when equal-style ops hold. For ordering ops, the sign tells the answer:
    // below zero when lesser holds, above zero when greater holds.
    auto cmp = [](Cell a, Cell b, CompareOp op) { return float_::compare(&a, &b, op); };
    const Cell sum = flt(0.1 + 0.2), third = flt(0.3);
    // equal tolerates the rounding noise of 0.1 + 0.2, and strict_equal does not.
    EXPECT_EQ(cmp(sum, third, CompareOp::equal), 0);
    EXPECT_NE(cmp(sum, third, CompareOp::strict_equal), 0);
    // same looks at the bits, so 0.0 and -0.0 differ, while strict_equal treats them as equal.
    EXPECT_NE(cmp(flt(0.0), flt(-0.0), CompareOp::same), 0);
    EXPECT_EQ(cmp(flt(0.0), flt(-0.0), CompareOp::strict_equal), 0);
    // float! 1.0 equals integer! 1 under equal, but not under strict_equal or find, which also
    // require the type.
    EXPECT_EQ(cmp(flt(1.0), num(TypeId::integer, 1), CompareOp::equal), 0);
    EXPECT_NE(cmp(flt(1.0), num(TypeId::integer, 1), CompareOp::strict_equal), 0);
    EXPECT_NE(cmp(flt(1.0), num(TypeId::integer, 1), CompareOp::find), 0);
    EXPECT_LT(cmp(flt(1.0), pct(0.5 * 4), CompareOp::lesser), 0);
    // Text is not comparable to a float! at all; this is a separate result, not merely unequal.
    EXPECT_EQ(cmp(flt(1.0), text_cell("1"), CompareOp::equal), not_comparable);
    // Every question about NaN answers false, and NaN finds nothing.
    EXPECT_NE(cmp(flt(nan), flt(nan), CompareOp::equal), 0);
    // For NaN each result is picked so that the sign test answers false: positive under lesser and
    // lesser_or_equal, negative under greater.
    EXPECT_GT(cmp(flt(nan), flt(1.0), CompareOp::lesser), 0);
    EXPECT_GT(cmp(flt(1.0), flt(nan), CompareOp::lesser_or_equal), 0);
    EXPECT_LT(cmp(flt(nan), flt(1.0), CompareOp::greater), 0);
    EXPECT_NE(cmp(flt(nan), flt(1.0), CompareOp::find), 0);
}

TEST(FloatCompare, NearEqual) {
    double x = 1.0;
    for (int i = 0; i < 10; ++i) x = std::nextafter(x, 2.0);
    // Ten units in the last place apart still count as near.
    EXPECT_TRUE(float_::near_equal(1.0, x));
    EXPECT_FALSE(float_::near_equal(1.0, std::nextafter(x, 2.0)));  // 11 units apart
    EXPECT_TRUE(float_::near_equal(1e-300, -1e-300));  // within epsilon
    // 1e-3 is about 524 units in the last place at 1e10, far past the allowance.
    EXPECT_FALSE(float_::near_equal(1e10, 1e10 + 1e-3));
    EXPECT_FALSE(float_::near_equal(nan, nan));
    // Infinity is near itself, while NaN is near nothing, itself included.
    EXPECT_TRUE(float_::near_equal(inf, inf));

    float f = 1.0f;
    for (int i = 0; i < 10; ++i) f = std::nextafter(f, 2.0f);
    // The float32 check has the same allowance of ten units.
    EXPECT_TRUE(float_::near_equal_float32(1.0f, f));
    EXPECT_FALSE(float_::near_equal_float32(1.0f, std::nextafter(f, 2.0f)));
    EXPECT_TRUE(float_::near_equal_float32(0.0f, -0.0f));
    // The largest float and infinity are neighbouring bit patterns, one unit apart, so they count
    // as near; -infinity and infinity are as far apart as two values can be.
    EXPECT_TRUE(float_::near_equal_float32(std::numeric_limits<float>::max(),
                                           std::numeric_limits<float>::infinity()));
    EXPECT_FALSE(float_::near_equal_float32(-std::numeric_limits<float>::infinity(),
                                            std::numeric_limits<float>::infinity()));
    EXPECT_FALSE(float_::near_equal_float32(std::nanf(""), 1.0f));
    // Ties round up: 2.5 gives 3.
    EXPECT_EQ(float_::round_to_integer(2.5), 3);
    EXPECT_EQ(float_::round_to_integer(2.4999999), 2);
}

// --- make and to ----------------------------------------------------------------------

TEST(FloatTo, Sources) {
    auto to = [](Cell spec, TypeId target) {
        // to fills a fresh output cell from the spec and the target type.
        Cell out{};
        float_::to(&out, &spec, target);
        return out;
    };
    struct Case {
        Cell spec;
        TypeId target;
        TypeId type;
        double value;
    };
    Cell bin{};
    {
        bin.reset(TypeId::binary);
        bin.set_series_node(memory::alloc_bytes(8));
        SeriesBuffer* b = memory::buffer(bin.series_node());
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(1.5);
        // The eight bytes of 1.5 are stored most significant byte first: byte i takes bits 56 - 8i
        // and up.
        for (int i = 0; i < 8; ++i) b->tail[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
        b->tail += 8;
    }
    Cell blk{};
    block::make_at(blk, 2);
    // A two-element block is read as a mantissa and a decimal exponent: 15 times 10 to the -1 is
    // 1.5.
    block::append_copy(blk, num(TypeId::integer, 15));
    block::append_copy(blk, flt(-1.9));  // the exponent truncates to -1
    // Conversions to percent! keep the number as it is: integer! 5 becomes 500%. Text allows an
    // apostrophe between digit groups and a comma as the decimal mark. Leading space is skipped,
    // and a "%" sign divides by 100, so " 12.5% rest" gives 0.125 even with text after the sign.
    const Case cases[] = {
        {num(TypeId::integer, 5), TypeId::percent, TypeId::percent, 5.0},
        {flt(0.5), TypeId::percent, TypeId::percent, 0.5},
        {pct(0.5), TypeId::float_, TypeId::float_, 0.5},
        {num(TypeId::char_, 65), TypeId::float_, TypeId::float_, 65.0},
        {num(TypeId::time, 90.5), TypeId::float_, TypeId::float_, 90.5},
        {bin, TypeId::float_, TypeId::float_, 1.5},
        {blk, TypeId::float_, TypeId::float_, 1.5},
        {text_cell("1'000.5"), TypeId::float_, TypeId::float_, 1000.5},
        {text_cell("-2,5e3"), TypeId::float_, TypeId::float_, -2500.0},
        {text_cell("50"), TypeId::percent, TypeId::percent, 50.0},
        {text_cell(" 12.5% rest"), TypeId::percent, TypeId::percent, 0.125},
        {text_cell("0.5"), TypeId::percent, TypeId::percent, 0.5},
    };
    for (const Case& c : cases) {
        const Cell r = to(c.spec, c.target);
        EXPECT_EQ(r.type(), c.type) << c.value;
        EXPECT_DOUBLE_EQ(r.f64(), c.value);
    }
    // The molds confirm the stored values: 5 becomes "500%", and "50" without a sign becomes
    // "5000%".
    EXPECT_EQ(spent_mold(to(num(TypeId::integer, 5), TypeId::percent)), "500%");
    EXPECT_EQ(spent_mold(to(text_cell("50"), TypeId::percent)), "5000%");

    Cell three{};
    block::make_at(three, 3);
    for (int i = 0; i < 3; ++i) block::append_copy(three, num(TypeId::integer, 1));
    Cell none{};
    none.reset(TypeId::none);
    // Each of these fails with the same id: trailing junk, empty text, an exponent with no
    // mantissa, a block of three values, and none.
    for (const Cell& bad : {text_cell("1.5x"), text_cell(""), text_cell("e5"), three, none}) {
        Cell out{};
        Cell spec = bad;
        EXPECT_EQ(error_id([&] { float_::to(&out, &spec, TypeId::float_); }), "bad-to-arg");
    }
    Cell word_text = text_cell("abc");
    Cell out{};
    EXPECT_EQ(error_id([&] { float_::to(&out, &word_text, TypeId::percent); }), "bad-to-arg");
}

TEST(FloatRandom, SeededDrawsRepeatAndStayInRange) {
    auto draw = [](double v) {
        Cell c = flt(v);
        float_::random(&c, {});
        return c.f64();
    };
    Cell seed = flt(3.25);
    // Seeding uses the cell's value and leaves the cell unset.
    float_::random(&seed, {.seed = true});
    EXPECT_EQ(seed.type(), TypeId::unset);
    const double a = draw(10.0), b = draw(10.0);
    Cell again = flt(3.25);
    float_::random(&again, {.seed = true});
    // Reseeding with the same value repeats the same sequence of draws.
    EXPECT_EQ(draw(10.0), a);
    EXPECT_EQ(draw(10.0), b);
    for (int i = 0; i < 100; ++i) {
        // A negative bound draws from between the bound and zero.
        const double r = draw(-2.0);
        EXPECT_TRUE(r <= 0.0 && r >= -2.0) << r;
    }
}

}  // namespace
}  // namespace kiv
