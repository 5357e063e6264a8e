// time!: conversions, the h:mm:ss text, field access and float arithmetic on
// the seconds. Every result that is stored as a time! is finite: an infinite
// or NaN outcome raises an error instead of making a time that cannot be shown.
#include "runtime/datatypes/time.h"

#include "runtime/core/buffer.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/ownership.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/datatypes/words.h"
#include "runtime/text/dtoa.h"
#include "runtime/io/lexer.h"
#include "runtime/core/raise.h"
#include "runtime/text/unicode.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

namespace kiv::time {

namespace {

// The cell that a path get hands back: always a scalar, copied by the caller.
Cell path_result{};

// Builds a word! cell for an action's name, so that not_related can pass the refused action to the
// error as a word.
Cell word_cell(const char* name) {
    Cell c{};
    word::make_kind_at(TypeId::word, name, c);
    return c;
}

// Never returns, so callers such as from_block and to use it as a guard with nothing after it. The
// error carries the time! datatype and the whole offending value, not the part that failed.
[[noreturn]] void bad_to_arg(const Cell& value) {
    const Cell type = datatype::of(TypeId::time);
    runtime::raise_error(ErrorCategory::script, "bad-to-arg", &type, &value);
}

// The error arguments are the datatype of t and the action as a word, as in time * time or time -
// date.
[[noreturn]] void not_related(TypeId t, const char* action) {
    const Cell type = datatype::of(t);
    const Cell word = word_cell(action);
    runtime::raise_error(ErrorCategory::script, "not-related", &type, &word);
}

// The error names only the value's datatype, not the value.
[[noreturn]] void invalid_type(const Cell& value) {
    const Cell type = datatype::of(value.type());
    runtime::raise_error(ErrorCategory::script, "invalid-type", &type);
}

[[noreturn]] void overflow() { runtime::raise_error(ErrorCategory::math, "overflow"); }

// A time that cannot be shown is out of range: no infinite or NaN times.
double checked(double seconds) {
    // Hands back its argument unchanged, so a caller can wrap the value it stores, as in
    // set_f64(checked(result)). It raises before anything is written.
    if (!std::isfinite(seconds)) overflow();
    return seconds;
}

// Checks the exact symbol first, then both canonical ids, so a spelling that differs from the
// known word only in letter case still matches.
bool is_word_of(const Cell& w, words::Sym known) {
    const symbol::SymbolId id = words::id(known);
    return w.word_symbol() == id || symbol::resolve_alias(w.word_symbol()) == symbol::resolve_alias(id);
}

// h:mm:ss from a block of one to three numbers; only the first may be negative.
double from_block(Cell& spec) {
    // Hours and minutes must be integer!; only the third item may be a float!, and only a finite
    // one. The sign of the hours applies to the whole time: [-1 30] gives -(1 * seconds_per_hour +
    // 30 * seconds_per_minute), not -1 hour plus 30 minutes.
    const std::int32_t n = block::count_from_head(spec);
    if (n < 1 || n > 3) bad_to_arg(spec);
    const Cell* item = block::head_cell(spec);
    double parts[3] = {0.0, 0.0, 0.0};
    for (std::int32_t i = 0; i < n; ++i) {
        const Cell& c = item[i];
        if (c.is(TypeId::integer)) parts[i] = c.int_value();
        else if (i == 2 && c.is(TypeId::float_) && std::isfinite(c.f64())) parts[i] = c.f64();
        else bad_to_arg(spec);
        if (i > 0 && parts[i] < 0) bad_to_arg(spec);
    }
    const double magnitude =
        std::fabs(parts[0]) * seconds_per_hour + parts[1] * seconds_per_minute + parts[2];
    return parts[0] < 0 ? -magnitude : magnitude;
}

// The first value that the text from its head loads to, which must be a time.
double from_text(Cell& spec) {
    // The any-string is converted to UTF-8 and lexed, and only its first value is used. Text whose
    // first value is not a time!, such as "12", raises bad-to-arg.
    const std::string utf8 = string::utf8_of(spec);
    Cell loaded{};
    if (!lexer::scan_first_value(utf8.data(), static_cast<std::int32_t>(utf8.size()), loaded) ||
        !loaded.is(TypeId::time))
        bad_to_arg(spec);
    return loaded.f64();
}

// Appends a NUL-terminated ASCII text; returns its length.
std::int32_t append(NodeId out, const char* text) {
    // Returns the length so that form_hms can total the bytes it writes and report them against
    // part.
    string::append_nul_text(out, text);
    return static_cast<std::int32_t>(std::strlen(text));
}

// Field number of a path or pick element: 1-3 or a field word; 0 otherwise.
std::int32_t element_field(const Cell& element, const Cell& value) {
    // Integers 1 to 3 pass through as field numbers. Any other integer, and any value that is
    // neither integer nor word, gives 0.
    if (element.is(TypeId::integer)) {
        const std::int32_t i = element.int_value();
        return i >= 1 && i <= 3 ? i : 0;
    }
    // field_number raises cannot-use for an unknown word when value is a time!, and returns -1
    // otherwise. Callers treat any f <= 0 as no field.
    if (word::is_any_word(element.type())) return field_number(element, value);
    return 0;
}

// The time's operand: integer!, float!, percent! or time!; anything else
// (char! included, as for float! times) is an invalid type.
double operand(const Cell& value) {
    // invalid_type never returns, so the default case needs no return value.
    switch (value.type()) {
    case TypeId::integer: return value.int_value();
    case TypeId::float_:
    case TypeId::percent:
    case TypeId::time: return value.f64();
    default: invalid_type(value);
    }
}

// Selects the arithmetic in math; divide and remainder share its zero check.
enum class MathOp { add, subtract, multiply, divide, remainder };

// Hands the operation to the other operand's type with the operands swapped
// (time + date, time op pair); false when that type has no handler.
bool swapped(Cell* value1, Cell* value2, Action a) {
    using Binary = handler::Binary;
    // Fetches the right operand's type's handler for the same action. For any other action h stays
    // null and the caller falls back to math.
    Binary h = nullptr;
    switch (a) {
    case Action::add: h = registry::handler<Action::add>(value2->type()); break;
    case Action::subtract: h = registry::handler<Action::subtract>(value2->type()); break;
    case Action::multiply: h = registry::handler<Action::multiply>(value2->type()); break;
    case Action::divide: h = registry::handler<Action::divide>(value2->type()); break;
    case Action::remainder: h = registry::handler<Action::remainder>(value2->type()); break;
    default: break;
    }
    if (h == nullptr) return false;
    // The right operand becomes the handler's first argument and the time its second. The result
    // is copied out at once because the handler may return a pointer to one of these locals.
    Cell other = *value2;
    Cell number = *value1;
    *value1 = *h(&other, &number);
    return true;
}

// The right operand is read first, so a bad type raises before value1 changes. Dividing by a time!
// gives a float! (1:00 / 0:30 gives 2.0); every other case stays a time!.
Cell* math(Cell* value1, Cell* value2, MathOp op) {
    const double b = operand(*value2);
    const double a = value1->f64();
    double r = 0.0;
    switch (op) {
    case MathOp::add: r = a + b; break;
    case MathOp::subtract: r = a - b; break;
    case MathOp::multiply: r = a * b; break;
    case MathOp::divide:
    case MathOp::remainder:
        if (b == 0.0) runtime::raise_error(ErrorCategory::math, "zero-divide");
        r = op == MathOp::divide ? a / b : std::fmod(a, b);
        break;
    }
    const TypeId result = op == MathOp::divide && value2->is(TypeId::time) ? TypeId::float_
                                                                           : TypeId::time;
    // An infinite or NaN result raises here, before value1 is touched.
    checked(r);
    value1->set_type(result);
    value1->set_f64(r);
    return value1;
}

// The right operand types for which add, subtract, multiply, divide and remainder try the other
// type's handler first.
bool is_point_like(TypeId t) {
    return t == TypeId::pair || t == TypeId::point2d || t == TypeId::point3d;
}

// Whole seconds of the minute, nudged so that 2.9999999 counts as 3.
std::int64_t whole_seconds(double seconds) {
    // Nudges away from zero before taking the seconds of the minute, then truncates. A negative
    // time gives a negative count, and C++ % keeps that sign, so -3 % 2 is -1 and odd_q still
    // reports it as odd.
    const double nudged = seconds >= 0 ? seconds + zero_threshold : seconds - zero_threshold;
    return static_cast<std::int64_t>(std::fmod(nudged, seconds_per_minute));
}

}  // namespace

// Appends a new time! cell at the block's tail; the seconds are stored without the finiteness
// check.
Cell* make_in(const Cell& blk, double seconds) {
    Cell* cell = buffer::append_cell(blk.series_node());
    cell->reset(TypeId::time);
    cell->set_f64(seconds);
    return cell;
}

// Truncates toward zero, so -1:30 gives -1. Unlike get_field, it clamps an hour count beyond the
// int32 range to the nearest limit instead of raising.
std::int32_t get_hours(double seconds) {
    const double h = std::trunc(seconds / seconds_per_hour);
    if (h >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (h <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(h);
}

// Works on the magnitude, so the minute field is never negative: -1:30:00 gives 30.
std::int32_t get_minutes(double seconds) {
    return static_cast<std::int32_t>(
        std::floor(std::fmod(std::fabs(seconds), seconds_per_hour) / seconds_per_minute));
}

// The hour field takes the signed, truncated quotient and raises overflow when no integer! holds
// it. The second field, and any f that is neither hour nor minute, is a float! that keeps the
// time's sign: -1:30:15 gives -15.0.
void get_field(double seconds, std::int32_t f, Cell& out) {
    switch (f) {
    case hour: {
        const double h = std::trunc(seconds / seconds_per_hour);
        if (!(h < 2147483648.0 && h >= -2147483648.0)) overflow();  // no integer! holds it
        out.reset(TypeId::integer);
        out.set_int(static_cast<std::int32_t>(h));
        break;
    }
    case minute:
        out.reset(TypeId::integer);
        out.set_int(get_minutes(seconds));
        break;
    default:
        out.reset(TypeId::float_);
        out.set_f64(std::fmod(seconds, seconds_per_minute));
        break;
    }
}

// Compares against all three field words, so case variants match. For a value that is not a time!
// (pick passes none), an unknown word gives -1 instead of an error.
std::int32_t field_number(const Cell& word, const Cell& value) {
    if (is_word_of(word, words::Sym::hour)) return hour;
    if (is_word_of(word, words::Sym::minute)) return minute;
    if (is_word_of(word, words::Sym::second)) return second;
    if (value.is(TypeId::time)) runtime::raise_error(ErrorCategory::script, "cannot-use", &word);
    return -1;
}

// part is the remaining budget; the return is part minus the bytes written. Non-finite seconds are
// shown as a float. A negative time writes "-" and then formats its magnitude.
std::int32_t form_hms(NodeId out, double seconds, std::int32_t part) {
    if (!std::isfinite(seconds)) return part - append(out, dtoa::form_float(seconds, 6, false));
    std::int32_t n = 0;
    if (seconds < 0) {
        n += append(out, "-");
        seconds = -seconds;
    }
    double hours = std::floor(seconds / seconds_per_hour);
    double minutes = std::floor(std::fmod(seconds, seconds_per_hour) / seconds_per_minute);
    const double s = std::fmod(seconds, seconds_per_minute);
    std::string sec = "00";
    // A seconds remainder below zero_threshold prints as "00"; otherwise the text is padded to two
    // integer digits, so "5" becomes "05" and "5.5" becomes "05.5".
    if (s >= zero_threshold) {
        sec = dtoa::form_float(s, 6, false);
        // A carry can ripple: 1:59:59.99999 prints as 2:00:00, not 1:59:60.
        if (sec == "60") {  // 59.99995 and up round to a whole minute: carry it
            sec = "00";
            if (++minutes == 60) {
                minutes = 0;
                ++hours;
            }
        } else if (sec.size() == 1 || sec[1] == '.') {
            sec = "0" + sec;
        }
    }
    char hm[48];
    // hours is already floored, so %.0f prints it without a fraction and without an integer
    // conversion.
    std::snprintf(hm, sizeof hm, "%.0f:%02d:", hours, static_cast<int>(minutes));
    n += append(out, hm);
    n += append(out, sec.c_str());
    return part - n;
}

// Serves both make and to, ignoring the target type. Integers and time! values are taken as they
// are. Non-finite float! and percent! values raise out-of-range, and the remaining any-string
// types are parsed as text. proto changes only after the spec has been read.
Cell* to(Cell* proto, Cell* spec, TypeId) {
    double seconds = 0.0;
    switch (spec->type()) {
    case TypeId::time: seconds = spec->f64(); break;
    case TypeId::integer: seconds = spec->int_value(); break;
    case TypeId::float_:
    case TypeId::percent:
        seconds = spec->f64();
        if (!std::isfinite(seconds)) runtime::raise_error(ErrorCategory::script, "out-of-range", spec);
        break;
    case TypeId::block:
    case TypeId::paren:
    case TypeId::hash: seconds = from_block(*spec); break;
    default:
        if (!is_any_string_type(spec->type())) bad_to_arg(*spec);
        seconds = from_text(*spec);
        break;
    }
    proto->reset(TypeId::time);
    proto->set_f64(seconds);
    return proto;
}

// form and mold write the same h:mm:ss text; mold ignores its options.
std::int32_t form(Cell* value, NodeId out, Cell*, std::int32_t part) {
    return form_hms(out, value->f64(), part);
}

std::int32_t mold(Cell* value, NodeId out, MoldOptions, Cell*, std::int32_t part,
                  std::int32_t) {
    return form_hms(out, value->f64(), part);
}

namespace {

// The seconds with field f (hour, minute, second) set to new_value, into
// result; false for a value of a type the field does not take.
bool field_set(double seconds, std::int32_t f, const Cell& new_value, double& result) {
    // Negative times change their magnitude's field, so that reading the
    // field back gives what was set.
    const double sign = seconds < 0 ? -1.0 : 1.0;
    // The sign and magnitude are used only by the minute case.
    const double magnitude = std::fabs(seconds);
    switch (f) {
    case hour:
        if (!new_value.is(TypeId::integer)) return false;
        // Replaces the signed hour quotient. 1:30 with hour 3 gives 3:30, and -1:30 with hour -2
        // gives -2:30.
        result = seconds - (std::trunc(seconds / seconds_per_hour) - static_cast<double>(new_value.int_value())) *
                               seconds_per_hour;
        return true;
    case minute:
        if (!new_value.is(TypeId::integer)) return false;
        // In 64 bits: the minutes set may be any integer, -2147483648 too.
        result = sign * (magnitude - static_cast<double>(std::int64_t{get_minutes(seconds)} -
                                                         std::int64_t{new_value.int_value()}) *
                                         seconds_per_minute);
        return true;
    // Replaces the signed seconds remainder, so 1:00:10 with second 5.5 gives 1:00:05.5. The field
    // takes an integer! or a float!.
    default: {
        double s = 0.0;
        if (new_value.is(TypeId::integer)) s = new_value.int_value();
        else if (new_value.is(TypeId::float_)) s = new_value.f64();
        else return false;
        result = seconds - (std::fmod(seconds, seconds_per_minute) - s);
        return true;
    }
    }
}

// element_field for a path on a time!, where any other word is no field
// (the step raises cannot-use): 0.
std::int32_t known_field(const Cell& element) {
    // A non-word goes through element_field with none, so only integers 1 to 3 count. An unknown
    // word gives 0 here instead of reaching field_number's cannot-use.
    if (!word::is_any_word(element.type())) return element_field(element, none::value);
    if (is_word_of(element, words::Sym::hour)) return hour;
    if (is_word_of(element, words::Sym::minute)) return minute;
    return is_word_of(element, words::Sym::second) ? second : 0;
}

}  // namespace

// The non-raising read. It returns false for an unknown field and for an hour that no integer!
// holds; out is written only when it returns true.
bool component(const Cell& value, const Cell& element, Cell& out) {
    const std::int32_t f = known_field(element);
    if (f <= 0) return false;
    if (f == hour) {
        const double h = std::trunc(value.f64() / seconds_per_hour);
        // Repeats get_field's range test, so get_field never reaches its overflow raise from here.
        if (!(h < 2147483648.0 && h >= -2147483648.0)) return false;  // get_field raises the overflow
    }
    get_field(value.f64(), f, out);
    return true;
}

// The non-raising write. A wrong field, a wrong value type or a non-finite result returns false
// and leaves value unchanged.
bool set_component(Cell& value, const Cell& element, const Cell& new_value) {
    const std::int32_t f = known_field(element);
    double result = 0.0;
    if (f <= 0 || !field_set(value.f64(), f, new_value, result) || !std::isfinite(result)) return false;
    value.set_f64(result);
    return true;
}

// Reads return the shared path_result, so the next path read overwrites it. Writes raise
// invalid-arg for a value the field does not take, and overflow for a non-finite result.
Cell* eval_path(Cell* value, Cell* element, Cell* new_value, const PathStep& step) {
    const std::int32_t f = element_field(*element, *value);
    if (f <= 0) runtime::raise_error(ErrorCategory::script, "invalid-path", element);
    const double seconds = value->f64();
    if (new_value == nullptr) {
        get_field(seconds, f, path_result);
        return &path_result;
    }
    double result = seconds;
    if (!field_set(seconds, f, *new_value, result))
        runtime::raise_error(ErrorCategory::script, "invalid-arg", new_value);
    value->set_f64(checked(result));
    // The change is reported only after the new seconds are stored, and only when the step has an
    // owner.
    if (step.owner) ownership::report_cell_change(step.parent, value);
    return new_value;
}

// The strict, same and find operators answer 1 (unequal) when the other value is not a time!,
// instead of not_comparable.
std::int32_t compare(Cell* value1, Cell* value2, CompareOp op) {
    if ((op == CompareOp::strict_equal || op == CompareOp::same || op == CompareOp::find) &&
        !value2->is(TypeId::time))
        return 1;
    double b = 0.0;
    switch (value2->type()) {
    case TypeId::integer: b = value2->int_value(); break;
    case TypeId::float_:
    case TypeId::percent:
    case TypeId::time: b = value2->f64(); break;
    default: return not_comparable;
    }
    const double a = value1->f64();
    switch (op) {
    case CompareOp::equal:
    // Plain equality tolerates float rounding through near_equal; strict_equal needs exact
    // equality.
    case CompareOp::not_equal: return float_::near_equal(a, b) ? 0 : 1;
    case CompareOp::strict_equal: return a == b ? 0 : 1;
    // same compares bit patterns, so 0:00 and -0:00 differ and identical NaNs are the same.
    case CompareOp::same: return std::memcmp(&a, &b, sizeof a) == 0 ? 0 : 1;
    default:
        // With a NaN, the answer is the code that makes the requested order fail: 1 for lesser
        // tests and -1 for greater tests, using the sign convention of the final line.
        if (std::isnan(a) || std::isnan(b)) {
            if (op == CompareOp::lesser || op == CompareOp::lesser_or_equal) return 1;
            if (op == CompareOp::greater || op == CompareOp::greater_or_equal) return -1;
            return 0;
        }
        return (a > b) - (a < b);
    }
}

// Keeps the cell's type; the magnitude of a finite time stays finite.
Cell* absolute(Cell* value) {
    value->set_f64(std::fabs(value->f64()));
    return value;
}

// A date or a point-like right operand goes to that type's add. If it has none, math raises
// invalid-type through operand.
Cell* add(Cell* value1, Cell* value2) {
    if ((value2->is(TypeId::date) || is_point_like(value2->type())) &&
        swapped(value1, value2, Action::add))
        return value1;
    return math(value1, value2, MathOp::add);
}

Cell* divide(Cell* value1, Cell* value2) {
    if (is_point_like(value2->type()) && swapped(value1, value2, Action::divide)) return value1;
    return math(value1, value2, MathOp::divide);
}

// time * time is refused, but time * number scales the seconds.
Cell* multiply(Cell* value1, Cell* value2) {
    if (value2->is(TypeId::time)) not_related(TypeId::time, "multiply");
    if (is_point_like(value2->type()) && swapped(value1, value2, Action::multiply)) return value1;
    return math(value1, value2, MathOp::multiply);
}

// Subtracts from 0.0, so negating 0:00 gives +0.0 rather than -0.0.
Cell* negate(Cell* value) {
    value->set_f64(0.0 - value->f64());
    return value;
}

// The remainder follows fmod and takes the sign of the dividend: -1:00:10 remainder 0:00:03 gives
// -0:00:01.
Cell* remainder(Cell* value1, Cell* value2) {
    if (is_point_like(value2->type()) && swapped(value1, value2, Action::remainder)) return value1;
    return math(value1, value2, MathOp::remainder);
}

// Without a scale the step is 1.0 second. The scale's sign is dropped, and money! is refused. The
// result is always a time!, even when the scale is a float!.
Cell* round(Cell* n, const RoundRefinements& how) {
    double step = 1.0;
    if (how.scale != nullptr) {
        switch (how.scale->type()) {
        case TypeId::money: not_related(TypeId::money, "round");
        case TypeId::integer: step = std::fabs(static_cast<double>(how.scale->int_value())); break;
        case TypeId::float_:
        case TypeId::percent:
        case TypeId::time: step = std::fabs(how.scale->f64()); break;
        default: runtime::raise_error(ErrorCategory::script, "invalid-arg", how.scale);
        }
    }
    const double v = n->f64();
    const double inverse = 1.0 / step;
    // A zero or unusable scale, or one below the value's precision, changes nothing.
    if (!(step > 0.0) || !std::isfinite(step) || !std::isfinite(inverse) ||
        std::fabs(v) * 0x1p-53 > step)
        return n;
    // Steps of at least 1 divide here and multiply back later. Smaller steps multiply by the
    // inverse and divide by it later, so a step of 0.01 uses x = v * 100 and then r / 100.
    const double x = step >= 1.0 ? v / step : v * inverse;
    double r = 0.0;
    // down takes precedence over floor, and floor over ceiling. Among the tie rules, even comes
    // before half_down, and half_down before half_ceiling.
    if (how.down) {
        r = std::trunc(x);
    } else if (how.floor) {
        r = std::floor(x);
    } else if (how.ceiling) {
        r = std::ceil(x);
    } else {
        // Rounding works on the magnitude and puts the sign back afterwards. The default rounds
        // ties away from zero (-2.5 gives -3). even picks the even neighbour (2.5 gives 2, 3.5
        // gives 4). half_ceiling rounds ties upward (-2.5 gives -2).
        const double m = std::fabs(x);
        const double low = std::floor(m);
        double rm = 0.0;
        if (m > low + 0.5) rm = low + 1.0;
        else if (m < low + 0.5) rm = low;
        else if (how.even) rm = std::fmod(m, 2.0) < 1.0 ? low : low + 1.0;
        else if (how.half_down) rm = low;
        else if (how.half_ceiling) rm = x < 0 ? low : low + 1.0;
        else rm = low + 1.0;
        r = x < 0 ? -rm : rm;
    }
    const double result = step >= 1.0 ? r * step : r / inverse;
    n->set_type(TypeId::time);
    n->set_f64(checked(result));
    return n;
}

// time - date is refused, although time + date is handed to date's add.
Cell* subtract(Cell* value1, Cell* value2) {
    if (value2->is(TypeId::date)) not_related(TypeId::time, "subtract");
    if (is_point_like(value2->type()) && swapped(value1, value2, Action::subtract)) return value1;
    return math(value1, value2, MathOp::subtract);
}

// Odd and even are judged on the whole seconds of the minute only, so 1:00:02 is even.
std::int32_t even_q(Cell* value) { return whole_seconds(value->f64()) % 2 == 0 ? 1 : 0; }

std::int32_t odd_q(Cell* value) { return whole_seconds(value->f64()) % 2 != 0 ? 1 : 0; }

// The field replaces the time in the same cell. An unknown word, or an integer outside 1 to 3,
// raises out-of-range.
Cell* pick(Cell* value, Cell* index) {
    // An unknown word is out of range here, not cannot-use as in a path.
    const std::int32_t f = word::is_any_word(index->type()) ? field_number(*index, none::value)
                                                            : element_field(*index, *value);
    if (f <= 0) runtime::raise_error(ErrorCategory::script, "out-of-range", index);
    get_field(value->f64(), f, *value);
    return value;
}

// make and to share the same handler, and power is registered as refused.
void init() {
    static constexpr registry::Registration r{
        TypeId::time, registry::table({
            {Action::make, to},
            {Action::to, to},
            {Action::form, form},
            {Action::mold, mold},
            {Action::eval_path, eval_path},
            {Action::compare, compare},
            {Action::absolute, absolute},
            {Action::add, add},
            {Action::divide, divide},
            {Action::multiply, multiply},
            {Action::negate, negate},
            {Action::power, registry::refuse},
            {Action::remainder, remainder},
            {Action::round, round},
            {Action::subtract, subtract},
            {Action::even_q, even_q},
            {Action::odd_q, odd_q},
            {Action::pick, pick},  // ORDER ACTIONS
        })};
    registry::register_type(r);
}

}  // namespace kiv::time
