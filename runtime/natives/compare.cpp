// The comparison, logic, set-operation and sign natives. Comparisons go to the
// compare action of the first argument's type; the set operations check their
// arguments and hand blocks, texts and typesets to their datatype's set
// routine. Types this runtime does not have yet raise expect-arg.
#include "runtime/evaluator/natives.h"

#include "runtime/datatypes/bitset.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/block_actions.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/date.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/money.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string_actions.h"
#include "runtime/datatypes/time.h"
#include "runtime/datatypes/tuple.h"
#include "runtime/datatypes/typeset.h"
#include "runtime/datatypes/word.h"
#include "runtime/evaluator/actions.h"
#include "runtime/evaluator/stack.h"
#include "runtime/core/raise.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kiv::natives {
namespace {

// --- Helpers ------------------------------------------------------------------

void set_logic(bool v) { logic::make_at(*stack::arg(0), v); }

void set_integer(std::int32_t v) {
    Cell* r = stack::arg(0);
    r->reset(TypeId::integer);
    r->set_int(v);
}

bool is_number(TypeId t) {
    return t == TypeId::integer || t == TypeId::float_ || t == TypeId::percent;
}

bool is_float_like(TypeId t) {
    return t == TypeId::float_ || t == TypeId::percent || t == TypeId::time;
}

// --- Comparison and logic -------------------------------------------------------

template <CompareOp op>
void compare_native(bool, const std::int32_t*) {
    set_logic(actions::compare(stack::arg(0), stack::arg(1), op));
}

// Identity rather than equality: values of different types are never same, and within a type only
// the payload words named in its case are compared, so two integers match on word 2 alone while
// two series values need both words 1 and 2 to match.
bool same(const Cell& a, const Cell& b) {
    if (a.type() != b.type()) return false;
    switch (a.type()) {
    case TypeId::datatype:
    case TypeId::logic:
    case TypeId::object:
        return a.payload_word(1) == b.payload_word(1);
    case TypeId::char_:
    case TypeId::integer:
    case TypeId::bitset:
        return a.payload_word(2) == b.payload_word(2);
    case TypeId::block: case TypeId::paren: case TypeId::hash: case TypeId::string:
    case TypeId::file: case TypeId::url: case TypeId::tag: case TypeId::email:
    case TypeId::ref: case TypeId::binary: case TypeId::vector: case TypeId::image:
    case TypeId::path: case TypeId::lit_path: case TypeId::set_path: case TypeId::get_path:
        return a.payload_word(1) == b.payload_word(1) && a.payload_word(2) == b.payload_word(2);
    case TypeId::float_:
    case TypeId::percent:
    case TypeId::pair:
    case TypeId::time:
    case TypeId::op:
        return a.payload_word(2) == b.payload_word(2) && a.payload_word(3) == b.payload_word(3);
    // Any two none values, or any two unset values, are same.
    case TypeId::none:
    case TypeId::unset:
        return true;
    case TypeId::native:
    case TypeId::action:
    case TypeId::point2d:
        return a.payload_word(1) == b.payload_word(1) && a.payload_word(2) == b.payload_word(2);
    case TypeId::tuple:
    // Copies are needed because actions::compare takes mutable cell pointers and a and b are const
    // references.
    case TypeId::money: {
        Cell x = a, y = b;  // their own compare decides
        return actions::compare(&x, &y, CompareOp::equal);
    }
    // Any other type falls back on the cell's whole-payload comparison.
    default:
        return a.same_payload(b);
    }
}

// Writes over argument 0 with the answer; the leaf below handles most calls before this runs.
void same_q(bool, const std::int32_t*) { set_logic(same(*stack::arg(0), *stack::arg(1))); }
// same? of any two values but two tuples or two money values, which their
// own compare decides.
bool same_q_leaf(Cell* args) {
    const TypeId t = args[0].type();
    // Returning false leaves two tuples or two money values to the native same_q; a tuple against
    // some other type is answered here, since same gives false for differing types.
    if (t == args[1].type() && (t == TypeId::tuple || t == TypeId::money)) return false;
    logic::make_at(args[0], same(args[0], args[1]));
    return true;
}

// The result is true exactly when false_result_q judges the argument false, the same test if,
// unless and any use.
void not_(bool, const std::int32_t*) { set_logic(logic::false_result_q(*stack::arg(0))); }
// not of any value the spec takes, which cannot fail.
bool not_leaf(Cell* args) {
    // The leaf always returns true, so it answers every call it is given.
    logic::make_at(args[0], logic::false_result_q(args[0]));
    return true;
}

// type? value /word
void type_q(bool, const std::int32_t* refinements) {
    Cell* r = stack::arg(0);
    // The type is read before the cell is overwritten, because argument 0 holds the value being
    // asked about and also receives the result.
    const TypeId t = r->type();
    // With /word the result is the registry's word for the type name; otherwise it is a datatype
    // value for the same type.
    if (used(refinements, refine::type_q::word)) *r = registry::type_name(t).word;
    else datatype::make_at(t, *r);
}

// --- Set operations -----------------------------------------------------------

// The set-operation codes shared with the datatypes' set routines.
enum class SetOp : std::int32_t { unique = 8, union_ = 9, intersect = 10, exclude = 11, difference = 12 };

// The native's name, used by expect-arg errors so the message names the operation that was called.
const char* set_op_name(SetOp op) {
    switch (op) {
    case SetOp::unique: return "unique";
    case SetOp::union_: return "union";
    case SetOp::intersect: return "intersect";
    case SetOp::exclude: return "exclude";
    case SetOp::difference: return "difference";
    }
    return "";
}

// Maps each set code onto the float_::MathOp member of the same name, which typeset::math_op and
// bitset::math_op take.
float_::MathOp typeset_op(SetOp op) {
    switch (op) {
    case SetOp::unique: return float_::MathOp::unique;
    case SetOp::union_: return float_::MathOp::union_;
    case SetOp::intersect: return float_::MathOp::intersect;
    case SetOp::exclude: return float_::MathOp::exclude;
    case SetOp::difference: return float_::MathOp::difference;
    }
    return float_::MathOp::unique;
}

// set1 set2 /case /skip size (unique: set /case /skip size)
template <SetOp op>
void set_native(bool, const std::int32_t* refinements) {
    // unique takes one argument, so the type check against a second argument is skipped.
    const bool unary = op == SetOp::unique;
    Cell* a = stack::arg(0);
    if (!unary) {
        const Cell* b = stack::arg(1);
        // A hash! counts as a block, so a block and a hash may be combined; any other mismatch,
        // such as a string with a block, raises expect-val naming both datatypes.
        const auto kind = [](TypeId t) { return t == TypeId::hash ? TypeId::block : t; };
        if (kind(a->type()) != kind(b->type())) {
            Cell t1, t2;
            datatype::make_at(a->type(), t1);
            datatype::make_at(b->type(), t2);
            runtime::raise_error(ErrorCategory::script, "expect-val", &t1, &t2);
        }
    }
    namespace ref = refine::union_;  // the five set operations share their refinements
    // Checked at compile time, so reading the refinement indices through union_'s names is valid
    // for all five natives.
    static_assert(ref::case_ == refine::intersect::case_ && ref::skip == refine::intersect::skip &&
                  ref::case_ == refine::unique::case_ && ref::skip == refine::unique::skip &&
                  ref::case_ == refine::difference::case_ && ref::skip == refine::difference::skip &&
                  ref::case_ == refine::exclude::case_ && ref::skip == refine::exclude::skip);
    const bool case_sensitive = used(refinements, ref::case_);
    std::int32_t skip = 1;
    if (used(refinements, ref::skip)) {
        // refinements[ref::skip] gives the stack index of the size value that follows /skip.
        const Cell& size = *stack::arg(refinements[ref::skip]);
        // A non-integer size becomes 0 so it fails the same test below: /skip 0, /skip -2 and
        // /skip 1.5 all raise invalid-refine-arg with the word skip and the given size.
        skip = size.is(TypeId::integer) ? size.int_value() : 0;
        if (skip < 1) {
            Cell skip_word;
            word::make_kind_at(TypeId::word, "skip", skip_word);
            runtime::raise_error(ErrorCategory::script, "invalid-refine-arg", &skip_word, &size);
        }
    }
    switch (a->type()) {
    case TypeId::block:
    case TypeId::hash: {
        Cell size;  // the routine checks it too, but after the type test above
        size.reset(TypeId::integer);
        size.set_int(skip);
        block::set_operation(a, unary ? nullptr : stack::arg(1), case_sensitive, &size,
                             static_cast<block::SetOp>(op));
        break;
    }
    case TypeId::string: {
        // The string routine builds its result in a separate cell, which is then copied over
        // argument 0.
        Cell result;
        string::set_operation(static_cast<string::SetOp>(op), *a,
                                      unary ? nullptr : stack::arg(1), case_sensitive, skip, result);
        *stack::arg(0) = result;
        break;
    }
    case TypeId::typeset:
        *stack::arg(0) = *typeset::math_op(a, stack::arg(1), typeset_op(op));
        break;
    case TypeId::bitset:
        *stack::arg(0) = *bitset::math_op(a, stack::arg(1), typeset_op(op));
        break;
    case TypeId::date:
        // Among the set natives only difference accepts dates; the kind check above has already
        // made the second argument a date too.
        if (op != SetOp::difference) expect_arg(set_op_name(op), *a, unary ? "set" : "set1");
        // The result is a time! holding date::difference of the two dates, written over the first
        // argument.
        time::make_at(*a, date::difference(*a, *stack::arg(1)));
        break;
    default:
        expect_arg(set_op_name(op), *a, unary ? "set" : "set1");
    }
    stack::keep_first();
}

void complement_q(bool, const std::int32_t*) {
    const Cell* value = stack::arg(0);
    // Only a bitset is accepted; the answer is read from its buffer's complemented flag.
    if (!value->is(TypeId::bitset)) expect_arg("complement?", *value, "bitset");
    set_logic(bitset::complemented(memory::buffer(value->series_node())));
}

// --- max and min ------------------------------------------------------------------

// Whether b takes a's place: b is greater for max, lesser for min.
template <bool max, typename T>
bool wins(T a, T b) {
    // The test is strict, so a tie keeps a: for max, wins(3, 5) is true and wins(5, 5) is false.
    return max ? b > a : b < a;
}

bool is_scalar(TypeId t) { return t == TypeId::integer || t == TypeId::float_; }

// Raises type-limit naming integer!, for a float that cannot become a 32-bit pair component and
// for a NaN headed into tuple bytes.
[[noreturn]] void integer_limit() {
    Cell type{};
    datatype::make_at(TypeId::integer, type);
    runtime::raise_error(ErrorCategory::script, "type-limit", &type);
}

// A pair! beside a scalar or a pair: component by component in integers. A
// float with a fraction turns the pair into a point2D! first.
template <bool max>
bool combine_point(Cell& a, const Cell& b);

// Returns false for a b type it cannot combine, which sends max_min on to the general compare.
template <bool max>
bool combine_pair(Cell& a, const Cell& b) {
    std::int32_t bx, by;
    if (b.is(TypeId::pair)) {
        bx = b.pair_x();
        by = b.pair_y();
    } else if (b.is(TypeId::integer)) {
        bx = by = b.int_value();
    } else if (b.is(TypeId::float_)) {
        const double d = b.f64();
        // Written as a negated range test so that NaN also fails; only doubles strictly between
        // -2147483649 and 2147483648 truncate into an int32.
        if (!(d > -2147483649.0 && d < 2147483648.0)) integer_limit();
        // 3.0 keeps the pair (max of 2x7 and 3.0 gives 3x7), while 2.5 first turns a into a
        // point2D! and the combine is done in single precision.
        if (d != std::trunc(d)) {
            pair::promote(a);
            return combine_point<max>(a, b);
        }
        bx = by = static_cast<std::int32_t>(d);
    } else if (b.is(TypeId::point2d)) {
        pair::promote(a);
        return combine_point<max>(a, b);
    } else {
        return false;
    }
    // Each component is chosen separately: max of 2x7 and 5x1 gives 5x7.
    a.set_pair(wins<max>(a.pair_x(), bx) ? bx : a.pair_x(), wins<max>(a.pair_y(), by) ? by : a.pair_y());
    return true;
}

// A point beside a scalar, a pair (point2D! only) or a point of its kind:
// component by component in single precision; a NaN of b always wins.
template <bool max>
bool combine_point(Cell& a, const Cell& b) {
    // n is 2 or 3 by point type; c has room for three components.
    const int n = point::dimensions(a);
    float c[3];
    if (is_scalar(b.type())) {
        // A scalar is spread to every component after conversion to float, so large integers may
        // lose precision.
        c[0] = c[1] = c[2] = static_cast<float>(b.is(TypeId::integer) ? b.int_value() : b.f64());
    } else if (b.is(TypeId::pair) && n == 2) {
        c[0] = static_cast<float>(b.pair_x());
        c[1] = static_cast<float>(b.pair_y());
    } else if (b.type() == a.type()) {
        for (int i = 0; i < n; ++i) c[i] = b.point_coord(i);
    } else {
        return false;
    }
    for (int i = 0; i < n; ++i)
        if (std::isnan(c[i]) || wins<max>(a.point_coord(i), c[i])) a.set_point_coord(i, c[i]);
    return true;
}

// A tuple! beside a scalar (clamped to 0..255) or a tuple of its length.
template <bool max>
bool combine_tuple(Cell& a, const Cell& b) {
    const std::uint32_t n = a.tuple_length();
    std::uint8_t c[12] = {};
    if (is_scalar(b.type())) {
        const double d = b.is(TypeId::integer) ? b.int_value() : b.f64();
        // NaN has no place in 0..255, so it raises rather than being clamped.
        if (std::isnan(d)) integer_limit();
        // Clamped and then truncated: -5 gives 0, 300 gives 255, 7.9 gives 7.
        std::fill_n(c, n, static_cast<std::uint8_t>(std::clamp(d, 0.0, 255.0)));
    } else if (b.is(TypeId::tuple) && b.tuple_length() == n) {
        std::copy_n(b.tuple_bytes(), n, c);
    } else {
        return false;
    }
    std::uint8_t out[12] = {};
    std::copy_n(a.tuple_bytes(), n, out);
    for (std::uint32_t i = 0; i < n; ++i)
        if (wins<max>(out[i], c[i])) out[i] = c[i];
    a.set_tuple(out, n);
    return true;
}

// The steps run in order: the NaN rule, the swap that puts a composite first, the component-wise
// combine, and finally the general compare; the result always ends in argument 0.
template <bool max>
void max_min(bool, const std::int32_t*) {
    Cell* v1 = stack::arg(0);
    Cell* v2 = stack::arg(1);
    const auto is_nan_number = [](const Cell& c) {
        return (c.is(TypeId::float_) || c.is(TypeId::percent)) && std::isnan(c.f64());
    };
    // A NaN float or percent in value1 beside another number is already the result, for max and
    // for min alike.
    if (is_nan_number(*v1) && is_number(v2->type())) return;  // NaN wins
    if (is_nan_number(*v2) && is_number(v1->type())) {
        *v1 = *v2;
        return;
    }
    // pairs, points and tuples combine component by component, the scalar second
    const auto composite = [](TypeId t) {
        return t == TypeId::pair || t == TypeId::point2d || t == TypeId::point3d || t == TypeId::tuple;
    };
    // Combining is symmetric per component, so the swap does not change the answer: max of 3 and
    // 1x5 gives 3x5.
    if (is_scalar(v1->type()) && composite(v2->type())) std::swap(*v1, *v2);
    switch (v1->type()) {
    case TypeId::pair:
        if (combine_pair<max>(*v1, *v2)) return;
        break;
    case TypeId::point2d: case TypeId::point3d:
        if (combine_point<max>(*v1, *v2)) return;
        break;
    case TypeId::tuple:
        if (combine_tuple<max>(*v1, *v2)) return;
        break;
    default: break;
    }
    // For max 2 5, lesser is true, so 5 is taken; for min 2 5, lesser is true but max is false, so
    // 2 is kept.
    const bool lesser = actions::compare(v1, v2, CompareOp::lesser);
    if (lesser == max) *v1 = *v2;  // a tie keeps value1 for max, value2 for min
}

// max and min of two integers, as max_min compares them; anything else is
// the native's.
template <bool max>
bool max_min_leaf(Cell* args) {
    // Only two integers are handled here; any other pair of types returns false and the call goes
    // to max_min.
    if (!args[0].is(TypeId::integer) || !args[1].is(TypeId::integer)) return false;
    const bool lesser = args[0].int_value() < args[1].int_value();
    if (lesser == max) args[0] = args[1];  // a tie keeps value1 for max, value2 for min
    return true;
}

// --- Signs ---------------------------------------------------------------------------

// -1, 0 or 1 for a number, time!, percent! or money!; expect-arg for anything else.
std::int32_t sign_of(const char* fn, const Cell& v) {
    // Computed as (x > 0) - (x < 0): -7 gives 0 - 1 = -1, and 0 gives 0.
    if (v.is(TypeId::integer)) return (v.int_value() > 0) - (v.int_value() < 0);
    if (is_float_like(v.type())) {
        const double d = v.f64();
        return (d > 0.0) - (d < 0.0);  // NaN: 0
    }
    // Money answers through its own sign routine.
    if (v.is(TypeId::money)) return money::sign_of(v);
    expect_arg(fn, v, "number");
}

// negative? and positive? are built on sign_of, so an argument it rejects raises expect-arg naming
// the native that was called.
void negative_q(bool, const std::int32_t*) { set_logic(sign_of("negative?", *stack::arg(0)) < 0); }
void positive_q(bool, const std::int32_t*) { set_logic(sign_of("positive?", *stack::arg(0)) > 0); }
// sign? returns the integer -1, 0 or 1 rather than a logic value.
void sign_q(bool, const std::int32_t*) { set_integer(sign_of("sign?", *stack::arg(0))); }

// A char is tested by its code through int_value, a pair needs both components at zero, and any
// type without a case gives false instead of raising.
bool zero_value(const Cell& v) {
    switch (v.type()) {
    case TypeId::char_:
    case TypeId::integer: return v.int_value() == 0;
    case TypeId::float_:
    case TypeId::percent:
    case TypeId::time: return v.f64() == 0.0;
    case TypeId::pair: return v.pair_x() == 0 && v.pair_y() == 0;
    case TypeId::money: return money::sign_of(v) == 0;
    case TypeId::tuple: return tuple::zero_q(v);
    default: return false;  // any other value is simply not zero
    }
}
void zero_q(bool, const std::int32_t*) { set_logic(zero_value(*stack::arg(0))); }
// zero? of any value, which only reads it.
bool zero_q_leaf(Cell* args) {
    // The leaf always answers, since zero_value accepts any type.
    logic::make_at(args[0], zero_value(args[0]));
    return true;
}

}  // namespace

