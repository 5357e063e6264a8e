// tuple!: byte-wise arithmetic through integer!'s checked maths (or float!'s
// raw operation for a float operand), every result clamped to 0..255; the
// hexadecimal colour of an issue!; component access through paths and pick.
#include "runtime/datatypes/ownership.h"
#include "runtime/datatypes/tuple.h"

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/pair.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/unset.h"
#include "runtime/datatypes/word.h"
#include "runtime/datatypes/words.h"
#include "runtime/core/random.h"
#include "runtime/core/raise.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace kiv::tuple {

namespace {

using float_::MathOp;

// The cell a path get hands back: a scalar the caller copies at once.
Cell path_result{};

// A tuple holds at most 12 bytes; saying so here lets the compiler see that
// the byte loops below stay inside their 12-byte arrays.
std::int32_t count_of(const Cell& t) { return std::min(static_cast<std::int32_t>(t.tuple_length()), 12); }

// Saturates instead of wrapping: 300 gives 255 and -5 gives 0.
std::uint8_t clamp_byte(std::int64_t v) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255)); }

// A float result truncated toward zero and clamped (NaN counts as 0).
std::uint8_t clamp_float(double d) {
    // The negated test also catches NaN, zero and negatives. A positive value below 255 is
    // truncated by the cast, so 2.9 gives 2.
    if (!(d > 0.0)) return 0;
    if (d >= 255.0) return 255;
    return static_cast<std::uint8_t>(d);
}

// a op b for add, subtract or multiply, clamped: what integer!'s maths
// gives clamped, as a result past 32 bits (a float!) counts as its sign.
inline std::uint8_t clamped(std::int64_t a, std::int64_t b, MathOp op) {
    // Both operands are widened to 64 bits, so even a byte times the largest 32-bit integer cannot
    // overflow before clamping. For example 200 + 100 gives 255, and 10 - 20 gives 0.
    return clamp_byte(op == MathOp::add ? a + b : op == MathOp::subtract ? a - b : a * b);  // 8 x 32 bits
}

// Each byte of a (12 of them) op the integer b, count of them into r.
void clamped_bytes(const std::uint8_t* a, std::int32_t count, std::int32_t b, MathOp op, std::uint8_t* r) {
    // The one integer b is applied to every byte up to count. Bytes of r past count keep whatever
    // the caller put there, which is zeros in each caller here.
    for (std::int32_t i = 0; i < count; ++i) r[i] = clamped(a[i], b, op);
}
// Each byte of a op the same byte of b.
void clamped_bytes(const std::uint8_t* a, const std::uint8_t* b, std::int32_t count, MathOp op, std::uint8_t* r) {
    for (std::int32_t i = 0; i < count; ++i) r[i] = clamped(a[i], b[i], op);
}

// Copies the 12 payload bytes.
void bytes_of(const Cell& t, std::uint8_t (&out)[12]) { std::memcpy(out, t.tuple_bytes(), 12); }

// Raises through pair!'s helper with tuple! as the target type; it never returns.
[[noreturn]] void bad_to_arg(const Cell& value) { pair::raise_bad_to_arg(TypeId::tuple, value); }

// Builds the refinement word for /part or /skip so the error names both it and the offending
// value.
[[noreturn]] void invalid_refine_arg(words::Ref r, const Cell& value) {
    const Cell ref = words::refinement(r);
    runtime::raise_error(ErrorCategory::script, "invalid-refine-arg", &ref, &value);
}

