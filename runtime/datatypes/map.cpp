// map!: key/value pairs in a block, indexed by a map-kind hash table. Keys are
// normalised once, when they enter (copies of text, set-words for words), so
// lookups compare stored keys only. Removed pairs stay in the block with an
// empty value cell; the table's count is the number of live entries.
#include "runtime/datatypes/map.h"

#include "runtime/datatypes/block.h"
#include "runtime/datatypes/cycles.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/hashtable.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/series.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/datatypes/words.h"
#include "runtime/core/buffer.h"
#include "runtime/core/raise.h"

#include <algorithm>
#include <optional>
#include <string>

namespace kiv::map {
namespace {

// One cell serves every map path read, so each read overwrites the one before; the pointer that
// eval_path returns holds its answer only until the next read.
Cell path_result{};  // a path step's answer, copied by the caller at once

// The pointer is taken fresh on each call, because the buffer's storage can move when the block
// grows; callers index through it again rather than keep it across a growth.
Cell* cells_of(NodeId node) { return reinterpret_cast<Cell*>(memory::buffer(node)->head); }
// Counts cells, not pairs: used bytes divided by the cell size, so a block holding three pairs
// gives 6.
std::int32_t count_of(NodeId node) {
    return memory::buffer(node)->used_bytes() / static_cast<std::int32_t>(sizeof(Cell));
}

// A block cell over the map's key/value block (head 0).
Cell block_cell(NodeId node) {
    Cell b{};
    b.reset(TypeId::block);
    b.set_series_node(node);
    return b;
}

// The block-like types that make and to accept as a list of key/value pairs.
bool is_block_spec(TypeId t) {
    return t == TypeId::block || t == TypeId::paren || t == TypeId::hash;
}

// The key's position in the map's block, or -1: the index's one probe,
// without the range and duplicate rules of a hash!'s find.
std::int32_t lookup(const Cell& m, const Cell& key, CompareOp op) {
    return hashtable::find_in_map(table_of(m), key, op);
}

// Reads the cell after the key: a removed pair keeps its key, but its value cell is left as
// no_type. key_index must be a key's even position with a value cell after it.
bool live_at(NodeId node, std::int32_t key_index) {
    return !cells_of(node)[key_index + 1].is(TypeId::no_type);
}

// Appends a NUL-terminated ASCII text and lowers the budget by its length.
std::int32_t emit(NodeId out, const char* text, std::int32_t budget) {
    // The budget may go below zero; callers stop early only when an arg is given and the budget
    // falls under 1.
    string::append_nul_text(out, text);
    return budget - static_cast<std::int32_t>(std::char_traits<char>::length(text));
}

std::int32_t mold_one(const Cell& value, NodeId out, MoldOptions options, Cell* arg,
                      std::int32_t budget, std::int32_t indent) {
    // The value is copied first, so a handler that writes through its pointer never touches the
    // stored cell.
    Cell c = value;
    auto mold = registry::handler<Action::mold>(c.type());
    return mold(&c, out, options, arg, budget, indent);
}

[[noreturn]] void bad_to_arg(const Cell& spec) {
    Cell type{};
    datatype::make_at(TypeId::map, type);
    runtime::raise_error(ErrorCategory::script, "bad-to-arg", &type, &spec);
}

// Uses the handler of the left value's type; a type with no compare handler counts as unequal.
bool values_equal(const Cell& a, const Cell& b, CompareOp op) {
    Cell x = a, y = b;
    auto compare = registry::handler<Action::compare>(x.type());
    return compare != nullptr && compare(&x, &y, op) == 0;
}

// The pairs a map made from a block has room for beyond the block's.
constexpr std::int32_t spare_pairs = 4;

// make and to: a copy of a block's pairs, a sized empty map, or a map's copy.
Cell* build(Cell* proto, Cell* spec, bool sized) {
    // sized is true for make, which alone accepts a number spec; to passes false, so a number sent
    // to to ends in bad-to-arg.
    const TypeId t = spec->type();
    if (is_block_spec(t)) {
        const std::int32_t n = block::count_from_head(*spec);
        // Only whole pairs are allowed; for example [a 1 b] has three cells and is rejected.
        if (n % 2 != 0) runtime::raise_error(ErrorCategory::script, "invalid-arg", spec);
        Cell copy{};
        block::clone(copy, *spec, false, false);
        for (std::int32_t i = 0, len = count_of(copy.series_node()); i < len; ++i) {
            // New-line flags are cleared on every cell of the copy, so molding lays out the map's
            // lines itself.
            cells_of(copy.series_node())[i].set_new_line(false);
        }
        // Room for a few pairs more: the first puts into a new map need no
        // growth, so they take put's leaf (a loop's passes that meet a
        // growth at their first pass run framed to their end).
        SeriesBuffer* const b = memory::buffer(copy.series_node());
        // Room is in bytes: the block's n cells plus eight spare cells. For n = 6 that is 14
        // cells' worth, and the buffer is resized only when its capacity is smaller.
        const std::int32_t room = (n + 2 * spare_pairs) * static_cast<std::int32_t>(sizeof(Cell));
        if (b->data_end() - b->head < room) memory::copy_series(b, room);
        // The size passed on is in cells; make_at halves it for the table, so n = 6 gives a table
        // for max(3, 7) = 7 entries.
        make_at(*proto, &copy, n + 2 * spare_pairs);
        return proto;
    }
    if (sized && (t == TypeId::integer || t == TypeId::float_)) {
        // The number is a count of pairs; the block needs twice that many cells.
        const std::int32_t n = integer::from_number(*spec);
        if (n < 0) runtime::raise_error(ErrorCategory::script, "out-of-range", spec);
        // Zero still gives two cells, and 2n is capped at 0x3FFFFFFF. For example, make map! 10
        // gives a block of 20 cells and a table for 10 entries.
        make_at(*proto, nullptr, n == 0 ? 2 : static_cast<std::int32_t>(std::min<std::int64_t>(2LL * n, 0x3FFFFFFF)));
        return proto;
    }
    if (t == TypeId::map) {
        *proto = *spec;
        // The copy handler is called shallow, with no types, on the spec map.
        return copy(proto, nullptr, false, nullptr);
    }
    // Any other spec type raises bad-to-arg, naming map! and the spec.
    bad_to_arg(*spec);
}

}  // namespace

// --- Keys -----------------------------------------------------------------------------

bool is_key_type(TypeId t) {
    // Key types accepted as they stand. The word and text types are also rewritten by
    // normalize_key; any other type makes it raise an error.
    switch (t) {
    case TypeId::string: case TypeId::file: case TypeId::url: case TypeId::char_:
    case TypeId::integer: case TypeId::float_: case TypeId::word: case TypeId::set_word:
    case TypeId::lit_word: case TypeId::get_word: case TypeId::refinement: case TypeId::issue:
    case TypeId::pair: case TypeId::percent: case TypeId::tuple: case TypeId::binary:
    case TypeId::time: case TypeId::tag: case TypeId::email: case TypeId::date:
    case TypeId::money: case TypeId::ref: case TypeId::point2d: case TypeId::point3d:
        return true;
    default:
        return false;
    }
}

// All four word types become one set-word type, so a, a:, :a and 'a name the same key. Text keys
// are copied from their head to their tail into a new series with head 0. For example, a head of 3
// on "abcdef" stores "def". A negative head counts as 0, and a head past the tail gives an empty
// copy.
void normalize_key(Cell& key, const Cell* path) {
    const TypeId t = key.type();
    switch (t) {
    case TypeId::word: case TypeId::set_word: case TypeId::lit_word: case TypeId::get_word:
        key.set_bare_type(TypeId::set_word);  // flags dropped too
        return;
    case TypeId::string: case TypeId::file: case TypeId::url: case TypeId::binary: case TypeId::tag:
    case TypeId::email: case TypeId::ref: {  // text: copied
        const std::int32_t head = std::max(key.series_head(), 0);
        const SeriesBuffer* const b = memory::buffer(key.series_node());
        const std::int32_t units = b->used_bytes() / static_cast<std::int32_t>(b->unit());
        const NodeId copy = series::copy_units(key, std::min(head, units), std::max(units - head, 0));
        key.set_series_node(copy);
        key.set_series_head(0);
        return;
    }
    default:
        if (is_key_type(t)) return;
        Cell type{};
        datatype::make_at(t, type);
        // The error names the path when one is given, and otherwise the key itself.
        runtime::raise_error(ErrorCategory::script, "invalid-path", path ? path : &key, &type);
    }
}

// --- Building and looking up ------------------------------------------------------------

void make_at(Cell& cell, const Cell* blk, std::int32_t size) {
    Cell b{};
    if (blk != nullptr) {
        b = block_cell(blk->series_node());
    } else {
        block::make_at(b, std::max(size, 2));
    }
    const NodeId node = b.series_node();
    // count_of is read again on every pass, and i steps over the value cells.
    for (std::int32_t i = 0; i < count_of(node); i += 2) {
        Cell key = cells_of(node)[i];
        normalize_key(key);
        cells_of(node)[i] = key;  // re-read: a text copy may have moved the block
    }
    // The table gets room for the larger of the pair count and size/2. For example, 6 cells with
    // size 14 give max(3, 7) = 7.
    const NodeId table = hashtable::create(std::max(count_of(node) / 2, size / 2),
                                           &b, hashtable::Kind::map);
    cell.reset(TypeId::map);
    cell.set_series_node(node);
    cell.set_series_extra(table);
}

// The live entry count kept by the table, not the block's length, so removed pairs are not
// counted.
std::int32_t size(const Cell& m) { return hashtable::record(table_of(m))->count; }

std::int32_t find_key(const Cell& m, const Cell& key, bool case_sensitive) {
    // A case-sensitive lookup uses strict_equal; otherwise it uses equal.
    return lookup(m, key, case_sensitive ? CompareOp::strict_equal : CompareOp::equal);
}

void set(const Cell& m, const Cell& key, const Cell& value, bool case_sensitive,
         const Cell* path) {
    const Cell v = value;  // value may lie in the block that grows
    const NodeId node = block_of(m);
    hashtable::KeyPlace place;
    // Finds an existing key or returns -1; on a miss, place records where the table will put the
    // new entry.
    const std::int32_t at = hashtable::find_placed(
        table_of(m), key, case_sensitive ? CompareOp::strict_equal : CompareOp::equal, place);
    if (at >= 0) {
        // A removed pair whose key matches is brought back in its old slot, so the pair order is
        // kept and the live count rises by one.
        if (!live_at(node, at)) ++hashtable::record(table_of(m))->count;  // revived in place
        cells_of(node)[at + 1] = v;
        return;
    }
    Cell k = key;
    // Only a new key is normalised; an existing key keeps the form it was stored in.
    normalize_key(k, path);
    auto* const pair = reinterpret_cast<Cell*>(buffer::grow_data_tail(node, 2 * static_cast<std::int32_t>(sizeof(Cell))));
    pair[0] = k;
    pair[1] = v;
    // After the growth the new key sits at count_of - 2, and that index goes into the slot
    // find_placed chose.
    hashtable::put_placed(table_of(m), count_of(node) - 2, place);
}

// A fast put that never grows the block. It returns false whenever it cannot finish without
// growth, so that eval_path can fall back on set.
bool put_in_room(const Cell& m, const Cell& key, const Cell& value) {
    const NodeId node = block_of(m);
    SeriesBuffer* b = memory::buffer(node);
    // The new pair's position, when the block has room for it (nothing below allocates).
    const std::int32_t position = b->data_end() - b->tail >= static_cast<std::ptrdiff_t>(2 * sizeof(Cell))
                                      ? count_of(node) : -1;
    bool placed = false;
    std::int32_t at;
    TypeId stored = TypeId::integer;
    switch (key.type()) {
    case TypeId::integer:
        // Integer keys are placed by their value cast to 32 bits; word keys are placed by their
        // symbol's canonical id and are marked to be stored as set-words.
        at = hashtable::put_summarised(table_of(m), stored, static_cast<std::uint32_t>(key.int_value()), position, placed);
        break;
    case TypeId::word: case TypeId::set_word: case TypeId::get_word: case TypeId::lit_word:
        stored = TypeId::set_word;
        at = hashtable::put_summarised(table_of(m), stored, hashtable::canonical_id(key.word_symbol()), position, placed);
        break;
    case TypeId::string:  // present only: a new one is copied as it enters
        // A string key is only looked up here, because a new string must be copied as it enters; a
        // miss leaves placed false and returns false.
        at = hashtable::find_unsummarised_in_map(table_of(m), key, CompareOp::equal);
        break;
    default:
        return false;
    }
    if (at >= 0) {  // as set
        if (!live_at(node, at)) ++hashtable::record(table_of(m))->count;
        cells_of(node)[at + 1] = value;
        return true;
    }
    // Nothing was placed, either because there was no room or because the key type needs set, so
    // the caller takes the slow path.
    if (!placed) return false;
    b = memory::buffer(node);
    Cell* const pair = reinterpret_cast<Cell*>(b->tail);
    pair[0] = key;
    // Integers are stored as given, while words get the set-word type, just as normalize_key would
    // give them.
    if (stored != TypeId::integer) pair[0].set_bare_type(stored);  // as normalize_key
    pair[1] = value;
    // The tail moves forward only after both cells of the pair are written.
    b->tail += 2 * sizeof(Cell);
    memory::touch_data(b);  // a map's pairs are never code
    return true;
}

void extend(const Cell& m, const Cell& blk, bool case_sensitive) {
    const Cell source = blk;
    const std::int32_t n = block::count_from_head(source);
    // An odd count is rejected before any pair is set, so this check never leaves a partly
    // extended map.
    if (n % 2 != 0) runtime::raise_error(ErrorCategory::script, "invalid-arg", &source);
    const std::int32_t head = source.series_head();
    // Each pair goes through set, so a key repeated later in the block overwrites the value given
    // earlier.
    for (std::int32_t i = 0; i < n; i += 2) {
        const Cell key = *block::get_cell(source, head + i);
        const Cell value = *block::get_cell(source, head + i + 1);
        set(m, key, value, case_sensitive);
    }
}

// Assigns the words in words_blk, one by one, to successive cells of entries starting at index.
// index is advanced in place so the next call resumes there. Words beyond the entries get none,
// and the result tells whether any word got an entry.
bool set_words_from_entries(const Cell& words_blk, const Cell& entries, std::int32_t count,
                            std::int32_t& index) {
    const NodeId node = entries.series_node();
    const Cell names = words_blk;
    bool any = false;
    for (std::int32_t w = 0; w < count; ++w) {
        Cell word = *block::get_cell(names, names.series_head() + w);
        if (!word::is_any_word(word.type()))
            runtime::raise_error(ErrorCategory::script, "invalid-arg", &word);
        // A removed pair is skipped whole when the walk stands on its key.
        while (index % 2 == 0 && index + 1 < count_of(node) && !live_at(node, index)) index += 2;
        if (index < count_of(node)) {
            // Every cell, value cells included, is passed through key_as_given before it is
            // assigned.
            word::set_value(word, key_as_given(cells_of(node)[index]));
            ++index;
            any = true;
        } else {
            word::set_value(word, none::value);
        }
    }
    return any;
}

// --- Handlers, in action order ----------------------------------------------------------

Cell* make(Cell* proto, Cell* spec, TypeId) { return build(proto, spec, true); }

Cell* reflect(Cell* value, Cell* field) {
    const Cell m = *value;
    const NodeId node = block_of(m);
    const symbol::SymbolId f =
        word::is_any_word(field->type()) ? symbol::resolve_alias(field->word_symbol()) : 0;
    const bool keys = f == symbol::resolve_alias(words::id(words::Sym::words));
    const bool values = f == symbol::resolve_alias(words::id(words::Sym::values));
    const bool body = f == symbol::resolve_alias(words::id(words::Sym::body));
    if (!keys && !values && !body) runtime::raise_error(ErrorCategory::internal, "not-done");
    Cell out{};
    // Body needs two cells per live pair and the other fields one; at least one slot is reserved
    // even for an empty map.
    block::make_at(out, (body ? 2 : 1) * std::max(size(m), 1));
    for (std::int32_t i = 0; i + 1 < count_of(node); i += 2) {
        if (!live_at(node, i)) continue;
        const Cell key = cells_of(node)[i];
        const Cell val = cells_of(node)[i + 1];
        // Keys are given back in their given form for words, but body keeps the stored set-word
        // keys, with each key starting a new line.
        if (keys) block::append_copy(out, key_as_given(key));
        if (values) block::append_copy(out, val);
        if (body) {
            block::append_copy(out, key)->set_new_line(true);
            block::append_copy(out, val);
        }
    }
    *value = out;
    return value;
}

Cell* to(Cell* proto, Cell* spec, TypeId) { return build(proto, spec, false); }

std::int32_t form(Cell* value, NodeId out, Cell* arg, std::int32_t part) {
    // A map that is already being written prints the cycle marker instead.
    if (cycles::mold_cycle_marker(*value, out, part, false)) return part;
    const NodeId node = block_of(*value);
    // The guard marks this block while its values are formed, so a value that holds the map again
    // meets the marker above.
    cycles::Guard guard(node);
    bool first = true;
    for (std::int32_t i = 0; i + 1 < count_of(node); i += 2) {  // molding may change the map
        if (!live_at(node, i)) continue;
        if (!first) part = emit(out, "\n", part);
        first = false;
        part = mold_one(cells_of(node)[i], out, {}, arg, part, 0);
        part = emit(out, " ", part);
        part = mold_one(cells_of(node)[i + 1], out, {}, arg, part, 0);
        // The budget only ends the walk when an arg limit is given.
        if (arg != nullptr && part < 1) break;
    }
    return part;
}

std::int32_t mold(Cell* value, NodeId out, MoldOptions options, Cell* arg,
                  std::int32_t part, std::int32_t indent) {
    if (cycles::mold_cycle_marker(*value, out, part, true)) return part;
    const NodeId node = block_of(*value);
    cycles::Guard guard(node);
    // only drops the brackets, and flat puts the pairs on one line; lines mode applies when
    // neither is set.
    const bool lines = !options.only && !options.flat;
    if (!options.only) {
        part = emit(out, "#[", part);
        // A newline after the opening bracket is written only for a non-empty map, so an empty one
        // molds as #[].
        if (lines && size(*value) > 0) part = emit(out, "\n", part);
    }
    bool written = false;
    for (std::int32_t i = 0; i + 1 < count_of(node); i += 2) {
        if (!live_at(node, i)) continue;
        // In lines mode each pair already ends in a newline, so a separator is needed only outside
        // it: a space when flat, and a newline when only.
        if (written && !lines) part = emit(out, options.flat ? " " : "\n", part);
        written = true;
        if (lines) part = block::mold_indent(out, indent + 1, part);
        part = mold_one(cells_of(node)[i], out, options.nested(), arg, part, indent + 1);
        part = emit(out, " ", part);
        part = mold_one(cells_of(node)[i + 1], out, options.nested(), arg, part, indent + 1);
        if (lines) part = emit(out, "\n", part);
        if (arg != nullptr && part < 1) break;
    }
    if (!options.only) {
        // The closing bracket is indented only when the map is nested; at top level it starts its
        // line.
        if (lines && written && indent >= 1) part = block::mold_indent(out, indent, part);
        part = emit(out, "]", part);
    }
    return part;
}

Cell* eval_path(Cell* value, Cell* element, Cell* new_value, const PathStep& step) {
    const Cell m = *value;
    if (new_value != nullptr) {
        // A set-path tries the fast put first, and set handles what it cannot; both are
        // case-insensitive.
        if (!put_in_room(m, *element, *new_value)) set(m, *element, *new_value, false, step.path);
        return new_value;
    }
    const Cell* const pair = find_pair(m, *element);
    // A missing key reads as none.
    path_result = pair != nullptr ? pair[1] : none::value;
    return &path_result;
}

std::int32_t compare(Cell* value1, Cell* value2, CompareOp op) {
    if (!value2->is(TypeId::map)) return not_comparable;
    const Cell a = *value1, b = *value2;
    // Sort orders maps by block identity only, not by their contents.
    if (op == CompareOp::sort || op == CompareOp::case_sort) {
        return (a.series_node() > b.series_node()) - (a.series_node() < b.series_node());
    }
    if (!is_equality(op)) return not_comparable;
    if (a.series_node() == b.series_node() && a.series_head() == b.series_head()) return 0;
    // same asks for identity alone, so any two distinct maps are unequal.
    if (op == CompareOp::same) return -1;
    // When a is already being compared, the maps count as equal only if b is also being compared,
    // which stops the recursion on cyclic maps.
    if (cycles::find(a.series_node())) return cycles::find(b.series_node()) ? 0 : 1;
    if (size(a) != size(b)) return 1;
    if (size(a) == 0) return 0;
    cycles::Guard guard_a(a.series_node());
    cycles::Guard guard_b(b.series_node());
    const NodeId na = block_of(a), nb = block_of(b);
    const bool strict = op == CompareOp::strict_equal;
    // Each live pair of a must find a matching key and value in b; the sizes were already checked
    // to be the same.
    for (std::int32_t i = 0; i + 1 < count_of(na); i += 2) {
        if (!live_at(na, i)) continue;
        const Cell key = cells_of(na)[i];
        const Cell val = cells_of(na)[i + 1];
        const std::int32_t at = find_key(b, key, strict);
        if (strict) {
            if (at < 0 || !live_at(nb, at) ||
                !values_equal(val, cells_of(nb)[at + 1], CompareOp::strict_equal))
                return 1;
            continue;
        }
        // Keys equal but for case may name several entries: any one may match.
        bool matched = at >= 0 && live_at(nb, at) &&
                       values_equal(val, cells_of(nb)[at + 1], CompareOp::equal);
        for (std::int32_t j = 0; !matched && j + 1 < count_of(nb); j += 2) {
            if (!live_at(nb, j) || j == at) continue;
            // Compares b's key with a's key, ignoring case, so entries that differ from a only by
            // case can match.
            matched = values_equal(cells_of(nb)[j], key, CompareOp::equal) &&
                      values_equal(val, cells_of(nb)[j + 1], CompareOp::equal);
        }
        if (!matched) return 1;
    }
    return 0;
}

Cell* clear(Cell* value) {
    // Only the table is handed to hashtable::clear; no block cell is touched here.
    hashtable::clear(table_of(*value));
    return value;
}

Cell* copy(Cell* value, Cell*, bool deep, Cell* types) {
    const Cell m = *value;
    const NodeId node = block_of(m);
    std::optional<cycles::Guard> guard;
    // A deep copy with a typeset refuses a map that is already being copied, and resets the cycle
    // tracking before raising the error.
    if (deep && types != nullptr) {
        if (cycles::find(node)) {
            cycles::reset();
            runtime::raise_error(ErrorCategory::internal, "no-cycle");
        }
        guard.emplace(node);
    }
    Cell dup{};
    // The block is cloned deep only when no typeset is given; with one, the values are copied
    // below one at a time.
    block::clone(dup, block_cell(node), deep && types == nullptr, false);
    const NodeId dup_node = dup.series_node();
    const NodeId table = hashtable::copy(table_of(m), dup_node);
    if (types != nullptr) {
        // Odd positions are value cells; removed pairs (no_type) are skipped.
        for (std::int32_t i = 1; i < count_of(dup_node); i += 2) {
            Cell v = cells_of(dup_node)[i];
            if (v.is(TypeId::no_type) || !types->typeset_has(static_cast<int>(v.type()))) continue;
            auto copy_handler = registry::handler<Action::copy>(v.type());
            if (copy_handler == nullptr) continue;
            // Only series-like values of the listed types are copied; other types are left as
            // cloned.
            switch (v.type()) {  // series-like values only
            case TypeId::block: case TypeId::paren: case TypeId::path: case TypeId::lit_path:
            case TypeId::set_path: case TypeId::get_path: case TypeId::hash: case TypeId::map:
            case TypeId::string: case TypeId::file: case TypeId::url: case TypeId::tag:
            case TypeId::email: case TypeId::ref: case TypeId::binary: case TypeId::vector:
            case TypeId::image:
                break;
            default:
                continue;
            }
            // The value is copied with the same deep flag and typeset, and the handler's result is
            // written back into the new block.
            const Cell* r = copy_handler(&v, nullptr, deep, types);
            cells_of(dup_node)[i] = *r;
        }
    }
    value->reset(TypeId::map);
    value->set_series_node(dup_node);
    value->set_series_extra(table);
    return value;
}

Cell* find(Cell* series, Cell* value, const FindRefinements& refinements) {
    const Cell m = *series;
    // same takes precedence over case, and plain equality is the default.
    const CompareOp op = refinements.same    ? CompareOp::same
                         : refinements.case_ ? CompareOp::strict_equal
                                             : CompareOp::equal;
    const std::int32_t at = lookup(m, *value, op);
    // Missing keys and removed keys both give none; a found key is returned in its given form.
    if (at < 0 || !live_at(block_of(m), at)) *series = none::value;
    else *series = key_as_given(cells_of(block_of(m))[at]);
    return series;
}

std::int32_t length_q(Cell* value) { return size(*value); }

Cell* put(Cell* value1, Cell* value2, Cell* value3, bool case_) {
    // The value is read before set runs, as set may grow the block; put's result is the value that
    // was put.
    const Cell v = *value3;
    set(*value1, *value2, v, case_);
    *value1 = v;
    return value1;
}

Cell* remove(Cell* value, Cell*, Cell* key) {
    if (key == nullptr) runtime::raise_error(ErrorCategory::script, "missing-arg");
    // The lookup is case-sensitive, so removing "A" leaves "a" in place.
    const std::int32_t at = find_key(*value, *key, true);
    // Only a live pair is removed, so removing the same key twice does not lower the count twice.
    if (at >= 0 && live_at(block_of(*value), at)) hashtable::remove_entry(table_of(*value), at);
    return value;
}

Cell* select(Cell* series, Cell* value, const FindRefinements& refinements) {
    const Cell m = *series;
    const CompareOp op = refinements.same    ? CompareOp::same
                         : refinements.case_ ? CompareOp::strict_equal
                                             : CompareOp::equal;
    const std::int32_t at = lookup(m, *value, op);
    const Cell* const found = at < 0 ? nullptr : cells_of(block_of(m)) + at + 1;
    *series = found == nullptr || found->is(TypeId::no_type) ? none::value : *found;  // no_type: removed
    return series;
}

void init() {
    // The table is built once as a constant, and every handler above is listed in it.
    static constexpr registry::Registration r{TypeId::map, registry::table({
                                                  {Action::make, make},
                                                  {Action::reflect, reflect},
                                                  {Action::to, to},
                                                  {Action::form, form},
                                                  {Action::mold, mold},
                                                  {Action::eval_path, eval_path},
                                                  {Action::compare, compare},
                                                  {Action::clear, clear},
                                                  {Action::copy, copy},
                                                  {Action::find, find},
                                                  {Action::length_q, length_q},
                                                  {Action::put, put},
                                                  {Action::remove, remove},
                                                  {Action::select, select},
                                              })};  // ORDER ACTIONS
    registry::register_type(r);
}

}  // namespace kiv::map
