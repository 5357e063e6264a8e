// float!: text, the mixed maths that every numeric module routes through, and
// the action handlers (percent! and time! inherit most of them). The type of a
// result follows its operands (time! wins, then a percent! left side), and the
// value is always plain IEEE: infinities and NaN print as 1.#INF and 1.#NaN.
#include "runtime/datatypes/float.h"

#include "runtime/core/buffer.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/money.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/text/dtoa.h"
#include "runtime/io/lexer.h"
#include "runtime/core/random.h"
#include "runtime/core/raise.h"
#include "runtime/text/unicode.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <charconv>
#include <cstring>
#include <iterator>
#include <string>

namespace kiv::float_ {

namespace {

// When set_options turns this on, to_text writes any magnitude below DBL_EPSILON as the kind's
// zero text, and redoes a too-long text that ends in 01 or 99 at the kind's retry precision.
bool pretty = false;
bool full = false;  // stored with the options; no text rule reads it

// One handler per right-operand type, indexed by TypeId and filled by set_math_route. math_op
// raises invalid-type when the entry for a tuple, money, vector, pair, point or date operand is
// still null.
MathRoute routes[type_count] = {};

// The shared text buffer of to_text: 31 characters and the NUL.
char text[32];

// These are masks for the IEEE double's sign, 11 exponent bits and 52 mantissa bits. An all-ones
// exponent marks an infinity when the mantissa is zero, and a NaN otherwise.
constexpr std::uint64_t sign_bit = 0x8000000000000000ull;
constexpr std::uint64_t exponent_bits = 0x7FF0000000000000ull;
constexpr std::uint64_t mantissa_bits = 0x000FFFFFFFFFFFFFull;

// Errors name actions and arguments with these words.
void word_cell(const char* name, Cell& out) { word::make_at(symbol::make(name), out); }

// The bad-to-arg error carries both the target datatype and the value that could not be converted.
[[noreturn]] void raise_bad_to_arg(TypeId target, const Cell& value) {
    const Cell type = datatype::of(target);
    runtime::raise_error(ErrorCategory::script, "bad-to-arg", &type, &value);
}

// Only the value's datatype goes into the error, not the value itself.
[[noreturn]] void raise_invalid_type(const Cell& value) {
    const Cell type = datatype::of(value.type());
    runtime::raise_error(ErrorCategory::script, "invalid-type", &type);
}

// not-related with the word of an action and a datatype.
[[noreturn]] void raise_not_related(const char* action, TypeId t) {
    Cell fn{};
    word_cell(action, fn);
    const Cell type = datatype::of(t);
    runtime::raise_error(ErrorCategory::script, "not-related", &fn, &type);
}

// These words are for error messages; every op other than the five listed gives "math".
const char* op_name(MathOp op) {
    switch (op) {
    case MathOp::add: return "add";
    case MathOp::subtract: return "subtract";
    case MathOp::multiply: return "multiply";
    case MathOp::divide: return "divide";
    case MathOp::remainder: return "remainder";
    default: return "math";
    }
}

// --- Text -------------------------------------------------------------------------

struct Scan {
    // This is true only for a '.' before the exponent, because the scan stops at the 'e'.
    bool point = false;
    int e = -1;          // index of "e", -1 when none
    int first_digit = -1;  // index of the first exponent digit 1-9, -1 when none
    int length = 0;
};

// Reads the shared text buffer, so it has to run again after each rewrite of text, since the
// indices go stale. For example, "1.5e+016" gives point true, e 3, first_digit 6 (the '1', after
// skipping '+' and '0') and length 8.
Scan scan_text() {
    Scan s;
    s.length = static_cast<int>(std::strlen(text));
    for (int i = 0; i < s.length; ++i) {
        if (text[i] == '.') s.point = true;
        if (text[i] == 'e') {
            s.e = i;
            int k = i + 1;
            while (k < s.length && text[k] <= '0') ++k;  // "+", "-" and leading zeros
            // When only signs and zeros follow the 'e', first_digit stays -1, and clean_exponent
            // then drops the exponent entirely.
            if (k < s.length) s.first_digit = k;
            break;
        }
    }
    return s;
}

// The pretty check: a text this long is a binary fraction showing through.
bool too_long(const Scan& s) {
    // With no exponent, the text is too long past 16 characters, or past 17 when the first digit
    // is '0'; "0.10000000000000001" (19 characters) counts. With an exponent, the part before the
    // 'e' must be over 16 characters.
    if (s.e < 0) {
        const int first = text[0] == '-' ? 1 : 0;
        return s.length > 16 && (text[first] != '0' || s.length > 17);
    }
    return s.e > 16;
}

// Looks at the last two characters before the exponent. "0.10000000000000001" ends in 01 and
// qualifies, while "0.30000000000000004" ends in 04 and keeps its digits.
bool ends_in_01_or_99(const Scan& s) {
    const int end = s.e < 0 ? s.length : s.e;
    if (end < 2) return false;
    const char a = text[end - 2], b = text[end - 1];
    return (a == '0' && b == '1') || (a == '9' && b == '9');
}

// write_with's text for a value that is exactly a decimal of at most
// precision significant digits which %g writes with no exponent (1.5,
// -0.25, 1200, 0.0625): its digits written straight, which is what to_chars
// would write, with none of its search for the shortest digits. False,
// nothing written, for any other value (0.1 and most other fractions of
// tenths are not exact in binary, and go to to_chars).
bool write_exact(int precision, double value) {
    // Since k must index this table, values needing 16 or more decimals fall through to to_chars.
    static constexpr double tens[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const double a = std::fabs(value);
    if (!(a > 0.0) || a >= 1e15) return false;  // zero (and its sign), NaN, and the larger ones
    // a is mantissa * 2^e; a * 10^k = mantissa * 5^k * 2^(e + k) is an
    // integer from the fewest decimals k that make up for the 2s that e
    // takes away and the mantissa's zero bits do not.
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(a);
    // a is positive, so shifting away the 52 fraction bits leaves only the biased exponent.
    const int biased = static_cast<int>(bits >> 52);
    if (biased == 0) return false;  // subnormal: far too small
    // The implicit leading 1 is restored, and 1075 is the 1023 bias plus the 52 fraction bits, so
    // a equals mantissa * 2^e exactly.
    const std::uint64_t mantissa = (bits & mantissa_bits) | (std::uint64_t{1} << 52);
    const int e = biased - 1075;
    // Worked example: 0.0625 has mantissa 2^52 and e = -56, with 52 trailing zero bits, so k = 4
    // and p = 625. For 1.5, the mantissa 3 * 2^51 with e = -52 gives k = 1 and p = 15.
    const int k = std::max(0, -e - std::countr_zero(mantissa));
    if (k >= static_cast<int>(std::size(tens))) return false;
    const double p = a * tens[k];  // exact while the integer it is stays below 2^53
    // Above 2^53, p might not be the exact integer, so these go to to_chars.
    if (p >= 9007199254740992.0) return false;
    char digits[20];
    int n = 0;
    // The digits are stored least significant first, so 625 becomes "526" with n = 3.
    for (std::uint64_t m = static_cast<std::uint64_t>(p); m != 0; m /= 10) digits[n++] = static_cast<char>('0' + m % 10);
    int significant = n;  // the fewest decimals leave no zero at the end but an integer's
    // An integer's own trailing zeros do not count as significant: 1200 has digits "0021", z = 2,
    // and 2 significant digits. The loop stops because the top digit of a value of at least 1 is
    // never zero.
    if (k == 0) {
        int z = 0;
        while (digits[z] == '0') ++z;
        significant -= z;
    }
    // For 625 with k = 4, the exponent is 3 - 1 - 4 = -2, since 0.0625 is 6.25e-2.
    const int exponent = n - 1 - k;  // of the first digit
    // This is the same test %g uses to choose exponent form, so any value accepted here would also
    // have been written by %g without an exponent.
    if (significant > precision || exponent < -4 || exponent >= precision) return false;
    char* t = text;
    if (value < 0) *t++ = '-';
    // For exponent -2, this writes "0.0", and the digits then follow to give "0.0625".
    if (exponent < 0) {
        *t++ = '0';
        *t++ = '.';
        for (int i = exponent + 1; i < 0; ++i) *t++ = '0';
    }
    for (int i = n - 1; i >= 0; --i) {
        *t++ = digits[i];
        // The point goes after the digit with index k. For 15 with k = 1, this writes '1', then
        // '.', then '5', giving "1.5".
        if (i == k && k > 0 && exponent >= 0) *t++ = '.';
    }
    *t = '\0';
    return true;
}

// The text printf's "%.<precision>g" gives, which to_chars writes without
// printf's multi-precision arithmetic.
void write_with(int precision, double value) {
    if (write_exact(precision, value)) return;
    // The general format with a precision gives %g's choice between fixed and exponent form and
    // drops trailing zeros in the same way.
    const std::to_chars_result r =
        std::to_chars(text, text + sizeof text - 1, value, std::chars_format::general, precision);
    *r.ptr = '\0';  // 31 characters hold any %g text of up to 17 digits
}

// Rewrites the exponent as "e", an optional "-" and digits without zeros
// in front (1e+016 and 1e+16 both give 1e16).
void clean_exponent(const Scan& s) {
    if (s.e < 0) return;
    // The sign is searched for only from the 'e' onward, so a leading '-' of the value is not
    // taken for the exponent's sign.
    const bool negative = std::strchr(text + s.e, '-') != nullptr;
    std::string digits = s.first_digit < 0 ? std::string() : std::string(text + s.first_digit);
    std::string out(text, static_cast<std::size_t>(s.e));
    // For example, "1e+016" becomes "1e16", "1e-05" becomes "1e-5", and "1e+00" becomes "1"
    // because it has no nonzero exponent digit.
    if (!digits.empty()) out += negative ? "e-" + digits : "e" + digits;
    // The rewrite only drops characters, so it always fits back into text.
    std::snprintf(text, sizeof text, "%s", out.c_str());
}

// --- Random -----------------------------------------------------------------------

std::uint32_t draw(bool secure) { return random::draw(secure); }

// --- Conversion -------------------------------------------------------------------

// The UTF-8 text of an any-string value from its head.
std::string utf8_text(Cell& value) {
    // Encodes one character at a time from the head, whatever the buffer's unit width is.
    const std::int32_t n = string::length_from_head(value);
    const std::uint8_t* p = string::head_pointer(value);
    const std::uint32_t unit = memory::buffer(value.series_node())->unit();
    std::string out;
    std::uint8_t bytes[4];
    for (std::int32_t i = 0; i < n; ++i) {
        const std::uint32_t cp = string::get_char(p + static_cast<std::size_t>(i) * unit, unit);
        out.append(reinterpret_cast<const char*>(bytes),
                   static_cast<std::size_t>(unicode::encode_utf8_char(cp, bytes)));
    }
    return out;
}

// These are the text types that to hands to from_text; any other unlisted type raises bad-to-arg.
bool is_text_type(TypeId t) {
    return t == TypeId::string || t == TypeId::file || t == TypeId::url || t == TypeId::tag ||
           t == TypeId::email || t == TypeId::ref;
}

double from_text(Cell& spec, TypeId target) {
    // For float!, the lexer reads the units directly, and any nonzero error code becomes
    // bad-to-arg.
    if (target == TypeId::float_) {
        std::int32_t error = 0;
        const std::int32_t n = string::length_from_head(spec);
        const std::uint8_t* p = string::head_pointer(spec);
        const double v =
            lexer::string_to_float(p, n, memory::buffer(spec.series_node())->unit(), error);
        if (error != 0) raise_bad_to_arg(target, spec);
        return v;
    }
    // to percent!: the first value of the text decides; an integer gives
    // its value as the fraction, a float or a percent its float64.
    const std::string utf8 = utf8_text(spec);
    Cell first{};
    if (!lexer::scan_first_value(utf8.data(), static_cast<std::int32_t>(utf8.size()), first))
        raise_bad_to_arg(target, spec);
    if (first.is(TypeId::integer)) return first.int_value();
    if (first.is(TypeId::float_) || first.is(TypeId::percent)) return first.f64();
    raise_bad_to_arg(target, spec);
}

// The first up to 8 bytes are read big-endian as the raw bit pattern, not as a number. An empty
// binary gives 0.0, and the single byte 01 gives bits 1, a tiny subnormal rather than 1.0.
double from_binary(const Cell& spec) {
    const SeriesBuffer* buf = memory::buffer(spec.series_node());
    const std::uint8_t* p = buf->head + spec.series_head();
    std::int32_t n = static_cast<std::int32_t>(buf->tail - p);
    if (n < 0) n = 0;
    if (n > 8) n = 8;
    std::uint64_t bits = 0;
    for (std::int32_t i = 0; i < n; ++i) bits = bits << 8 | p[i];
    return std::bit_cast<double>(bits);
}

// Only a two-element block of integers or floats is accepted, read as mantissa and decimal
// exponent with the exponent truncated. For example, [2 3] gives 2000.0.
double from_pair_block(Cell& spec, TypeId target) {
    if (block::count_from_head(spec) != 2) raise_bad_to_arg(target, spec);
    const Cell* c = block::head_cell(spec);
    double parts[2];
    for (int i = 0; i < 2; ++i) {
        if (c[i].is(TypeId::integer)) parts[i] = c[i].int_value();
        else if (c[i].is(TypeId::float_)) parts[i] = c[i].f64();
        else raise_bad_to_arg(TypeId::float_, spec);
    }
    return parts[0] * std::pow(10.0, std::trunc(parts[1]));
}

// --- Comparison -------------------------------------------------------------------

// Maps a float64 pattern onto one monotonic unsigned order.
std::uint64_t ordered(double v) {
    const std::uint64_t u = std::bit_cast<std::uint64_t>(v);
    // Negative patterns are negated modulo 2^64 so that larger magnitudes map lower, and positive
    // patterns get the top bit set. Both -0.0 and 0.0 land on sign_bit, and the gap between two
    // mapped values counts the doubles between them.
    return (u & sign_bit) != 0 ? ~u + 1 : u | sign_bit;
}

// This is the same ordering for 32-bit floats, used by near_equal_float32.
std::uint32_t ordered32(float v) {
    const std::uint32_t u = std::bit_cast<std::uint32_t>(v);
    return (u & 0x80000000u) != 0 ? ~u + 1 : u | 0x80000000u;
}

// --- Rounding ---------------------------------------------------------------------

double round_scaled(double v, const RoundRefinements& how) {
    // The directed modes are checked first and ignore ties entirely.
    if (how.down) return std::trunc(v);
    if (how.floor) return std::floor(v);
    if (how.ceiling) return std::ceil(v);
    // The magnitude is rounded and the sign copied back, so tie rules are symmetric: by default
    // -2.5 gives -3. Only half_ceiling, which returns ceil directly, gives -2. With even, 2.5
    // gives 2 and 3.5 gives 4, because fmod gives 0.5 and 1.5.
    const double a = std::fabs(v);
    const double low = std::floor(a);
    const double half = low + 0.5;
    double m;
    if (a > half) m = low + 1.0;
    else if (a < half) m = low;
    else if (how.even) m = std::fmod(a, 2.0) < 1.0 ? low : low + 1.0;
    else if (how.half_down) m = low;
    else if (how.half_ceiling) return std::ceil(v);
    else m = low + 1.0;
    return std::copysign(m, v);
}

}  // namespace

// --- Options ------------------------------------------------------------------------

void set_options(bool pretty_on, bool full_on) {
    pretty = pretty_on;
    full = full_on;
}

// --- Text -------------------------------------------------------------------------

const char* to_text(double value, TextKind kind) {
    // Non-finite values return literal texts and never touch the shared buffer.
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    if ((bits & exponent_bits) == exponent_bits) {
        if ((bits & mantissa_bits) != 0) return "1.#NaN";
        return (bits & sign_bit) != 0 ? "-1.#INF" : "1.#INF";
    }
    // The formats table is indexed by the TextKind value, so its rows must follow that enum's
    // order.
    struct Format {
        int first;   // significant digits written first (%g's precision)
        int retry;   // and when that text is too long and ends in 01 or 99
        const char* zero;
    };
    static constexpr Format formats[] = {
        {7, 5, "0.0"},  {16, 14, "0.0"}, {7, 14, "0%"},
        {13, 14, "0%"}, {0, 5, "0.0"},   {7, 5, "0"},
    };
    const Format& f = formats[static_cast<int>(kind)];
    const bool percent_kind = kind == TextKind::float32_percent || kind == TextKind::percent;
    // Without pretty, zero goes on to to_chars, giving "0", and the float kinds then get ".0"
    // appended.
    if (pretty && std::fabs(value) < DBL_EPSILON) return f.zero;

    if (kind == TextKind::seconds) {
        // Seconds take dtoa's text with 6 digits and skip write_with.
        std::snprintf(text, sizeof text, "%s", dtoa::form_float(value, 6, false));
    } else {
        write_with(f.first, value);
    }
    Scan s = scan_text();
    // The rescan is needed because the retried text has new positions for its point and exponent.
    if (pretty && too_long(s) && ends_in_01_or_99(s)) {
        write_with(f.retry, value);
        s = scan_text();
    }
    clean_exponent(s);
    if (percent_kind) {
        // strncat is bounded by the space left, so a full buffer drops the '%' rather than
        // overflowing.
        std::strncat(text, "%", sizeof text - std::strlen(text) - 1);
    } else if ((kind == TextKind::float32 || kind == TextKind::float64) && !s.point) {
        char* e = std::strchr(text, 'e');
        const std::size_t at =
            e != nullptr ? static_cast<std::size_t>(e - text) : std::strlen(text);
        std::string out(text, at);
        out += ".0";
        out += text + at;
        std::snprintf(text, sizeof text, "%s", out.c_str());
    }
    // The result points into the shared buffer or at a literal, so the next call overwrites it; a
    // caller must copy the text before calling again.
    return text;
}

// --- Cells --------------------------------------------------------------------------

Cell* make_in(const Cell& blk, double v) {
    // The new cell is appended to the block's series and then filled with v.
    Cell* cell = buffer::append_cell(blk.series_node());
    make_at(*cell, v);
    return cell;
}

// Only integer!, float! and percent! are accepted; any other type raises bad-to-arg naming float!.
double from_number(const Cell& value) {
    if (value.is(TypeId::integer)) return value.int_value();
    if (value.is(TypeId::float_) || value.is(TypeId::percent)) return value.f64();
    raise_bad_to_arg(TypeId::float_, value);
}

// --- Tests ----------------------------------------------------------------------------

bool is_nan(double v) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    return (bits & exponent_bits) == exponent_bits && (bits & mantissa_bits) != 0;
}

// This is true for both infinities and for NaN.
bool is_not_finite(double v) {
    return (std::bit_cast<std::uint64_t>(v) & exponent_bits) == exponent_bits;
}

// A NaN is never near-equal, not even to itself. Values closer than DBL_EPSILON count as equal,
// which matters near zero; otherwise up to 10 doubles may lie between them. For example, 1.0 and
// 1.0 + 2 * DBL_EPSILON are equal, but 1e10 and 1e10 + 1 are not.
bool near_equal(double a, double b) {
    if (is_nan(a) || is_nan(b)) return false;
    if (a == b) return true;
    if (std::fabs(a - b) < DBL_EPSILON) return true;
    const std::uint64_t x = ordered(a), y = ordered(b);
    return (x > y ? x - y : y - x) <= 10;
}

bool near_equal_float32(float a, float b) {
    // a != a holds only for NaN.
    if (a != a || b != b) return false;
    if (a == b) return true;
    const std::uint32_t ua = std::bit_cast<std::uint32_t>(a), ub = std::bit_cast<std::uint32_t>(b);
    const std::uint32_t ma = ua & 0x7FFFFFFFu, mb = ub & 0x7FFFFFFFu;
    // When both magnitudes lie below the largest finite float, any two zeros are equal whatever
    // their signs, and otherwise up to 10 floats may lie between the values.
    if (ma <= 0x7F7FFFFEu && mb <= 0x7F7FFFFEu) {
        if (ma == 0 && mb == 0) return true;
        const std::uint32_t x = ordered32(a), y = ordered32(b);
        return (x > y ? x - y : y - x) <= 10;
    }
    // Infinity or the largest finite value: same sign and close magnitudes.
    if ((ua ^ ub) & 0x80000000u) return false;
    return (ma > mb ? ma - mb : mb - ma) < 0x100000u;
}

// The cast truncates toward zero, so 1.7 gives 2 and 1.2 gives 1, while -1.2 gives -0.7 and
// truncates to 0.
std::int32_t round_to_integer(double v) {
    return static_cast<std::int32_t>(v + 0.49999999999999994);
}

// --- Maths --------------------------------------------------------------------------

double apply_op(double left, double right, MathOp op) {
    // Division by zero follows IEEE and yields an infinity or NaN without raising.
    switch (op) {
    case MathOp::add: return left + right;
    case MathOp::subtract: return left - right;
    case MathOp::multiply: return left * right;
    case MathOp::divide: return left / right;
    case MathOp::remainder:
        // right * 0.0 is 0.0 only for a finite right, because an infinity or NaN times zero is
        // NaN. With an infinite divisor, a finite left comes back unchanged and a non-finite left
        // gives NaN.
        if (right * 0.0 == 0.0) return std::fmod(left, right);  // finite divisor
        if (is_nan(right)) return right;
        return is_not_finite(left) ? std::numeric_limits<double>::quiet_NaN() : left;
    default: {
        Cell fn{};
        word_cell(op_name(op), fn);
        runtime::raise_error(ErrorCategory::script, "cannot-use", &fn);
    }
    }
}

// Other modules register here the handler that takes over when their type is on the right of a
// float, percent or time.
void set_math_route(TypeId right_type, MathRoute route) {
    routes[static_cast<int>(right_type)] = route;
}

Cell* math_op(Cell* left, Cell* right, MathOp op) {
    const TypeId l = left->type();
    const TypeId r = right->type();
    switch (r) {
    // These routes receive the operands in their original order.
    case TypeId::tuple:
    case TypeId::money:
    case TypeId::vector:
        if (routes[static_cast<int>(r)] == nullptr) raise_invalid_type(*right);
        return routes[static_cast<int>(r)](left, right, op);
    case TypeId::pair:
    case TypeId::point2d:
    case TypeId::point3d:
    // A number minus, or divided by, a pair, point or date is refused unless the left side is a
    // time!. The other operations swap the two cells, so the route sees the compound value first;
    // both cells are changed by the swap.
    case TypeId::date: {
        if (l != TypeId::time && (op == MathOp::subtract || op == MathOp::divide))
            raise_not_related(op_name(op), r);
        if (routes[static_cast<int>(r)] == nullptr) raise_invalid_type(*right);
        const Cell number = *left;  // the pair or point goes first
        *left = *right;
        *right = number;
        return routes[static_cast<int>(r)](left, right, op);
    }
    case TypeId::integer:
    case TypeId::float_:
    case TypeId::percent:
    case TypeId::time:
        break;
    // A char! is taken as its code, but only with a float! or integer! on the left.
    case TypeId::char_:
        if (l == TypeId::time || l == TypeId::percent) raise_invalid_type(*right);
        break;
    default:
        raise_invalid_type(*right);
    }
    const double a = l == TypeId::integer ? left->int_value() : left->f64();
    const double b =
        r == TypeId::integer || r == TypeId::char_ ? right->int_value() : right->f64();
    // A time! operand makes a time!, except a ratio of two durations.
    TypeId result = TypeId::float_;
    // For example, 10:00 / 0:30 gives the float 20.0, while 10:00 * 2 stays a time. A percent! on
    // the left keeps percent!, so 50% + 1 gives 1.5 as percent!. A time! on either side wins over
    // percent!.
    if (l == TypeId::time || r == TypeId::time) {
        if (!(l == r && op == MathOp::divide)) result = TypeId::time;
    } else if (l == TypeId::percent) {
        result = TypeId::percent;
    }
    const double v = apply_op(a, b, op);
    left->reset(result);
    left->set_f64(v);
    return left;
}

// --- Handlers -----------------------------------------------------------------------

Cell* to(Cell* proto, Cell* spec, TypeId type) {
    // Any requested type other than percent! gives float!, and make goes through this same
    // handler.
    const TypeId target = type == TypeId::percent ? TypeId::percent : TypeId::float_;
    double v = 0.0;
    const TypeId t = spec->type();
    switch (t) {
    case TypeId::integer:
    case TypeId::char_:
        v = spec->int_value();
        break;
    case TypeId::float_:
    case TypeId::percent:
    case TypeId::time:
        v = spec->f64();
        break;
    case TypeId::money:
        v = money::to_float(*spec);
        break;
    case TypeId::binary:
        v = from_binary(*spec);
        break;
    case TypeId::block:
    case TypeId::paren:
    case TypeId::hash:
        v = from_pair_block(*spec, target);
        break;
    default:
        if (!is_text_type(t)) raise_bad_to_arg(target, *spec);
        v = from_text(*spec, target);
    }
    proto->reset(target);
    proto->set_f64(v);
    return proto;
}

Cell* random(Cell* value, const RandomRefinements& how) {
    if (how.seed) {
        // The seed is the XOR of the two halves of the value's bit pattern, so equal floats always
        // seed alike; the result is unset.
        const std::uint32_t s = value->f64_low() ^ value->f64_high();
        random::seed(s);
        value->reset(TypeId::unset);
        return value;
    }
    const double v = value->f64();
    double r;
    if (how.secure) {
        // The secure path combines two secure draws into one fraction before scaling it by v,
        // while the plain path uses a single draw.
        const double s1 = draw(true);
        const double s2 = draw(true);
        r = v * (s2 + s1 / 2147483647.0) / 2147483648.0;
    } else {
        r = static_cast<std::int32_t>(draw(false)) / 2147483647.0 * v;
    }
    value->set_f64(r);
    return value;
}

// Uses to_text, so the pretty option applies. It returns the part budget minus the characters
// written.
std::int32_t form(Cell* value, NodeId out, Cell*, std::int32_t part) {
    const char* t = to_text(value->f64(), TextKind::float64);
    string::append_nul_text(out, t);
    return part - static_cast<std::int32_t>(std::strlen(t));
}

std::int32_t mold(Cell* value, NodeId out, MoldOptions, Cell*, std::int32_t part,
                  std::int32_t) {
    // Unlike form, mold goes through dtoa and is unaffected by pretty.
    const char* t = dtoa::form_float(value->f64(), 0, true);
    string::append_nul_text(out, t);
    return part - static_cast<std::int32_t>(std::strlen(t));
}

std::int32_t compare(Cell* value1, Cell* value2, CompareOp op) {
    const TypeId r = value2->type();
    // Strict, same and find treat any type mismatch as unequal before looking at the values.
    if ((op == CompareOp::strict_equal || op == CompareOp::same || op == CompareOp::find) &&
        value1->type() != r)
        return 1;
    const double a = value1->f64();
    double b;
    switch (r) {
    case TypeId::integer: b = value2->int_value(); break;
    case TypeId::float_:
    case TypeId::percent:
    case TypeId::time: b = value2->f64(); break;
    case TypeId::money:
        return money::compare_with_float(a, value2, op);
    default: return not_comparable;
    }
    switch (op) {
    case CompareOp::equal:
    // Both operations return 0 when the values are near-equal, so 0 means "equal" for either one.
    case CompareOp::not_equal: return near_equal(a, b) ? 0 : 1;
    // Exact == makes 0.0 and -0.0 strictly equal, while same compares bit patterns, so those two
    // differ and a NaN is the same as an identical NaN.
    case CompareOp::strict_equal: return a == b ? 0 : 1;
    case CompareOp::same:
        return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) ? 0 : 1;
    default:
        break;
    }
    if (is_nan(a) || is_nan(b)) {
        // Every ordering question about NaN answers false.
        if (op == CompareOp::lesser || op == CompareOp::lesser_or_equal) return 1;
        if (op == CompareOp::greater || op == CompareOp::greater_or_equal) return -1;
        // find reaches this point too, and with a NaN it always reports a mismatch.
        return op == CompareOp::find ? 1 : 0;
    }
    // The result is -1, 0 or 1; for example, 2.0 against 1 gives 1.
    return (a > b) - (a < b);
}

