// Action dispatch: the spec table, the entries that turn refinement positions
// into the typed handler arguments of registry.h, and the comparison and form
// entries native code calls directly. Handlers are looked up by the first
// argument's type; a type without one raises expect-arg.
#include "runtime/evaluator/actions.h"

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/float.h"
#include "runtime/datatypes/image.h"
#include "runtime/datatypes/block_actions.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/map.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/evaluator/stack.h"
#include "runtime/core/raise.h"

#include <array>
#include <cstring>
#include <utility>

namespace kiv::actions {

namespace {

// The counts read from a spec: arguments, and per refinement its arguments.
struct Shape {
    std::int32_t arguments = 0;
    std::int32_t refinements = 0;
    std::array<std::int32_t, 12> refinement_arguments{};
};

constexpr Shape shape_of(const char* text) {
    Shape s;
    bool in_word = false;
    for (const char* p = text;; ++p) {
        const char c = *p;
        if (c == ' ' || c == '\0') {
            in_word = false;
            if (c == '\0') break;
            continue;
        }
        if (in_word) continue;
        in_word = true;
        if (c == '/') ++s.refinements;
        else if (s.refinements == 0) ++s.arguments;
        else ++s.refinement_arguments[static_cast<std::size_t>(s.refinements - 1)];
    }
    return s;
}

constexpr auto shapes = [] {
    std::array<Shape, action_count> out{};
    for (std::size_t i = 0; i < action_count; ++i) out[i] = shape_of(action_specs[i].arguments);
    return out;
}();

const Shape& shape(Action a) { return shapes[static_cast<std::size_t>(a) - 1]; }

// --- Argument helpers -------------------------------------------------------------

Cell* arg(std::int32_t i) { return stack::arg(i); }
// A refinement's first argument cell, or null when unused.
Cell* ref_arg(const std::int32_t* r, std::int32_t i) {
    return r && r[i] != unused ? stack::arg(r[i]) : nullptr;
}
bool ref_flag(const std::int32_t* r, std::int32_t i) { return r && r[i] != unused; }

// True when the call named none of A's refinements: the usual call, which
// the common kernels take straight, without their refinement records.
template <Action A>
bool plain_call(const std::int32_t* r) {
    constexpr std::int32_t n = shapes[static_cast<std::size_t>(A) - 1].refinements;
    if (r == nullptr) return true;
    std::int32_t all = unused;  // every bit set; a refinement given is at an offset >= 0
    for (std::int32_t i = 0; i < n; ++i) all &= r[i];
    return all == unused;
}

// Copies the handler's result cell into the result slot.
void finish(const Cell* result) {
    if (result && result != stack::base()) *stack::base() = *result;
}

Cell name_word(const char* name) {
    Cell w{};
    word::make_at(symbol::make(name), w);
    return w;
}

// The first argument's name of the action (the word expect-arg names).
Cell first_argument_word(Action a) {
    const char* text = spec(a).arguments;
    const char* end = std::strchr(text, ' ');
    char name[32] = {};
    const std::size_t n = end ? static_cast<std::size_t>(end - text) : std::strlen(text);
    std::memcpy(name, text, n < sizeof name - 1 ? n : sizeof name - 1);
    return name_word(name[0] ? name : "value");
}

[[noreturn]] void expect_arg(TypeId t, const Cell& argument) {
    const Cell where = stack::calling_function_word();
    Cell type{};
    datatype::make_at(t, type);
    runtime::raise_error(ErrorCategory::script, "expect-arg", &where, &type, &argument);
}

[[noreturn, gnu::noinline]] void no_handler(TypeId t, Action a) { expect_arg(t, first_argument_word(a)); }

// Inline: every action call looks its handler up.
inline registry::ErasedHandler lookup_for(TypeId t, Action a) {
    registry::ErasedHandler h = registry::handler_slot(t, a);
    if (h == nullptr) [[unlikely]] no_handler(t, a);
    return h;
}

template <Action A>
typename registry::Slot<A>::type typed(TypeId t) {
    return reinterpret_cast<typename registry::Slot<A>::type>(lookup_for(t, A));
}

std::int32_t int_of(const Cell& c) { return c.is(TypeId::integer) ? c.int_value() : 0; }

// Types whose /part value may be given to append and insert.
bool series_like(const Cell& v) {
    switch (v.type()) {
    case TypeId::block: case TypeId::paren: case TypeId::path: case TypeId::lit_path:
    case TypeId::set_path: case TypeId::get_path: case TypeId::hash: case TypeId::string:
    case TypeId::file: case TypeId::url: case TypeId::tag: case TypeId::email: case TypeId::ref:
    case TypeId::binary: case TypeId::vector: case TypeId::image: case TypeId::map:
        return v.series_node() != 0;
    default:
        return false;
    }
}

// Units from the buffer's first unit to its tail.
std::int32_t series_length(const Cell& v) {
    const SeriesBuffer* buf = memory::buffer(v.series_node());
    return buf->used_bytes() / static_cast<std::int32_t>(buf->unit());
}
// Clamps v's head index to its tail; returns it.
std::int32_t clamp_head(Cell& v) {
    const std::int32_t len = series_length(v);
    if (v.series_head() > len) v.set_series_head(len);
    return v.series_head();
}

[[noreturn]] void invalid_part(const Cell& length) {
    const Cell part = name_word("part");
    runtime::raise_error(ErrorCategory::script, "invalid-refine-arg", &part, &length);
}

// The /part length of append and insert against value (moved back for a
// negative length). Returns false when nothing is to be inserted.
bool insert_part(Cell* value, const Cell& length, std::int32_t& part) {
    if (!series_like(*value)) runtime::raise_error(ErrorCategory::script, "invalid-part", &length);
    const std::int32_t head = clamp_head(*value);
    if (length.is(TypeId::integer)) {
        part = length.int_value();
    } else if (length.type() == value->type() && length.series_node() == value->series_node() &&
               !length.is(TypeId::port)) {
        Cell end = length;
        part = clamp_head(end) - head;
    } else {
        invalid_part(length);
    }
    if (part == 0 || (part < 0 && head == 0)) return false;
    if (part < 0) {
        const std::int32_t from = head + part < 0 ? 0 : head + part;
        part = head - from;
        value->set_series_head(from);
    }
    return true;
}

// The /dup count (1 without /dup); false when nothing is to be inserted. A
// count that is no number is an error: read as 0, it inserted nothing silently.
bool dup_count(const std::int32_t* r, std::int32_t dup, std::int32_t& count) {
    count = 1;
    if (Cell* c = ref_arg(r, dup)) {
        if (c->is(TypeId::integer)) count = c->int_value();
        else if (c->is(TypeId::float_)) count = integer::from_number(*c);  // past 32 bits: out-of-range, not 0
        else expect_arg(c->type(), name_word("count"));
    }
    return count > 0;
}

// append and insert share one entry, so their refinements must line up.
static_assert(refine::append::part == refine::insert::part &&
              refine::append::only == refine::insert::only &&
              refine::append::dup == refine::insert::dup);
// select's refinements are find's first nine.
static_assert(refine::select::part == refine::find::part && refine::select::only == refine::find::only &&
              refine::select::case_ == refine::find::case_ && refine::select::same == refine::find::same &&
              refine::select::any == refine::find::any && refine::select::with == refine::find::with &&
              refine::select::skip == refine::find::skip && refine::select::last == refine::find::last &&
              refine::select::reverse == refine::find::reverse);

FindRefinements find_refinements(const std::int32_t* r, bool find) {
    namespace ref = refine::find;
    FindRefinements f;
    f.part = ref_arg(r, ref::part);
    f.only = ref_flag(r, ref::only);
    f.case_ = ref_flag(r, ref::case_);
    f.same = ref_flag(r, ref::same);
    f.any = ref_flag(r, ref::any);
    f.with = ref_arg(r, ref::with);
    f.skip = ref_arg(r, ref::skip);
    f.last = ref_flag(r, ref::last);
    f.reverse = ref_flag(r, ref::reverse);
    if (find) {
        f.tail = ref_flag(r, ref::tail);
        f.match = ref_flag(r, ref::match);
    }
    return f;
}

// The index pick and poke give a series: an integer! of index_arg's value.
// Other types (time! fields, bitset! members, map! keys) read their own, and
// image! reads its own too: an integer! or a column x row pair!.
Cell position_index(TypeId t, const Cell& index) {
    if (!is_any_block_type(t) && !is_any_string_type(t) && t != TypeId::binary &&
        t != TypeId::vector)
        return index;
    Cell n{};
    n.reset(TypeId::integer);
    n.set_int(index_arg(index));
    return n;
}

// form and mold into a new string in the result slot; limit_cell is /part.
template <typename Call>
void text_entry(Cell* limit_cell, Call&& call) {
    std::int32_t limit = 0x7FFFFFFF;
    if (limit_cell) limit = int_of(*limit_cell);
    Cell out{};
    string::make_at(out, 16);
    Cell* held = stack::push(out);  // keeps the text reachable while the handler works
    if (limit > 0) {
        call(held->series_node(), limit_cell, limit);
        if (limit_cell) string::truncate_buffer(held->series_node(), limit);
    }
    *stack::base() = *held;
}

// --- The entries ---------------------------------------------------------------

template <Action A>
__attribute__((noinline)) void entry_of(const std::int32_t* r) {
    Cell* a0 = arg(0);
    const TypeId t = a0->type();
    if constexpr (A == Action::make || A == Action::to) {
        const TypeId target = t == TypeId::datatype ? a0->datatype_id() : t;
        finish(typed<A>(target)(a0, arg(1), target));
    } else if constexpr (A == Action::random) {
        namespace ref = refine::random;
        finish(typed<A>(t)(a0, RandomRefinements{.seed = ref_flag(r, ref::seed), .secure = ref_flag(r, ref::secure),
                                                 .only = ref_flag(r, ref::only)}));
    } else if constexpr (A == Action::form) {
        auto h = typed<A>(t);
        text_entry(ref_arg(r, refine::form::part),
                   [&](NodeId out, Cell* lim, std::int32_t n) { h(a0, out, lim, n); });
    } else if constexpr (A == Action::mold) {
        namespace ref = refine::mold;
        auto h = typed<A>(t);
        const MoldOptions options{.only = ref_flag(r, ref::only), .all = ref_flag(r, ref::all),
                                  .flat = ref_flag(r, ref::flat)};
        text_entry(ref_arg(r, ref::part), [&](NodeId out, Cell* lim, std::int32_t n) {
            h(a0, out, options, lim, n, 0);
        });
    } else if constexpr (A == Action::round) {
        namespace ref = refine::round;
        finish(typed<A>(t)(a0, RoundRefinements{
            .scale = ref_arg(r, ref::to), .even = ref_flag(r, ref::even), .down = ref_flag(r, ref::down),
            .half_down = ref_flag(r, ref::half_down), .floor = ref_flag(r, ref::floor),
            .ceiling = ref_flag(r, ref::ceiling), .half_ceiling = ref_flag(r, ref::half_ceiling)}));
    } else if constexpr (A == Action::even_q || A == Action::odd_q) {
        const std::int32_t v = typed<A>(t)(a0);
        a0->reset(TypeId::logic);
        a0->set_logic(v != 0);
    } else if constexpr (A == Action::length_q) {
        const std::int32_t n = typed<A>(t)(a0);
        if (n < 0) {
            a0->reset(TypeId::none);
        } else {
            a0->reset(TypeId::integer);
            a0->set_int(n);
        }
    } else if constexpr (A == Action::append || A == Action::insert) {
        namespace ref = refine::append;  // insert's are the same (asserted above)
        auto h = typed<A>(t);
        std::int32_t part = -1, count = 1;
        if (Cell* length = ref_arg(r, ref::part))
            if (!insert_part(arg(1), *length, part)) return;
        if (!dup_count(r, ref::dup, count)) return;
        finish(h(a0, arg(1), part, ref_flag(r, ref::only), count));
    } else if constexpr (A == Action::change) {
        auto h = typed<A>(t);
        std::int32_t part = -1, count = 1;
        namespace ref = refine::change;
        if (Cell* range = ref_arg(r, ref::part)) {
            const bool fixed = t == TypeId::port || t == TypeId::image;
            const std::int32_t head = fixed ? a0->series_head() : clamp_head(*a0);
            if (range->is(TypeId::integer)) {
                part = range->int_value();
            } else if (!fixed && range->type() == t && range->series_node() == a0->series_node()) {
                Cell end = *range;
                part = clamp_head(end) - head;
            } else {
                invalid_part(*range);
            }
            if (part < 0) {
                if (fixed) {
                    part = 0;
                } else {
                    const std::int32_t from = head + part < 0 ? 0 : head + part;
                    part = head - from;
                    a0->set_series_head(from);
                }
            }
        }
        if (!dup_count(r, ref::dup, count)) return;
        finish(h(a0, arg(1), part, ref_flag(r, ref::only), count));
    } else if constexpr (A == Action::copy) {
        namespace ref = refine::copy;
        auto h = typed<A>(t);
        Cell* kinds = ref_arg(r, ref::types);
        if (kinds && !kinds->is(TypeId::datatype) && !kinds->is(TypeId::typeset))
            expect_arg(kinds->type(), name_word("kind"));
        finish(h(a0, ref_arg(r, ref::part), ref_flag(r, ref::deep), kinds));
    } else if constexpr (A == Action::find || A == Action::select) {
        finish(typed<A>(t)(a0, arg(1), find_refinements(r, A == Action::find)));
    } else if constexpr (A == Action::move) {
        finish(typed<A>(t)(a0, arg(1), ref_arg(r, refine::move::part)));
    } else if constexpr (A == Action::pick) {
        auto h = typed<A>(t);
        Cell index = position_index(t, *arg(1));
        finish(h(a0, &index));
    } else if constexpr (A == Action::poke) {
        auto h = typed<A>(t);
        Cell index = position_index(t, *arg(1));
        finish(h(a0, &index, arg(2)));
    } else if constexpr (A == Action::put) {
        finish(typed<A>(t)(a0, arg(1), arg(2), ref_flag(r, refine::put::case_)));
    } else if constexpr (A == Action::modify) {
        finish(typed<A>(t)(a0, arg(1), arg(2), ref_flag(r, refine::modify::case_)));
    } else if constexpr (A == Action::remove) {
        finish(typed<A>(t)(a0, ref_arg(r, refine::remove::part), ref_arg(r, refine::remove::key)));
    } else if constexpr (A == Action::reverse) {
        finish(typed<A>(t)(a0, ref_arg(r, refine::reverse::part), ref_arg(r, refine::reverse::skip)));
    } else if constexpr (A == Action::sort) {
        namespace ref = refine::sort;
        finish(typed<A>(t)(a0, SortRefinements{
            .case_ = ref_flag(r, ref::case_), .skip = ref_arg(r, ref::skip), .comparator = ref_arg(r, ref::compare),
            .part = ref_arg(r, ref::part), .all = ref_flag(r, ref::all), .reverse = ref_flag(r, ref::reverse),
            .stable = ref_flag(r, ref::stable)}));
    } else if constexpr (A == Action::take) {
        namespace ref = refine::take;
        finish(typed<A>(t)(a0, ref_arg(r, ref::part), ref_flag(r, ref::deep), ref_flag(r, ref::last)));
    } else if constexpr (A == Action::trim) {
        namespace ref = refine::trim;
        finish(typed<A>(t)(a0, TrimRefinements{
            .head = ref_flag(r, ref::head), .tail = ref_flag(r, ref::tail), .auto_ = ref_flag(r, ref::auto_),
            .lines = ref_flag(r, ref::lines), .all = ref_flag(r, ref::all), .with = ref_arg(r, ref::with)}));
    } else if constexpr (A == Action::open) {
        namespace ref = refine::open;
        finish(typed<A>(t)(a0, OpenRefinements{
            .new_ = ref_flag(r, ref::new_), .read = ref_flag(r, ref::read), .write = ref_flag(r, ref::write),
            .seek = ref_flag(r, ref::seek), .allow = ref_arg(r, ref::allow)}));
    } else if constexpr (A == Action::read) {
        namespace ref = refine::read;
        finish(typed<A>(t)(a0, ReadRefinements{
            .part = ref_arg(r, ref::part), .seek = ref_arg(r, ref::seek), .binary = ref_flag(r, ref::binary),
            .lines = ref_flag(r, ref::lines), .info = ref_flag(r, ref::info), .as = ref_arg(r, ref::as)}));
    } else if constexpr (A == Action::write) {
        namespace ref = refine::write;
        finish(typed<A>(t)(a0, arg(1), WriteRefinements{
            .binary = ref_flag(r, ref::binary), .lines = ref_flag(r, ref::lines), .info = ref_flag(r, ref::info),
            .append = ref_flag(r, ref::append), .part = ref_arg(r, ref::part), .seek = ref_arg(r, ref::seek),
            .allow = ref_arg(r, ref::allow), .as = ref_arg(r, ref::as)}));
    } else if constexpr (std::is_same_v<typename registry::Slot<A>::type, handler::Binary>) {
        finish(typed<A>(t)(a0, arg(1)));
    } else {
        static_assert(std::is_same_v<typename registry::Slot<A>::type, handler::Unary>);
        finish(typed<A>(t)(a0));
    }
}

}  // namespace

namespace {

// A string! at the tail of a string! with room for it (string.h), out of
// the char's way.
__attribute__((noinline)) bool append_text_leaf(Cell* args) {
    return args[1].is(TypeId::string) && string::append_text_in_room(args[0], args[1]);
}

// A char, or append_text_leaf's string!, at the tail of a string! with room
// for it (string.h).
__attribute__((noinline)) bool append_char_leaf(Cell* args) {
    return args[0].is(TypeId::string) && (args[1].is(TypeId::char_)
                                              ? string::append_char_in_room(args[0], args[1].char_value())
                                              : append_text_leaf(args));
}

// One value that is no block at the tail of a block with room for it
// (block_actions.h), or append_char_leaf's char.
bool append_leaf(Cell* args) {
    if (args[0].is(TypeId::block)) return block::append_in_room(args[0], args[1]);
    return append_char_leaf(args);
}

// select and find in a map!, by a key of any type: a lookup neither fails
// nor allocates (map.h); in a block, of a value that compares by reading
// (block_actions.h).
template <bool Select>
__attribute__((noinline)) bool block_find_leaf(Cell* args) {  // out of the map's way
    return block::find_plain(args[0], args[1], Select);
}
bool select_leaf(Cell* args) {
    if (!args[0].is(TypeId::map)) return block_find_leaf<true>(args);
    map::select_plain(args[0], args[1]);
    return true;
}
bool find_leaf(Cell* args) {
    if (!args[0].is(TypeId::map)) return block_find_leaf<false>(args);
    map::find_plain_key(args[0], args[1]);
    return true;
}

// An integer or word key, present or with room for it, or a string! key
// present (map.cpp).
bool put_leaf(Cell* args) {
    if (!args[0].is(TypeId::map) || !map::put_in_room(args[0], args[1], args[2])) return false;
    args[0] = args[2];
    return true;
}

// even? and odd? of an integer.
template <bool Odd>
bool parity_leaf(Cell* args) {
    if (!args[0].is(TypeId::integer)) return false;
    const bool odd = (args[0].int_value() & 1) != 0;
    args[0].reset(TypeId::logic);
    args[0].set_logic(odd == Odd);
    return true;
}

// absolute and negate of a float!, as its actions make them, and of an
// integer other than the least (which overflows).
template <bool Negate>
bool sign_leaf(Cell* args) {
    if (args[0].is(TypeId::float_)) {
        if (Negate) float_::negate(&args[0]);
        else float_::absolute(&args[0]);
        return true;
    }
    if (!args[0].is(TypeId::integer) || args[0].int_value() == INT32_MIN) return false;
    const std::int32_t v = args[0].int_value();
    integer::make_at(args[0], Negate || v < 0 ? -v : v);
    return true;
}

// The position in a block of pick's and poke's integer! index, from 1 to the
// length from the block's index; -1 for any other block, index or value.
__attribute__((always_inline)) inline std::int32_t leaf_position(const Cell* args) {
    if (!args[0].is(TypeId::block) || !args[1].is(TypeId::integer)) return -1;
    const std::int32_t i = args[1].int_value();
    const std::int32_t head = args[0].series_head();
    if (i < 1 || head < 0 || i > block::tail_of(args[0].series_node()) - head) return -1;
    return head + i - 1;
}

// Whether t is an any-string! other than string!, out of line: a string!,
// the usual text, takes one test of its type.
__attribute__((noinline)) bool other_text(TypeId t) { return is_any_string_type(t); }

// The units of a block's or an any-string!'s buffer (its cells or its code
// points), or -1 for any other value.
std::int32_t leaf_length(const Cell& series) {
    if (series.is(TypeId::block)) return block::tail_of(series.series_node());
    if (!series.is(TypeId::string) && !other_text(series.type())) return -1;
    const SeriesBuffer* const buf = memory::buffer(series.series_node());
    return buf->used_bytes() / static_cast<std::int32_t>(buf->unit());
}

// pick of an any-string! (a string!, a file!, a url!...) by an index from 1
// to its length: the char there; of an image! (image::pick_pixel): the
// pixel there.
__attribute__((noinline)) bool pick_other_leaf(Cell* args) {
    if (!args[1].is(TypeId::integer)) return false;
    if (args[0].is(TypeId::image)) return image::pick_pixel(args[0], args[1].int_value());
    if (!args[0].is(TypeId::string) && !other_text(args[0].type())) return false;
    const std::int32_t i = args[1].int_value();
    const std::int32_t head = args[0].series_head();
    const SeriesBuffer* const buf = memory::buffer(args[0].series_node());
    const std::uint32_t unit = buf->unit();
    if (i < 1 || head < 0 || i > buf->used_bytes() / static_cast<std::int32_t>(unit) - head) return false;
    const std::uint32_t cp = string::get_char(buf->head + static_cast<std::ptrdiff_t>(head + i - 1) * unit, unit);
    args[0].reset(TypeId::char_);
    args[0].set_char(cp);
    return true;
}

// poke of a tuple into an image! with no owner, by an index from 1 to its
// length (image::poke_pixel): the tuple is the result.
__attribute__((noinline)) bool poke_pixel_leaf(Cell* args) {
    if (!args[0].is(TypeId::image) || !args[1].is(TypeId::integer) ||
        !image::poke_pixel(args[0], args[1].int_value(), args[2]))
        return false;
    args[0] = args[2];
    return true;
}

}  // namespace

// pick of a block, a string! or an image! by an index from 1 to its length.
bool pick_leaf(Cell* args) {
    const std::int32_t at = leaf_position(args);
    if (at < 0) return pick_other_leaf(args);
    args[0] = *block::cell_at(args[0].series_node(), at);
    return true;
}

// poke into a block by an index from 1 to its length, when the block has no
// owner (an owner is told of every change and may refuse it) and no stamp
// compiled code trusts (poke counts its drop). The value is stored as
// series::poke stores it, and is the result. An image!'s by poke_pixel_leaf.
bool poke_leaf(Cell* args) {
    const std::int32_t at = leaf_position(args);
    if (at < 0) return poke_pixel_leaf(args);
    const NodeId node = args[0].series_node();
    SeriesBuffer* const b = memory::buffer(node);
    if ((b->flags & (memory::flag_owned | memory::flag_trusted)) != 0) return false;
    memory::touch_data(b);  // not trusted: tested with the owner
    *block::cell_at(node, at) = args[2];
    args[0] = args[2];
    return true;
}

namespace {

// length? of a block or an any-string! whose index is within it, and of a
// map!.
bool length_leaf(Cell* args) {
    std::int32_t n;
    if (args[0].is(TypeId::map)) {
        n = map::length_q(&args[0]);
    } else {
        const std::int32_t tail = leaf_length(args[0]);
        const std::int32_t head = args[0].series_head();
        if (tail < 0 || head < 0 || head > tail) return false;
        n = tail - head;
    }
    args[0].reset(TypeId::integer);
    args[0].set_int(n);
    return true;
}

// tail? of a block or an any-string! whose index is not before its head.
bool tail_q_leaf(Cell* args) {
    const std::int32_t tail = leaf_length(args[0]);
    const std::int32_t head = args[0].series_head();
    if (tail < 0 || head < 0) return false;
    args[0].reset(TypeId::logic);
    args[0].set_logic(head >= tail);
    return true;
}

// next of a block or an any-string! whose index is before its tail: the same
// series one further on.
bool next_leaf(Cell* args) {
    const std::int32_t tail = leaf_length(args[0]);
    const std::int32_t head = args[0].series_head();
    if (tail < 0 || head < 0 || head >= tail) return false;
    args[0].set_series_head(head + 1);
    return true;
}

// at, skip, back, head and tail of a block or an any-string!: the same series at
// another index, as the series actions place it (series.h).
bool at_leaf(Cell* args) {
    const std::int32_t tail = leaf_length(args[0]);
    if (tail < 0 || !args[1].is(TypeId::integer)) return false;
    args[0].set_series_head(series::at_index(args[0].series_head(), args[1].int_value(), tail));
    return true;
}
bool skip_leaf(Cell* args) {
    const std::int32_t tail = leaf_length(args[0]);
    if (tail < 0 || !args[1].is(TypeId::integer)) return false;
    args[0].set_series_head(series::skip_index(args[0].series_head(), args[1].int_value(), tail));
    return true;
}
bool back_leaf(Cell* args) {
    const std::int32_t tail = leaf_length(args[0]);
    if (tail < 0) return false;
    const std::int32_t head = args[0].series_head();
    if (head > 0) args[0].set_series_head(std::min(head - 1, tail));
    return true;
}
bool head_leaf(Cell* args) {
    if (leaf_length(args[0]) < 0) return false;
    args[0].set_series_head(0);
    return true;
}
bool tail_leaf(Cell* args) {
    const std::int32_t tail = leaf_length(args[0]);
    if (tail < 0) return false;
    args[0].set_series_head(tail);
    return true;
}

// index? and head? of a block or an any-string!, whatever its index.
bool index_q_leaf(Cell* args) {
    if (leaf_length(args[0]) < 0) return false;
    const std::int32_t index = args[0].series_head() + 1;
    args[0].reset(TypeId::integer);
    args[0].set_int(index);
    return true;
}
bool head_q_leaf(Cell* args) {
    if (leaf_length(args[0]) < 0) return false;
    const bool at_head = args[0].series_head() <= 0;
    args[0].reset(TypeId::logic);
    args[0].set_logic(at_head);
    return true;
}

// take, remove, insert and change of one value at a block's head, in place
// (block_actions.h).
bool take_leaf(Cell* args) { return block::take_in_place(args[0]); }
bool remove_leaf(Cell* args) { return block::remove_in_place(args[0]); }
bool insert_leaf(Cell* args) { return block::insert_in_room(args[0], args[1]); }
bool change_leaf(Cell* args) { return block::change_in_place(args[0], args[1]); }

// clear of a block or a string! that no owner watches: the tail cut back to
// the index.
bool clear_leaf(Cell* args) {
    if (!args[0].is(TypeId::block) && !args[0].is(TypeId::string)) return false;
    const std::int32_t tail = leaf_length(args[0]);
    const std::int32_t head = args[0].series_head();
    if (tail < 0 || head < 0) return false;
    if (head >= tail) return true;
    SeriesBuffer* const buf = memory::buffer(args[0].series_node());
    if ((buf->flags & (memory::flag_owned | memory::flag_trusted)) != 0) return false;  // clear does it all
    buf->tail = buf->head + static_cast<std::ptrdiff_t>(head) * buf->unit();
    memory::touch_data(buf);  // not trusted: tested with the owner
    return true;
}

// make of a block! or a string! of a small room (make block! 10): a fresh
// series that nothing else holds yet, so a call made again makes another and
// changes nothing. The room is bounded so that the allocation is a small one.
constexpr std::int32_t make_leaf_room = 4096;
bool make_leaf(Cell* args) {
    if (!args[0].is(TypeId::datatype) || !args[1].is(TypeId::integer)) return false;
    const TypeId t = args[0].datatype_id();
    const std::int32_t n = args[1].int_value();
    if ((t != TypeId::block && t != TypeId::string) || n < 0 || n > make_leaf_room) return false;
    typed<Action::make>(t)(&args[0], &args[1], t);
    return true;
}

}  // namespace

namespace {

constexpr Leaf leaf_of(Action a) {
    switch (a) {
    case Action::append: return append_leaf;
    case Action::select: return select_leaf;
    case Action::find: return find_leaf;
    case Action::put: return put_leaf;
    case Action::even_q: return parity_leaf<false>;
    case Action::odd_q: return parity_leaf<true>;
    case Action::absolute: return sign_leaf<false>;
    case Action::negate: return sign_leaf<true>;
    case Action::pick: return pick_leaf;
    case Action::poke: return poke_leaf;
    case Action::length_q: return length_leaf;
    case Action::tail_q: return tail_q_leaf;
    case Action::next: return next_leaf;
    case Action::at: return at_leaf;
    case Action::skip: return skip_leaf;
    case Action::back: return back_leaf;
    case Action::head: return head_leaf;
    case Action::tail: return tail_leaf;
    case Action::index_q: return index_q_leaf;
    case Action::head_q: return head_q_leaf;
    case Action::take: return take_leaf;
    case Action::remove: return remove_leaf;
    case Action::insert: return insert_leaf;
    case Action::change: return change_leaf;
    case Action::clear: return clear_leaf;
    case Action::make: return make_leaf;
    default: return nullptr;
    }
}

constexpr bool has_leaf(Action a) { return leaf_of(a) != nullptr; }

}  // namespace

Leaf leaf(Action a) { return leaf_of(a); }

bool leaf_reads_only(Action a) {
    switch (a) {
    case Action::append: case Action::put: case Action::poke: case Action::take: case Action::remove:
    case Action::insert: case Action::change: case Action::clear:
        return false;
    default:
        return leaf(a) != nullptr;
    }
}

namespace {

// The entry of the commonest calls: append of one value to a block, select
// and put on a map!, with no refinement named, go straight to their kernels,
// and every other action that has a leaf tries it first, as the walker's and
// every other caller's calls do not try it themselves; everything else (and
// append's growing of the block) to entry_of, whose general work stays out of
// the way of these few instructions.
template <Action A>
void direct_entry(const std::int32_t* r) {
    Cell* a0 = arg(0);
    if constexpr (A != Action::select && A != Action::put) {
        if (plain_call<A>(r) && leaf_of(A)(a0)) return;
    } else if constexpr (A == Action::select) {
        if (a0->is(TypeId::map) && plain_call<A>(r)) {
            map::select_plain(*a0, *arg(1));
            return;
        }
    } else if constexpr (A == Action::put) {
        if (a0->is(TypeId::map)) {
            map::put(a0, arg(1), arg(2), ref_flag(r, refine::put::case_));
            return;
        }
    }
    entry_of<A>(r);
}

// The action table; refined: refined_entry's, entry_of for the actions whose
// entry is direct_entry, which only goes there for a call that names a
// refinement (put on a map! excepted). make's entry is entry_of: the steps
// that may make a series try its leaf (decode_native), the walker's makes
// (most of them of objects) go straight to the action.
template <bool refined, std::size_t... I>
constexpr std::array<Entry, action_count> make_entries(std::index_sequence<I...>) {
    std::array<Entry, action_count> t{};
    ((t[I] = [] {
         constexpr auto a = static_cast<Action>(I + 1);
         if constexpr (a == Action::eval_path || a == Action::reserved || a == Action::compare) {
             return Entry{nullptr};
         } else if constexpr (has_leaf(a) && a != Action::make && !(refined && a != Action::put)) {
             return Entry{&direct_entry<a>};
         } else {
             return Entry{&entry_of<a>};
         }
     }()), ...);
    return t;
}

std::array<Entry, action_count> table{};  // the action table, filled by init
std::array<Entry, action_count> refined_table{};  // refined_entry's, filled by init

}  // namespace

const Spec& spec(Action a) { return action_specs[static_cast<std::size_t>(a) - 1]; }
std::int32_t argument_count(Action a) { return shape(a).arguments; }
std::int32_t refinement_count(Action a) { return shape(a).refinements; }
std::int32_t refinement_argument_count(Action a, std::int32_t r) {
    return shape(a).refinement_arguments[static_cast<std::size_t>(r)];
}

void init() {
    table = make_entries<false>(std::make_index_sequence<action_count>{});
    refined_table = make_entries<true>(std::make_index_sequence<action_count>{});
}

Entry entry(Action a) { return table[static_cast<std::size_t>(a) - 1]; }
Entry refined_entry(Action a) { return refined_table[static_cast<std::size_t>(a) - 1]; }

registry::ErasedHandler lookup(const Cell& value, Action a) { return lookup_for(value.type(), a); }

bool compare(Cell* value1, Cell* value2, CompareOp op) {
    const std::int32_t order = typed<Action::compare>(value1->type())(value1, value2, op);
    if (order == not_comparable) {
        if (!is_equality(op) && op != CompareOp::parse_strict && op != CompareOp::parse_equal)
            runtime::raise_error(ErrorCategory::script, "invalid-compare", value1, value2);
        return op == CompareOp::not_equal;  // values that cannot be compared are never equal
    }
    switch (op) {
    case CompareOp::not_equal: return order != 0;
    case CompareOp::lesser: return order < 0;
    case CompareOp::lesser_or_equal: return order <= 0;
    case CompareOp::greater: return order > 0;
    case CompareOp::greater_or_equal: return order >= 0;
    case CompareOp::sort: case CompareOp::case_sort: return order < 0;
    default: return order == 0;  // the equality kinds
    }
}

std::int32_t compare_order(Cell* left, Cell* right, CompareOp op) {
    auto h = typed<Action::compare>(left->type());
    auto sign = [](std::int64_t d) { return static_cast<std::int32_t>((d > 0) - (d < 0)); };
    const bool same_kind = right->type() == left->type();  // the words below mean nothing across types
    switch (left->type()) {
    case TypeId::logic:
        if (!same_kind) return not_comparable;
        return static_cast<std::int32_t>(left->logic_value()) - static_cast<std::int32_t>(right->logic_value());
    case TypeId::native: case TypeId::action: case TypeId::op:  // word 1: the entry
        if (!same_kind) return not_comparable;
        return sign(static_cast<std::int64_t>(left->code_entry()) - static_cast<std::int64_t>(right->code_entry()));
    case TypeId::function: case TypeId::routine:  // word 3: the extra block
        if (!same_kind) return not_comparable;
        return sign(static_cast<std::int64_t>(left->code_extra()) - static_cast<std::int64_t>(right->code_extra()));
    default:
        return h(left, right, op);
    }
}

std::int32_t form_to(Cell* value, NodeId out, std::int32_t limit) {
    return typed<Action::form>(value->type())(value, out, nullptr, limit < 0 ? 0x7FFFFFFF : limit);
}

std::int32_t mold_to(Cell* value, NodeId out, MoldOptions options, std::int32_t limit) {
    return typed<Action::mold>(value->type())(value, out, options, nullptr,
                                              limit < 0 ? 0x7FFFFFFF : limit, 0);
}

Cell* eval_path_typed(Cell* value, Cell* element, Cell* new_value, const PathStep& step) {
    auto h = registry::handler<Action::eval_path>(value->type());
    if (h) return h(value, element, new_value, step);
    Cell type{};
    datatype::make_at(value->type(), type);
    if (!step.path) runtime::raise_error(ErrorCategory::script, "bad-path-type2", element, &type);
    Cell cut{};
    block::clone(cut, *step.path, false, false);
    block::set_tail(cut, step.index + 1);
    runtime::raise_error(ErrorCategory::script, "bad-path-type", step.path, &type, &cut);
}

std::int32_t length_q(Cell* value) { return typed<Action::length_q>(value->type())(value); }

std::int32_t index_arg(const Cell& index) {
    switch (index.type()) {
    case TypeId::integer: return index.int_value();
    case TypeId::char_: return static_cast<std::int32_t>(index.char_value());
    case TypeId::logic: return index.logic_value() != 0 ? 1 : 2;
    default: return 0;
    }
}

}  // namespace kiv::actions