// The colour of an issue's hexadecimal digits: #RGB, #RRGGBB or #RRGGBBAA.
void from_issue(const Cell& issue, Cell& out) {
    // The digits are the issue's symbol name. Only lengths 3, 6 and 8 are accepted, so a 5-digit
    // issue raises invalid-data before any digit is read.
    const std::string_view name = symbol::name(issue.word_symbol());
    int digits[8] = {};
    const std::size_t n = name.size();
    if (n != 3 && n != 6 && n != 8) runtime::raise_error(ErrorCategory::script, "invalid-data", &issue);
    for (std::size_t i = 0; i < n; ++i) {
        const char c = name[i];
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        // Any character outside 0-9, a-f and A-F raises; both letter cases give the same value.
        if (d < 0) runtime::raise_error(ErrorCategory::script, "invalid-data", &issue);
        digits[i] = d;
    }
    std::uint8_t bytes[12] = {};
    std::int32_t count = 3;
    if (n == 3) {
        // A short digit d stands for dd, and d * 17 equals d * 16 + d. For example #F80 gives
        // 255.136.0.
        for (int i = 0; i < 3; ++i) bytes[i] = static_cast<std::uint8_t>(digits[i] * 17);
    } else {
        // Six digits make 3 bytes and eight make 4, each pair read high digit first: #FF000080
        // gives 255.0.0.128.
        count = static_cast<std::int32_t>(n / 2);
        for (std::int32_t i = 0; i < count; ++i)
            bytes[i] = static_cast<std::uint8_t>(digits[2 * i] * 16 + digits[2 * i + 1]);
    }
    // The unused bytes stay 0 from the array's initialiser.
    make_at(out, bytes, count);
}

void from_block(Cell spec, Cell& out) {
    // Items are counted from the block's current head. More than 12 cannot fit in a tuple and
    // raise bad-to-arg.
    const std::int32_t n = block::count_from_head(spec);
    if (n > max_count) bad_to_arg(spec);
    std::uint8_t bytes[12] = {};
    // The head cell is only fetched when there is at least one item to read.
    const Cell* items = n > 0 ? block::head_cell(spec) : nullptr;
    for (std::int32_t i = 0; i < n; ++i) {
        const Cell& c = items[i];
        double v = 0.0;
        // integer! values are used as they are, char! gives its code point, and float! is
        // truncated toward zero; any other type raises.
        if (c.is(TypeId::integer)) v = c.int_value();
        else if (c.is(TypeId::char_)) v = c.char_value();
        else if (c.is(TypeId::float_)) v = std::trunc(c.f64());
        else bad_to_arg(spec);
        // The negated range test also rejects NaN. A float of 255.9 truncates to 255 and passes,
        // while 256 raises.
        if (!(v >= 0.0 && v <= 255.0)) bad_to_arg(spec);
        bytes[i] = static_cast<std::uint8_t>(v);
    }
    // Fewer than three items are padded with zeros: [7] gives 7.0.0 and an empty block gives
    // 0.0.0.
    make_at(out, bytes, std::max(n, std::int32_t{3}));
}

void from_binary(const Cell& spec, Cell& out) {
    // The bytes run from the binary's head to its used end. The head is clamped into 0..used so a
    // head past the end reads nothing.
    const SeriesBuffer* buf = memory::buffer(spec.series_node());
    const std::int32_t used = buf->used_bytes();
    const std::int32_t head = std::clamp(spec.series_head(), 0, used);
    // Only the first 12 bytes are taken and the rest are ignored; fewer than 3 are padded with
    // zeros by make_at.
    const std::int32_t n = std::min(used - head, max_count);
    std::uint8_t bytes[12] = {};
    if (n > 0) std::memcpy(bytes, buf->head + head, static_cast<std::size_t>(n));
    make_at(out, bytes, std::max(n, std::int32_t{3}));
}

// Writes the components as decimals joined by dots and returns the number of characters appended,
// for example 5 for 1.2.3.
std::int32_t text_of(const Cell& v, NodeId out) {
    std::string t;
    const std::uint8_t* b = v.tuple_bytes();
    for (std::int32_t i = 0; i < count_of(v); ++i) {
        if (i > 0) t += '.';
        t += integer::to_decimal(b[i]);
    }
    string::append_nul_text(out, t.c_str());
    return static_cast<std::int32_t>(t.size());
}

}  // namespace