Cell* absolute(Cell* value) {
    // Only the payload changes, so a percent! or time! keeps its type.
    value->set_f64(std::fabs(value->f64()));
    return value;
}

namespace {
// math_op's result for a float! and a float! or integer! on its right, the
// commonest operands, without its choice of types; false for any other pair
// (the handlers also serve percent! and time! on the left).
template <MathOp Op>
bool float_pair(Cell* left, const Cell* right) {
    // This fast path skips math_op's type choice, so it is taken only for a float! on the left,
    // where the result is float! anyway.
    if (!left->is(TypeId::float_)) return false;
    double b;
    if (right->is(TypeId::float_)) b = right->f64();
    else if (right->is(TypeId::integer)) b = right->int_value();
    else return false;
    const double v = apply_op(left->f64(), b, Op);
    left->reset(TypeId::float_);
    left->set_f64(v);
    return true;
}
}  // namespace

Cell* add(Cell* value1, Cell* value2) {
    return float_pair<MathOp::add>(value1, value2) ? value1 : math_op(value1, value2, MathOp::add);
}
Cell* divide(Cell* value1, Cell* value2) {
    return float_pair<MathOp::divide>(value1, value2) ? value1 : math_op(value1, value2, MathOp::divide);
}
Cell* multiply(Cell* value1, Cell* value2) {
    return float_pair<MathOp::multiply>(value1, value2) ? value1 : math_op(value1, value2, MathOp::multiply);
}

