// pair!: integer arithmetic per component through integer!'s checked maths;
// whenever a component cannot stay an integer the whole operation restarts in
// point2D! from the original operands, so no result ever wraps.
#include "runtime/datatypes/pair.h"

#include "runtime/core/buffer.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/ownership.h"
#include "runtime/datatypes/point.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/unset.h"
#include "runtime/datatypes/word.h"
#include "runtime/datatypes/words.h"
#include "runtime/io/lexer.h"
#include "runtime/core/random.h"
#include "runtime/core/raise.h"
#include "runtime/text/unicode.h"

#include <cmath>
#include <cstring>
#include <string>

namespace kiv::pair {

// Accepts d only when it lies strictly between -2147483649 and 2147483648, so 2147483647.9 gives
// 2147483647 and -2147483648.5 gives -2147483648; NaN fails both comparisons and raises
// out-of-range with number as the argument.
std::int32_t truncated(double d, const Cell& number) {
    if (!(d > -2147483649.0 && d < 2147483648.0))
        runtime::raise_error(ErrorCategory::script, "out-of-range", &number);
    return static_cast<std::int32_t>(d);
}

namespace {

using float_::MathOp;

// The cell a path get hands back: a scalar the caller copies at once.
Cell path_result{};

// Builds a word cell from a symbol name, used only as an argument of raised errors.
Cell word_cell(const char* name) {
    Cell c{};
    word::make_at(symbol::make(name), c);
    return c;
}

// The component of a number: an integer!'s value, a float!'s (or
// percent!'s) truncated toward zero.
std::int32_t component_of(const Cell& n) {
    // A float! or percent! goes through truncated, so 2.9 gives 2, -2.9 gives -2, and a value
    // beyond 32 bits raises out-of-range.
    return n.is(TypeId::integer) ? n.int_value() : truncated(n.f64(), n);
}

// x, y, or 0 for an element that names neither.
std::int32_t field_of(const Cell& element) {
    // Integer 1 or 2 selects a component directly; any other integer is rejected.
    if (element.is(TypeId::integer)) {
        const std::int32_t i = element.int_value();
        return i == 1 || i == 2 ? i : 0;
    }
    // coordinate_of_word can answer 3 for z, which a pair has no component for, so anything above
    // 2 maps to 0.
    if (word::is_any_word(element.type())) {
        const std::int32_t c = coordinate_of_word(element);
        return c <= 2 ? c : 0;
    }
    return 0;
}

// Writes both components in decimal around an 'x': 3x-4 becomes "3x-4", and the returned length,
// 4, is what form and mold take from the part budget.
std::int32_t text_of(const Cell& v, NodeId out) {
    std::string t = integer::to_decimal(v.pair_x());
    t += 'x';
    t += integer::to_decimal(v.pair_y());
    string::append_nul_text(out, t.c_str());
    return static_cast<std::int32_t>(t.size());
}

// Restarts the operation in point2D!: the pair (and a pair! right operand)
// promoted, a number as it is.
Cell* as_points(Cell* left, Cell* right, MathOp op) {
    // The left pair is always promoted; a right number is handed over unchanged, so point::math_op
    // sees point2D! on the left and a number or point2D! on the right.
    promote(*left);
    if (right->is(TypeId::pair)) promote(*right);
    return point::math_op(left, right, op);
}

}  // namespace

// --- Shared helpers ---------------------------------------------------------------

void raise_invalid_type(const Cell& value) {
    // Raises invalid-type with the datatype of value, not the value itself.
    const Cell type = datatype::of(value.type());
    runtime::raise_error(ErrorCategory::script, "invalid-type", &type);
}

void raise_bad_to_arg(TypeId target, const Cell& value) {
    const Cell type = datatype::of(target);
    runtime::raise_error(ErrorCategory::script, "bad-to-arg", &type, &value);
}

void raise_not_related(const char* action, TypeId t) {
    const Cell fn = word_cell(action);
    const Cell type = datatype::of(t);
    runtime::raise_error(ErrorCategory::script, "not-related", &fn, &type);
}

// Passes the money! datatype first and the word round second.
void raise_money_scale() {
    const Cell type = datatype::of(TypeId::money);
    const Cell fn = word_cell("round");
    runtime::raise_error(ErrorCategory::script, "not-related", &type, &fn);
}

// When the step carries no path, the element itself stands in as the path argument.
void raise_invalid_path(const Cell& element, const PathStep& step) {
    const Cell e = element;
    const Cell path = step.path != nullptr ? *step.path : e;
    runtime::raise_error(ErrorCategory::script, "invalid-path", &path, &e);
}

// The raw symbol is compared first, so the common spellings x and y cost no alias lookup; only
// then are canonical aliases compared, and z is recognised there alone, returning 3.
std::int32_t coordinate_of_word(const Cell& word) {
    const symbol::SymbolId raw = word.word_symbol();  // the word as the table spells it: no alias to look up
    if (raw == words::id(words::Sym::x)) return 1;
    if (raw == words::id(words::Sym::y)) return 2;
    const symbol::SymbolId s = symbol::resolve_alias(raw);
    if (s == symbol::resolve_alias(words::id(words::Sym::x))) return 1;
    if (s == symbol::resolve_alias(words::id(words::Sym::y))) return 2;
    if (s == symbol::resolve_alias(words::id(words::Sym::z))) return 3;
    return 0;
}

// Only the first value scanned from the text counts: "3x4" loads 3x4, while "3.5" scans as a
// float! and raises bad-to-arg, as does text that scans nothing.
void load_text(const Cell& spec, TypeId want, Cell& out) {
    const std::string utf8 = string::utf8_of(spec);
    Cell loaded{};
    if (!lexer::scan_first_value(utf8.data(), static_cast<std::int32_t>(utf8.size()), loaded) ||
        !loaded.is(want))
        raise_bad_to_arg(want, spec);
    out = loaded;
}

// --- Cells ---------------------------------------------------------------------------

Cell* make_in(const Cell& blk, std::int32_t x, std::int32_t y) {
    // The cell is appended to blk's series before it is filled, so the pair is built in place as
    // the block's new last value.
    Cell* cell = buffer::append_cell(blk.series_node());
    make_at(*cell, x, y);
    return cell;
}

// The new-line flag is read before point::make_at rebuilds the cell and set again afterwards, so
// promotion keeps the value's line break in its block.
void promote(Cell& cell) {
    const auto x = static_cast<float>(cell.pair_x());
    const auto y = static_cast<float>(cell.pair_y());
    const bool line = cell.new_line();
    point::make_at(cell, x, y);
    cell.set_new_line(line);
}

// A numeric right operand becomes the same amount for both components, a pair supplies one per
// component, and a point2D! sends the whole operation to point2D!; the static_cast to
// integer::MathOp below relies on both enums numbering their operations alike.
Cell* math_op(Cell* left, Cell* right, MathOp op) {
    std::int32_t bx = 0;
    std::int32_t by = 0;
    switch (right->type()) {
    case TypeId::integer:
        bx = by = right->int_value();
        break;
    case TypeId::float_:
    case TypeId::percent: {
        const double f = right->f64();
        // Divide rejects only NaN, so x / infinity still yields a point of zeros; every other
        // operation rejects infinities as well.
        if (op == MathOp::divide ? std::isnan(f) : !std::isfinite(f))
            runtime::raise_error(ErrorCategory::script, "invalid-arg", right);
        // Multiply and divide by a fraction go straight to point2D!: 3x4 * 0.5 gives 1.5, 2.0.
        // Other operations truncate the number, so 3x4 + 1.9 adds 1 and gives 4x5.
        if (op == MathOp::multiply || op == MathOp::divide) {
            const double x = left->pair_x();
            const double y = left->pair_y();
            const double fx = op == MathOp::multiply ? x * f : x / f;
            const double fy = op == MathOp::multiply ? y * f : y / f;
            point::make_at(*left, static_cast<float>(fx), static_cast<float>(fy));
            return left;
        }
        bx = by = component_of(*right);
        break;
    }
    case TypeId::pair:
        bx = right->pair_x();
        by = right->pair_y();
        break;
    case TypeId::point2d:
        // and, or and xor have no point2D! meaning, so they raise cannot-use here instead of
        // promoting.
        if (op == MathOp::and_ || op == MathOp::or_ || op == MathOp::xor_) {
            const Cell fn = word_cell(op == MathOp::and_ ? "and~" : op == MathOp::or_ ? "or~" : "xor~");
            const Cell point = *right;
            runtime::raise_error(ErrorCategory::script, "cannot-use", &fn, &point);
        }
        promote(*left);
        return point::math_op(left, right, op);
    default:
        raise_invalid_type(*right);
    }
    const auto iop = static_cast<integer::MathOp>(op);
    Cell rx{};
    Cell ry{};
    const std::int32_t x = integer::do_math(left->pair_x(), bx, iop, &rx);
    const std::int32_t y = integer::do_math(left->pair_y(), by, iop, &ry);
    // left is still untouched at this point, so when do_math reports a non-integer result for
    // either component, as_points restarts from the original operands rather than from
    // half-updated ones.
    if (!rx.is(TypeId::integer) || !ry.is(TypeId::integer)) return as_points(left, right, op);
    left->set_pair(x, y);
    return left;
}

// Returns false, leaving *left untouched, when the operands are not a pair with an integer or
// pair, or when a component leaves 32 bits; the caller then takes the point2D! route. Example:
// 100000x2 * 100000 gives x = 10000000000, so false.
bool math_exact(Cell* left, const Cell& right, MathOp op) {
    if (op != MathOp::add && op != MathOp::subtract && op != MathOp::multiply) return false;
    Cell result;  // the pair operand: the action's result keeps its header
    std::int64_t bx, by;
    if (left->is(TypeId::pair) && right.is(TypeId::integer)) {
        result = *left;
        bx = by = right.int_value();
    } else if (left->is(TypeId::pair) && right.is(TypeId::pair)) {
        result = *left;
        bx = right.pair_x();
        by = right.pair_y();
    } else if (left->is(TypeId::integer) && right.is(TypeId::pair) && op != MathOp::subtract) {
        result = right;  // integer!'s action hands the pair over first (commutative here)
        bx = by = left->int_value();
    } else {
        return false;
    }
    const auto apply = [op](std::int64_t a, std::int64_t b) {
        // Both factors fit in 32 bits, so even the product fits in 64 without overflow.
        return op == MathOp::add ? a + b : op == MathOp::subtract ? a - b : a * b;  // 32 x 32 bits
    };
    const std::int64_t x = apply(result.pair_x(), bx);
    const std::int64_t y = apply(result.pair_y(), by);
    if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) return false;  // point2D!'s
    result.set_pair(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
    *left = result;
    return true;
}

// Returns false only when the element names neither component; the answer is a fresh integer! in
// out.
bool component(const Cell& value, const Cell& element, Cell& out) {
    const std::int32_t f = field_of(element);
    if (f == 0) return false;
    const std::int32_t v = f == 1 ? value.pair_x() : value.pair_y();
    out.reset(TypeId::integer);  // out may be a shared cell, still flagged by another value
    out.set_int(v);
    return true;
}

bool set_component(Cell& value, const Cell& element, const Cell& new_value) {
    const std::int32_t f = field_of(element);
    // Only integer! values can be stored; the false return covers a bad element and a bad value
    // alike, and eval_path tells them apart.
    if (f == 0 || !new_value.is(TypeId::integer)) return false;
    const std::int32_t v = new_value.int_value();
    if (f == 1) value.set_pair(v, value.pair_y());
    else value.set_pair(value.pair_x(), v);
    return true;
}

// --- Handlers ---------------------------------------------------------------------------

namespace {

// Every branch overwrites proto; a block needs at least two numbers at its head (extra values are
// ignored), and text is scanned by load_text, which must yield a pair!.
Cell* to(Cell* proto, Cell* spec, TypeId) {
    std::int32_t x = 0;
    std::int32_t y = 0;
    switch (spec->type()) {
    case TypeId::pair:
        x = spec->pair_x();
        y = spec->pair_y();
        break;
    case TypeId::integer:
    case TypeId::float_:
        x = y = component_of(*spec);
        break;
    case TypeId::point2d: {
        const double px = spec->point_coord(0);
        const double py = spec->point_coord(1);
        // Infinities and NaN are rejected here with invalid-arg before truncated could report them
        // as out-of-range.
        if (!std::isfinite(px) || !std::isfinite(py))
            runtime::raise_error(ErrorCategory::script, "invalid-arg", spec);
        x = truncated(px, *spec);
        y = truncated(py, *spec);
        break;
    }
    case TypeId::block: {
        Cell blk = *spec;
        const Cell* c = block::count_from_head(blk) >= 2 ? block::head_cell(blk) : nullptr;
        auto number_q = [](const Cell& v) { return v.is(TypeId::integer) || v.is(TypeId::float_); };
        if (c == nullptr || !number_q(c[0]) || !number_q(c[1]))
            runtime::raise_error(ErrorCategory::syntax, "malconstruct", &blk);
        x = component_of(c[0]);
        y = component_of(c[1]);
        break;
    }
    default:
        if (!is_any_string_type(spec->type())) raise_bad_to_arg(TypeId::pair, *spec);
        load_text(*spec, TypeId::pair, *proto);
        return proto;
    }
    make_at(*proto, x, y);
    return proto;
}

// With seed, the generator is seeded from x XOR y and the result is unset!. Otherwise each
// component is drawn from in_range on its own value; a zero component stays 0 and draws nothing,
// so the order of draws matters for reproducing a seeded sequence.
Cell* random(Cell* value, const RandomRefinements& how) {
    if (how.seed) {
        random::seed(static_cast<std::uint32_t>(value->pair_x() ^ value->pair_y()));
        unset::make_at(*value);
        return value;
    }
    const std::int32_t x = value->pair_x();
    const std::int32_t y = value->pair_y();
    const std::int32_t rx = x == 0 ? 0 : random::in_range(how.secure, x);  // x draws first
    const std::int32_t ry = y == 0 ? 0 : random::in_range(how.secure, y);
    value->set_pair(rx, ry);
    return value;
}

std::int32_t form(Cell* value, NodeId out, Cell*, std::int32_t part) {
    return part - text_of(*value, out);
}

std::int32_t mold(Cell* value, NodeId out, MoldOptions, Cell*, std::int32_t part, std::int32_t) {
    return part - text_of(*value, out);
}

// A get answers a pointer to the shared path_result, overwritten by the next get; a set changes
// value in place and, when the path step is owned, tells the owner of the enclosing block of the
// poke.
Cell* eval_path(Cell* value, Cell* element, Cell* new_value, const PathStep& step) {
    if (new_value == nullptr) {
        if (!pair::component(*value, *element, path_result)) raise_invalid_path(*element, step);
        return &path_result;
    }
    if (!pair::set_component(*value, *element, *new_value)) {
        if (field_of(*element) == 0) raise_invalid_path(*element, step);
        raise_invalid_type(*new_value);
    }
    if (step.owner) ownership::report_cell_change(step.parent, value);
    return new_value;
}

// Pairs compare by x first and only on a tie by y: 1x9 against 2x0 gives -1. A point2D! operand is
// compared as points, and any other type is not comparable.
std::int32_t compare(Cell* value1, Cell* value2, CompareOp op) {
    if (value2->is(TypeId::point2d)) {
        Cell left = *value1;
        promote(left);
        return point::compare(&left, value2, op);
    }
    if (!value2->is(TypeId::pair)) return not_comparable;
    const std::int32_t x1 = value1->pair_x();
    const std::int32_t x2 = value2->pair_x();
    if (x1 != x2) return x1 < x2 ? -1 : 1;
    const std::int32_t y1 = value1->pair_y();
    const std::int32_t y2 = value2->pair_y();
    return (y1 > y2) - (y1 < y2);
}

Cell* absolute(Cell* value) {
    value->set_pair(integer::absolute_value(value->pair_x()), integer::absolute_value(value->pair_y()));
    return value;
}

Cell* add(Cell* value1, Cell* value2) { return pair::math_op(value1, value2, MathOp::add); }
Cell* divide(Cell* value1, Cell* value2) { return pair::math_op(value1, value2, MathOp::divide); }
Cell* multiply(Cell* value1, Cell* value2) { return pair::math_op(value1, value2, MathOp::multiply); }

// Negating through unsigned arithmetic avoids signed overflow, which would be undefined behaviour
// in C++.
Cell* negate(Cell* value) {
    // two's complement: the most negative component stays as it is
    const auto x = static_cast<std::uint32_t>(value->pair_x());
    const auto y = static_cast<std::uint32_t>(value->pair_y());
    value->set_pair(static_cast<std::int32_t>(0u - x), static_cast<std::int32_t>(0u - y));
    return value;
}

Cell* remainder(Cell* value1, Cell* value2) { return pair::math_op(value1, value2, MathOp::remainder); }

// One component rounded by integer!'s round; a float! answer is truncated.
std::int32_t round_component(std::int32_t v, const Cell* scale, const RoundRefinements& how) {
    // The component is wrapped as an integer! so integer!'s round does the work; a floating or
    // time result is truncated back through truncated, which raises out-of-range beyond 32 bits.
    Cell n{};
    integer::make_at(n, v);
    RoundRefinements each = how;
    each.scale = scale != nullptr ? const_cast<Cell*>(scale) : nullptr;
    Cell* r = integer::round(&n, each);
    if (r->is(TypeId::integer)) return r->int_value();
    if (r->is(TypeId::float_) || r->is(TypeId::percent) || r->is(TypeId::time))
        return truncated(r->f64(), *r);
    raise_invalid_type(*r);
}

// A money! scale is refused before any rounding. A pair scale is split so each component rounds by
// its own amount: rounding 17x23 to 5x10 rounds 17 by 5 and 23 by 10.
Cell* round(Cell* n, const RoundRefinements& how) {
    const Cell* scale = how.scale;
    if (scale != nullptr && scale->is(TypeId::money)) raise_money_scale();
    Cell sx{};
    Cell sy{};
    const Cell* scale_x = scale;
    const Cell* scale_y = scale;
    if (scale != nullptr && scale->is(TypeId::pair)) {
        integer::make_at(sx, scale->pair_x());
        integer::make_at(sy, scale->pair_y());
        scale_x = &sx;
        scale_y = &sy;
    }
    const std::int32_t x = round_component(n->pair_x(), scale_x, how);
    const std::int32_t y = round_component(n->pair_y(), scale_y, how);
    n->set_pair(x, y);
    return n;
}

Cell* subtract(Cell* value1, Cell* value2) { return pair::math_op(value1, value2, MathOp::subtract); }
Cell* and_(Cell* value1, Cell* value2) { return pair::math_op(value1, value2, MathOp::and_); }
Cell* or_(Cell* value1, Cell* value2) { return pair::math_op(value1, value2, MathOp::or_); }
Cell* xor_(Cell* value1, Cell* value2) { return pair::math_op(value1, value2, MathOp::xor_); }

// Words x and y and integers 1 and 2 select a component; z or any other word raises cannot-use,
// and any other index raises out-of-range. The picked component replaces value as an integer!.
Cell* pick(Cell* value, Cell* index) {
    std::int32_t f = 0;
    if (word::is_any_word(index->type())) {
        f = coordinate_of_word(*index);
        if (f == 0 || f == 3) {
            const Cell w = *index;
            const Cell v = *value;
            runtime::raise_error(ErrorCategory::script, "cannot-use", &w, &v);
        }
    } else if (index->is(TypeId::integer) && (index->int_value() == 1 || index->int_value() == 2)) {
        f = index->int_value();
    } else {
        runtime::raise_error(ErrorCategory::script, "out-of-range", index);
    }
    integer::make_at(*value, f == 1 ? value->pair_x() : value->pair_y());
    return value;
}

// reverse swaps the components: 3x4 becomes 4x3.
Cell* reverse(Cell* value, Cell*, Cell*) {
    value->set_pair(value->pair_y(), value->pair_x());
    return value;
}

}  // namespace

void init() {
    static constexpr registry::Registration r{
        TypeId::pair, registry::table({
            {Action::make, to},
            {Action::random, random},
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
            {Action::remainder, remainder},
            {Action::round, round},
            {Action::subtract, subtract},
            {Action::and_, and_},
            {Action::or_, or_},
            {Action::xor_, xor_},
            {Action::pick, pick},
            {Action::reverse, reverse},  // ORDER ACTIONS
        })};
    // The handler table is registered first; set_math_route then points float_'s math dispatch for
    // pair! at math_op.
    registry::register_type(r);
    float_::set_math_route(TypeId::pair, math_op);
}

}  // namespace kiv::pair