// bytes must hold at least max(count, 3) readable bytes, because a count below 3 is raised to 3
// before the copy. The 12-byte staging array leaves every byte past count at 0, which compare and
// the maths rely on.
void make_at(Cell& cell, const std::uint8_t* bytes, std::int32_t count) {
    std::uint8_t all[12] = {};
    count = std::clamp(count, std::int32_t{3}, max_count);
    std::memcpy(all, bytes, static_cast<std::size_t>(count));
    cell.reset(TypeId::tuple);
    cell.set_tuple(all, static_cast<std::uint32_t>(count));
}

// Only bytes within the count are checked; the unused bytes are 0 anyway.
bool zero_q(const Cell& cell) {
    const std::uint8_t* b = cell.tuple_bytes();
    for (std::int32_t i = 0; i < count_of(cell); ++i)
        if (b[i] != 0) return false;
    return true;
}

// index is 1-based. Outside 1..count the error carries the index as an integer! cell.
void poke(Cell& cell, std::int32_t index, const Cell& value) {
    const std::int32_t count = count_of(cell);
    if (index < 1 || index > count) {
        Cell i{};
        integer::make_at(i, index);
        runtime::raise_error(ErrorCategory::script, "out-of-range", &i);
    }
    std::uint8_t bytes[12];
    bytes_of(cell, bytes);
    std::int32_t new_count = count;
    if (value.is(TypeId::integer)) {
        // The integer is clamped rather than rejected: 300 stores 255 and -1 stores 0.
        bytes[index - 1] = clamp_byte(value.int_value());
    } else if (value.is(TypeId::none)) {
        std::fill(bytes + index - 1, bytes + 12, std::uint8_t{0});
        new_count = std::max(index - 1, std::int32_t{3});
    } else {
        // Any other value type raises invalid-type and leaves the tuple untouched.
        pair::raise_invalid_type(value);
    }
    cell.set_tuple(bytes, static_cast<std::uint32_t>(new_count));
}

namespace {

// True only for an integer! from 1 to the tuple's count; any other index type is outside.
bool within(const Cell& value, const Cell& element) {
    return element.is(TypeId::integer) && element.int_value() >= 1 && element.int_value() <= count_of(value);
}

}  // namespace

bool component(const Cell& value, const Cell& element, Cell& out) {
    // Returns false before touching out, so the caller can raise with its own error.
    if (!within(value, element)) return false;
    const std::int32_t v = value.tuple_bytes()[element.int_value() - 1];
    out.reset(TypeId::integer);  // out may be a shared cell, still flagged by another value
    out.set_int(v);
    return true;
}

bool set_component(Cell& value, const Cell& element, const Cell& new_value) {
    // Checks in advance everything poke would raise on, so poke cannot raise here and false leaves
    // value unchanged.
    if (!within(value, element) || !(new_value.is(TypeId::integer) || new_value.is(TypeId::none))) return false;
    poke(value, element.int_value(), new_value);
    return true;
}

bool math_exact(Cell* left, const Cell& right, MathOp op) {
    // Only the three ops that clamped() handles qualify; divide, remainder and the bitwise ops
    // take math_op's full route.
    if (op != MathOp::add && op != MathOp::subtract && op != MathOp::multiply) return false;
    const Cell* t = left;  // the tuple, and the other operand
    const Cell* n = &right;
    // For an integer on the left, only add and multiply are accepted, since they are order-free.
    // Integer minus tuple falls to the test below and returns false.
    if (left->is(TypeId::integer) && right.is(TypeId::tuple) && op != MathOp::subtract)
        std::swap(t, n);  // float!'s route hands the tuple over first (commutative here)
    else if (!left->is(TypeId::tuple) || !(right.is(TypeId::tuple) || right.is(TypeId::integer)))
        return false;
    // When swapped, t points at right and n at left. r is filled completely before make_at
    // overwrites left, so no source byte is lost.
    std::uint8_t r[12] = {};
    std::int32_t count = count_of(*t);
    if (n->is(TypeId::tuple)) {
        count = std::max(count, count_of(*n));
        clamped_bytes(t->tuple_bytes(), n->tuple_bytes(), count, op, r);
    } else {
        clamped_bytes(t->tuple_bytes(), count, n->int_value(), op, r);
    }
    // left becomes a tuple even when it held the integer. For example 10 + 1.2.3 gives 11.12.13.
    make_at(*left, r, count);
    return true;
}