Cell* negate(Cell* value) {
    // Since 0.0 - 0.0 is 0.0, negating either zero gives positive zero.
    value->set_f64(0.0 - value->f64());
    return value;
}

// Only integer! and float! exponents are accepted; the result keeps the number's own type, so a
// percent! stays percent!.
Cell* power(Cell* number, Cell* exponent) {
    double e;
    if (exponent->is(TypeId::integer)) {
        e = exponent->int_value();
    } else if (exponent->is(TypeId::float_)) {
        e = exponent->f64();
    } else {
        Cell fn{}, arg{};
        word_cell("power", fn);
        const Cell type = datatype::of(exponent->type());
        word_cell("exponent", arg);
        runtime::raise_error(ErrorCategory::script, "expect-arg", &fn, &type, &arg);
    }
    number->set_f64(std::pow(number->f64(), e));
    return number;
}

// Remainder always goes through math_op, with no fast path.
Cell* remainder(Cell* value1, Cell* value2) { return math_op(value1, value2, MathOp::remainder); }

Cell* round(Cell* n, const RoundRefinements& how) {
    if (how.scale != nullptr && how.scale->is(TypeId::money)) raise_not_related("round", TypeId::money);
    const bool percent_value = n->is(TypeId::percent);
    // The default step for a percent is one whole percent: 12.345% is 0.12345, which rounds to
    // 0.12, that is 12%.
    double sc = percent_value ? 0.01 : 1.0;
    if (how.scale != nullptr) {
        if (how.scale->is(TypeId::integer)) sc = std::fabs(static_cast<double>(how.scale->int_value()));
        else if (how.scale->is(TypeId::float_) || how.scale->is(TypeId::percent) || how.scale->is(TypeId::time))
            sc = std::fabs(how.scale->f64());
        else raise_invalid_type(*how.scale);
        // A plain number scales a percent in percent units; a percent! scale
        // already holds its fraction.
        if (percent_value && !how.scale->is(TypeId::percent)) sc /= 100.0;
    }
    const double value = n->f64();
    // Beyond 2^53 steps, the value has no fraction at this scale and is returned unchanged with
    // its own type. For example, 1e20 with step 1 is returned as is.
    if (std::fabs(value) * 0x1p-53 > sc) return n;  // no fraction left to round
    if (sc == 0.0 || is_nan(sc)) return n;          // no step: nothing to round to

    double result;
    // For example, 1234 with step 100 goes 12.34, then 12, then 1200.
    if (sc >= 1.0) {
        result = round_scaled(value / sc, how) * sc;
        if (std::isinf(result)) runtime::raise_error(ErrorCategory::math, "overflow");
    } else {
        // Small steps multiply by the reciprocal. For example, 0.125 with step 0.25 becomes 0.5,
        // rounds up to 1, and divides back to 0.25.
        int e = 0;
        double v = value;
        double s = sc;
        int exp = 0;
        const double m = std::frexp(sc, &exp);
        if (exp <= -1022) {  // 1 / scale would overflow: work on scaled values
            e = exp;
            v = std::ldexp(value, -e);
            s = m;
        }
        const double r = round_scaled(v * (1.0 / s), how);
        result = std::ldexp(r / (1.0 / s), e);
    }

    // An integer scale gives an integer! result, and raises overflow outside the int32 range.
    if (how.scale != nullptr && how.scale->is(TypeId::integer)) {
        if (!(result >= -2147483648.0 && result <= 2147483647.0))
            runtime::raise_error(ErrorCategory::math, "overflow");
        n->reset(TypeId::integer);
        n->set_int(static_cast<std::int32_t>(result));
        return n;
    }
    // Any other scale lends its type to the result, so round/to 1.26 10% gives 1.3 as percent!,
    // that is 130%.
    if (how.scale != nullptr) n->reset(how.scale->type());
    n->set_f64(result);
    return n;
}