// Each Native slot gets its function through set; same?, not, max, min and zero? also get a leaf
// through set_leaf, which is tried with the argument cells before the full native.
void register_compare() {
    set(Native::equal_q, compare_native<CompareOp::equal>);
    set(Native::not_equal_q, compare_native<CompareOp::not_equal>);
    set(Native::strict_equal_q, compare_native<CompareOp::strict_equal>);
    set(Native::lesser_q, compare_native<CompareOp::lesser>);
    set(Native::greater_q, compare_native<CompareOp::greater>);
    set(Native::lesser_or_equal_q, compare_native<CompareOp::lesser_or_equal>);
    set(Native::greater_or_equal_q, compare_native<CompareOp::greater_or_equal>);
    set(Native::same_q, same_q);
    set_leaf(Native::same_q, same_q_leaf);
    set(Native::not_, not_);
    set_leaf(Native::not_, not_leaf);
    set(Native::type_q, type_q);
    set(Native::union_, set_native<SetOp::union_>);
    set(Native::intersect, set_native<SetOp::intersect>);
    set(Native::unique, set_native<SetOp::unique>);
    set(Native::difference, set_native<SetOp::difference>);
    set(Native::exclude, set_native<SetOp::exclude>);
    set(Native::complement_q, complement_q);
    set(Native::negative_q, negative_q);
    set(Native::positive_q, positive_q);
    set(Native::max, max_min<true>);
    set_leaf(Native::max, max_min_leaf<true>);
    set(Native::min, max_min<false>);
    set_leaf(Native::min, max_min_leaf<false>);
    set(Native::sign_q, sign_q);
    set(Native::zero_q, zero_q);
    set_leaf(Native::zero_q, zero_q_leaf);
}

}  // namespace kiv::natives