Cell* math_op(Cell* left, Cell* right, MathOp op) {
    // A non-tuple left means float!'s route handed over number op tuple. Only the order-free ops
    // go on, with the two cells swapped so the tuple is on the left.
    if (!left->is(TypeId::tuple)) {  // a number on the left, from float!
        if (op == MathOp::subtract || op == MathOp::divide)
            pair::raise_not_related(op == MathOp::subtract ? "subtract" : "divide", left->type());
        std::swap(*left, *right);
    }
    // The left bytes are copied out because left is overwritten by make_at at the end.
    std::uint8_t a[12];
    bytes_of(*left, a);
    std::int32_t count = count_of(*left);
    std::uint8_t r[12] = {};
    switch (right->type()) {
    case TypeId::float_:
    case TypeId::percent: {
        // Bitwise ops have no meaning for a fractional operand. The error names and~, or~ or xor~
        // together with the number.
        if (op == MathOp::and_ || op == MathOp::or_ || op == MathOp::xor_) {
            Cell fn{};
            word::make_at(symbol::make(op == MathOp::and_ ? "and~" : op == MathOp::or_ ? "or~" : "xor~"), fn);
            const Cell number = *right;
            runtime::raise_error(ErrorCategory::script, "cannot-use", &fn, &number);
        }
        const double f = right->f64();
        // Each byte goes through float!'s raw operation and is then truncated and clamped, so
        // percent! behaves like a float!. For example 10 * 1.5 gives 15, and 100 * 3.0 gives 300,
        // clamped to 255.
        for (std::int32_t i = 0; i < count; ++i) r[i] = clamp_float(float_::apply_op(a[i], f, op));
        break;
    }
    case TypeId::integer:
    case TypeId::tuple: {
        const bool whole = right->is(TypeId::integer);
        std::uint8_t b[12] = {};
        if (!whole) {
            bytes_of(*right, b);
            // With two tuples, the result has the longer count; missing bytes of the shorter one
            // are 0.
            count = std::max(count, count_of(*right));
        }
        if (op == MathOp::add || op == MathOp::subtract || op == MathOp::multiply) {
            // add, subtract and multiply skip integer!'s maths, because 64-bit clamping gives the
            // same bytes.
            if (whole) clamped_bytes(a, count, right->int_value(), op, r);
            else clamped_bytes(a, b, count, op, r);
            break;
        }
        const auto iop = static_cast<integer::MathOp>(op);
        for (std::int32_t i = 0; i < count; ++i) {
            const std::int32_t x = a[i];
            const std::int32_t y = whole ? right->int_value() : b[i];
            // Division needs no result cell and its value is clamped directly.
            if (op == MathOp::divide) {  // plain truncating division
                r[i] = clamp_byte(integer::do_math(x, y, iop, nullptr));
                continue;
            }
            Cell result{};
            // For the other ops, integer!'s maths may move past 32 bits into a float!. That result
            // saturates by its sign: a positive one gives 255, anything else 0.
            const std::int32_t v = integer::do_math(x, y, iop, &result);
            r[i] = result.is(TypeId::integer) ? clamp_byte(v) : result.f64() > 0.0 ? 255 : 0;
        }
        break;
    }
    default:
        // Any other right-hand type, such as a string, raises invalid-type.
        pair::raise_invalid_type(*right);
    }
    // The result has the count worked out above and replaces the left cell.
    make_at(*left, r, count);
    return left;
}