Cell* subtract(Cell* value1, Cell* value2) {
    return float_pair<MathOp::subtract>(value1, value2) ? value1 : math_op(value1, value2, MathOp::subtract);
}

namespace {
// NaN and values outside int32 give INT32_MIN, which is even, so even? holds for them.
std::int32_t truncated(double v) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}
}  // namespace

// The test truncates toward zero first: 3.7 and -3.7 both count as odd.
std::int32_t even_q(Cell* value) { return (truncated(value->f64()) & 1) == 0 ? 1 : 0; }
std::int32_t odd_q(Cell* value) { return (truncated(value->f64()) & 1) != 0 ? 1 : 0; }

void init() {
    // make and to share the to handler.
    static constexpr registry::Registration r{TypeId::float_, registry::table({
                                                  {Action::make, to},
                                                  {Action::random, random},
                                                  {Action::to, to},
                                                  {Action::form, form},
                                                  {Action::mold, mold},
                                                  {Action::compare, compare},
                                                  {Action::absolute, absolute},
                                                  {Action::add, add},
                                                  {Action::divide, divide},
                                                  {Action::multiply, multiply},
                                                  {Action::negate, negate},
                                                  {Action::power, power},
                                                  {Action::remainder, remainder},
                                                  {Action::round, round},
                                                  {Action::subtract, subtract},
                                                  {Action::even_q, even_q},
                                                  {Action::odd_q, odd_q},
                                              })};  // ORDER ACTIONS
    registry::register_type(r);
}

}  // namespace kiv::float_