namespace {

Cell* to(Cell* proto, Cell* spec, TypeId) {
    switch (spec->type()) {
    // A tuple! is copied as it is; the other specs build a new tuple from their contents.
    case TypeId::tuple: *proto = *spec; break;
    case TypeId::block:
    case TypeId::paren:
    case TypeId::hash: from_block(*spec, *proto); break;
    case TypeId::issue: from_issue(*spec, *proto); break;
    case TypeId::binary: from_binary(*spec, *proto); break;
    default:
        // Any string type is parsed as tuple! text by pair!'s loader; every other spec type raises
        // bad-to-arg.
        if (!is_any_string_type(spec->type())) bad_to_arg(*spec);
        pair::load_text(*spec, TypeId::tuple, *proto);
        break;
    }
    // The new-line flag is cleared so a tuple copied from the spec does not carry that layout mark
    // into its new place.
    proto->set_new_line(false);
    return proto;
}

Cell* random(Cell* value, const RandomRefinements& how) {
    if (how.seed) {
        // /seed mixes the three payload words with xor into the generator's seed, and the value
        // becomes unset!.
        random::seed(value->payload_word(1) ^ value->payload_word(2) ^ value->payload_word(3));
        unset::make_at(*value);
        return value;
    }
    std::uint8_t b[12];
    bytes_of(*value, b);
    // Each byte within the count gets a new random value based on its old value, so a zero byte
    // passes 1 to in_range. The count is unchanged.
    for (std::int32_t i = 0; i < count_of(*value); ++i)
        b[i] = static_cast<std::uint8_t>(random::in_range(how.secure, b[i] + 1) - 1);
    value->set_tuple(b, value->tuple_length());
    return value;
}

std::int32_t form(Cell* value, NodeId out, Cell*, std::int32_t part) {
    // Form and mold write the same dotted text; both return part less the characters appended.
    return part - text_of(*value, out);
}

std::int32_t mold(Cell* value, NodeId out, MoldOptions, Cell*, std::int32_t part, std::int32_t) {
    return part - text_of(*value, out);
}

Cell* pick(Cell* value, Cell* index);

Cell* eval_path(Cell* value, Cell* element, Cell* new_value, const PathStep& step) {
    // A tuple path step is only ever numeric, so any non-integer element raises invalid-type
    // before a get or a set.
    if (!element->is(TypeId::integer)) pair::raise_invalid_type(*element);
    if (new_value == nullptr) {
        // The value goes into the shared file-level cell, and callers copy it at once.
        if (component(*value, *element, path_result)) return &path_result;
        // Only reached for an index outside the count; pick then raises out-of-range with that
        // index.
        path_result = *value;  // pick raises out-of-range
        Cell i = *element;
        return pick(&path_result, &i);
    }
    // poke raises for a bad index or value. Otherwise the cell is changed in place and, when the
    // step has an owner, the parent is told about the change.
    poke(*value, element->int_value(), *new_value);
    if (step.owner) ownership::report_cell_change(step.parent, value);
    return new_value;
}

std::int32_t compare(Cell* value1, Cell* value2, CompareOp) {
    // The op argument is ignored: the result is always an ordering, or not_comparable for a
    // non-tuple.
    if (!value2->is(TypeId::tuple)) return not_comparable;
    const std::uint8_t* a = value1->tuple_bytes();
    const std::uint8_t* b = value2->tuple_bytes();
    const std::int32_t n = std::max(count_of(*value1), count_of(*value2));
    for (std::int32_t i = 0; i < n; ++i)  // bytes past a count are 0
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

// Every arithmetic and bitwise action goes through math_op. and_, or_ and xor_ reach integer!'s
// maths byte by byte.
Cell* add(Cell* value1, Cell* value2) { return tuple::math_op(value1, value2, MathOp::add); }
Cell* divide(Cell* value1, Cell* value2) { return tuple::math_op(value1, value2, MathOp::divide); }
Cell* multiply(Cell* value1, Cell* value2) { return tuple::math_op(value1, value2, MathOp::multiply); }
Cell* remainder(Cell* value1, Cell* value2) { return tuple::math_op(value1, value2, MathOp::remainder); }
Cell* subtract(Cell* value1, Cell* value2) { return tuple::math_op(value1, value2, MathOp::subtract); }
Cell* and_(Cell* value1, Cell* value2) { return tuple::math_op(value1, value2, MathOp::and_); }
Cell* or_(Cell* value1, Cell* value2) { return tuple::math_op(value1, value2, MathOp::or_); }
Cell* xor_(Cell* value1, Cell* value2) { return tuple::math_op(value1, value2, MathOp::xor_); }

Cell* complement(Cell* value) {
    std::uint8_t b[12];
    bytes_of(*value, b);
    // Each byte within the count is inverted: 0.128.255 gives 255.127.0.
    for (std::int32_t i = 0; i < count_of(*value); ++i) b[i] = static_cast<std::uint8_t>(255 - b[i]);
    value->set_tuple(b, value->tuple_length());
    return value;
}

std::int32_t length_q(Cell* value) { return count_of(*value); }

Cell* pick(Cell* value, Cell* index) {
    // A non-integer index counts as 0, so it raises out-of-range like any other bad index.
    const std::int32_t n = index->is(TypeId::integer) ? index->int_value() : 0;
    if (n < 1 || n > count_of(*value)) runtime::raise_error(ErrorCategory::script, "out-of-range", index);
    // The value cell is replaced by the component as an integer!.
    integer::make_at(*value, value->tuple_bytes()[n - 1]);
    return value;
}

Cell* reverse(Cell* value, Cell* part, Cell* skip) {
    const std::int32_t count = count_of(*value);
    std::int32_t length = count;
    if (part != nullptr) {
        // /part must be a non-negative integer!; a part longer than the tuple is cut to its count.
        if (!part->is(TypeId::integer)) invalid_refine_arg(words::Ref::part, *part);
        if (part->int_value() < 0) runtime::raise_error(ErrorCategory::script, "out-of-range", part);
        length = std::min(part->int_value(), count);
    }
    std::int32_t size = 1;
    if (skip != nullptr) {
        if (!skip->is(TypeId::integer)) invalid_refine_arg(words::Ref::skip, *skip);
        size = skip->int_value();
        // /skip must be at least 1 and must split the part evenly. A record size equal to the part
        // leaves the tuple as it is.
        if (size < 1) runtime::raise_error(ErrorCategory::script, "out-of-range", skip);
        if (size == length) return value;
        if (length < size || length % size != 0) invalid_refine_arg(words::Ref::skip, *skip);
    }
    std::uint8_t b[12];
    bytes_of(*value, b);
    // The records in reverse order, each record's own bytes kept in order:
    // every byte reversed, then each record turned back.
    std::reverse(b, b + length);
    for (std::int32_t at = 0; at < length; at += size) std::reverse(b + at, b + at + size);
    // Bytes past the part stay where they are and the count is kept.
    value->set_tuple(b, value->tuple_length());
    return value;
}

}  // namespace

void init() {
    // make and to share one handler.
    static constexpr registry::Registration r{
        TypeId::tuple, registry::table({
            {Action::make, to},
            {Action::random, random},
            {Action::to, to},
            {Action::form, form},
            {Action::mold, mold},
            {Action::eval_path, eval_path},
            {Action::compare, compare},
            {Action::add, add},
            {Action::divide, divide},
            {Action::multiply, multiply},
            {Action::remainder, remainder},
            {Action::subtract, subtract},
            {Action::and_, and_},
            {Action::complement, complement},
            {Action::or_, or_},
            {Action::xor_, xor_},
            {Action::length_q, length_q},
            {Action::pick, pick},
            {Action::reverse, reverse},  // ORDER ACTIONS
        })};
    registry::register_type(r);
    // Lets float!'s own maths pass a tuple operand to math_op; that is how number op tuple arrives
    // with the number on the left.
    float_::set_math_route(TypeId::tuple, math_op);
}

}  // namespace kiv::tuple
