// Blocks: the cell-series layer under every any-block type (buffer, positions,
// copies, appends, look-ups, the mold walk). A block cell reads unset! until
// its buffer exists. Values copied into a block are copied to a local cell
// first, since growing the block may move the cell they came from. The block!
// action handlers live in block_actions.cpp.
#include "runtime/datatypes/block.h"

#include "runtime/core/assert.h"
#include "runtime/core/buffer.h"
#include "runtime/core/collector.h"
#include "runtime/datatypes/block_actions.h"
#include "runtime/datatypes/cycles.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/typeset.h"

#include <algorithm>
#include <cstring>

namespace kiv::block {

// Count of cells being molded at this moment: mold_cells raises it before each cell's mold handler
// and lowers it after, so a block nested two deep holds it at 2 while its cells mold.
std::int32_t mold_nesting = 0;

namespace {

// Reads unset until init_root runs; root() asserts it is a block, so make_in and make_fixed_in
// with a null parent need init_root first.
Cell root_block{};  // the root block's cell; its node is a collector root

constexpr std::int32_t cell_size = static_cast<std::int32_t>(sizeof(Cell));

// A nested block is always cloned. Paren and the path kinds are cloned only when any is set, so a
// deep clone without any shares a nested paren with its source.
bool clones_nested(TypeId t, bool any) {
    if (t == TypeId::block) return true;
    return any && (t == TypeId::paren || t == TypeId::path || t == TypeId::lit_path ||
                   t == TypeId::set_path || t == TypeId::get_path);
}

// True when a, compared as find compares (value's own type), equals b.
bool find_equal(const Cell& value, const Cell& candidate) {
    // The handler comes from value's type, so a value type with no compare handler matches
    // nothing. The cells are copied because the handler takes mutable pointers.
    auto compare = registry::handler<Action::compare>(value.type());
    if (compare == nullptr) return false;
    Cell a = value, b = candidate;
    return compare(&a, &b, CompareOp::find) == 0;
}

}  // namespace

// --- Counting and navigation ----------------------------------------------------

std::int32_t count_from_head(const Cell& blk) { return length_of(blk) - blk.series_head(); }

// The head moves one cell at most and never beyond the length. The result tells whether it now
// sits at or past the tail: len 3, head 2 gives head 3 and true; head 3 stays 3 and also gives
// true.
bool advance(Cell& blk) {
    const std::int32_t len = length_of(blk);
    if (blk.series_head() + 1 <= len) blk.set_series_head(blk.series_head() + 1);
    return blk.series_head() >= len;
}

// Stores the clamp: head 5 in a block of 3 becomes 3 and the tail address comes back. A negative
// head reads as 0 but is left stored as it is.
Cell* head_cell(Cell& blk) {
    const std::int32_t len = length_of(blk);
    if (blk.series_head() > len) blk.set_series_head(len);
    return first_cell(blk) + std::max(blk.series_head(), 0);
}

Cell* tail_cell(const Cell& blk) {
    return reinterpret_cast<Cell*>(memory::buffer(blk.series_node())->tail);
}

// A head beyond the length also counts as at the tail.
bool at_tail_q(const Cell& blk) { return blk.series_head() >= length_of(blk); }

// The index counts from the first cell, not from the head; callers keep it below length_of.
Cell* get_cell(const Cell& blk, std::int32_t index) { return first_cell(blk) + index; }

// head_cell clamps first, so the new tail never lies past the old one; cells from the head on are
// dropped.
void clear_from_head(Cell& blk) {
    SeriesBuffer* buf = memory::buffer(blk.series_node());
    buf->tail = reinterpret_cast<std::uint8_t*>(head_cell(blk));
    memory::touch(blk.series_node());
}

// Sets the length to exactly n cells without writing any cell, so callers fill the cells
// themselves, as clone does with its memcpy before calling this.
void set_tail(const Cell& blk, std::int32_t n) {
    SeriesBuffer* buf = memory::buffer(blk.series_node());
    KIV_ASSERT(n >= 0 && buf->head + static_cast<std::ptrdiff_t>(n) * cell_size <= buf->data_end(),
               "block tail within its capacity");
    buf->tail = buf->head + static_cast<std::ptrdiff_t>(n) * cell_size;
    memory::touch(buf);
}

// On an empty block only the touch happens. A head left past the shortened length is pulled back:
// len 3 with head 3 becomes len 2 with head 2.
void remove_last(Cell& blk) {
    SeriesBuffer* buf = memory::buffer(blk.series_node());
    if (buf->tail > buf->head) buf->tail -= cell_size;
    memory::touch(blk.series_node());
    if (blk.series_head() > length_of(blk)) blk.set_series_head(length_of(blk));
}

// --- Making ---------------------------------------------------------------------

void make_at(Cell& cell, std::int32_t n) {
    cell.reset(TypeId::unset);  // the collector never sees a block without a buffer
    // Capacity only, at least one cell even for n of 0; make_at_filled sets the tail itself.
    const NodeId node = memory::alloc_series(std::max(n, 1), sizeof(Cell), 0);
    cell.set_series_node(node);
    cell.set_type(TypeId::block);
}

// Gives n cells (at least 1), each reset to unset, and sets the length to n; fixed selects
// alloc_fixed_series instead of alloc_series.
void make_at_filled(Cell& cell, std::int32_t n, bool fixed) {
    n = std::max(n, 1);
    cell.reset(TypeId::unset);
    const NodeId node = fixed ? memory::alloc_fixed_series(n, sizeof(Cell), 0)
                              : memory::alloc_series(n, sizeof(Cell), 0);
    SeriesBuffer* buf = memory::buffer(node);
    Cell* cells = reinterpret_cast<Cell*>(buf->head);
    for (std::int32_t i = 0; i < n; ++i) cells[i].reset(TypeId::unset);
    buf->tail = buf->head + static_cast<std::ptrdiff_t>(n) * cell_size;
    cell.set_series_node(node);
    cell.set_type(TypeId::block);
}

// The new block becomes reachable by being appended to the parent, or to the root when parent is
// null. The returned pointer lies in that owner's buffer, so it moves when the buffer grows again.
Cell* make_fixed_in(const Cell* parent, std::int32_t n) {
    const Cell owner = parent ? *parent : root();
    Cell made{};
    make_at_filled(made, n, true);
    return append_copy(owner, made);
}

Cell* make_in(const Cell* parent, std::int32_t n) {
    const Cell owner = parent ? *parent : root();
    Cell made{};
    make_at(made, n);
    return append_copy(owner, made);
}

// Copies the cells from the clamped head to the tail with memcpy: a block of 5 cells at head 2
// gives a copy of 3. Without deep the nested series are shared with the source.
void clone(Cell& out, const Cell& src, bool deep, bool any) {
    // out may be the same cell as src, and it is written only at the end.
    const Cell source = src;
    const std::int32_t head = clamped_head(source);
    const std::int32_t count = length_of(source) - head;
    Cell copy{};
    make_at(copy, count);
    std::memcpy(first_cell(copy), first_cell(source) + head, static_cast<std::size_t>(count) * sizeof(Cell));
    set_tail(copy, count);
    copy.set_header_from(source);  // keeps the type and the new-line marker
    if (deep) {
        // A block that contains itself would clone without end: the cycle
        // stack bounds the nesting and raises too-deep instead.
        cycles::Guard guard(source.series_node());
        for (std::int32_t i = 0; i < count; ++i) {
            // Read by value, and the slot is fetched again after the recursive clone rather than
            // holding a pointer across its allocation.
            const Cell nested = *get_cell(copy, i);
            if (!clones_nested(nested.type(), any)) continue;
            Cell cloned{};
            clone(cloned, nested, deep, any);
            *get_cell(copy, i) = cloned;
        }
    }
    out = copy;
}

// --- Adding and removing ----------------------------------------------------------

// Its usual case, room after the tail of a block of stamp 0 (most often one
// a native is filling), is done here with no call: the cell is written where
// buffer::append_cell would have placed it, as touched.
Cell* append_copy(const Cell& blk, const Cell& value) {
    const Cell v = value;
    const NodeId node = blk.series_node();
    SeriesBuffer* const b = memory::buffer(node);
    Cell* cell;
    if (b->data_end() - b->tail >= static_cast<std::ptrdiff_t>(sizeof(Cell)) && b->stamp == 0) [[likely]] {
        cell = reinterpret_cast<Cell*>(b->tail);
        b->tail += sizeof(Cell);
    } else {
        cell = buffer::append_cell(node);
    }
    *cell = v;
    // The pointer lies in blk's buffer and is valid only until that buffer grows again.
    return cell;
}

// Appends the source's cells from its clamped head. An empty remainder changes nothing, not even
// the stamp.
void append_cells(const Cell& target, const Cell& source) {
    const Cell src = source;
    const Cell dst = target;
    const std::int32_t head = clamped_head(src);
    const std::int32_t count = length_of(src) - head;
    if (count <= 0) return;
    const std::int32_t bytes = count * cell_size;
    const std::int32_t from = head * cell_size;  // offset, since growth may move a shared buffer
    std::uint8_t* at = buffer::grow_tail(dst.series_node(), bytes);
    // The source is read through its buffer after the growth, and memmove keeps this right when
    // target and source share a buffer: appending [a b] to itself gives [a b a b].
    std::memmove(at, memory::buffer(src.series_node())->head + from, static_cast<std::size_t>(bytes));
}

// Opens a one-cell gap at 0 or at the clamped head and shifts the len - pos cells after it up by
// one. With advance set, the head ends just past the new cell.
Cell* insert_value(Cell& blk, const Cell& value, bool from_first, bool advance) {
    const Cell v = value;
    const std::int32_t pos = from_first ? 0 : clamped_head(blk);
    const std::int32_t len = length_of(blk);
    buffer::grow_tail(blk.series_node(), cell_size);
    // Taken after the growth, which can move the buffer.
    Cell* at = first_cell(blk) + pos;
    std::memmove(at + 1, at, static_cast<std::size_t>(len - pos) * sizeof(Cell));
    *at = v;
    if (advance) blk.set_series_head(pos + 1);
    return at;
}

// Each cell goes in at the target's head, and the head then advances, so order is kept: target [a
// b] at head 1 with source [x y] gives [a x y b] at head 3.
void insert_cells(Cell& target, const Cell& source) {
    const Cell src = source;
    const std::int32_t head = clamped_head(src);
    const std::int32_t count = length_of(src) - head;
    for (std::int32_t i = 0; i < count; ++i) {
        const Cell v = *get_cell(src, head + i);  // the source may be the target itself
        insert_value(target, v, false, true);
    }
}

// Only the first equal cell from the start (0 or the head) goes: [1 2 1] minus 1 gives [2 1].
// Returns false with no change when nothing matches.
bool remove_value(const Cell& blk, const Cell& value, bool from_first) {
    const std::int32_t len = length_of(blk);
    for (std::int32_t i = from_first ? 0 : clamped_head(blk); i < len; ++i) {
        if (!find_equal(value, *get_cell(blk, i))) continue;
        Cell* at = get_cell(blk, i);
        std::memmove(at, at + 1, static_cast<std::size_t>(len - i - 1) * sizeof(Cell));
        memory::buffer(blk.series_node())->tail -= cell_size;
        memory::touch(blk.series_node());
        return true;
    }
    return false;
}

// --- Looking up -----------------------------------------------------------------------

const Cell& select_value(const Cell& blk, const Cell& value) {
    // The last cell is never taken as a key, because i + 1 < len, so a match there yields none.
    // The result refers into the block's buffer.
    const std::int32_t len = length_of(blk);
    for (std::int32_t i = clamped_head(blk); i + 1 < len; ++i)
        if (find_equal(value, *get_cell(blk, i))) return *get_cell(blk, i + 1);
    return none::value;
}

// Only the four word kinds can match. exact compares symbol ids; otherwise both sides are compared
// after resolve_alias, and the looked-for word is resolved once up front.
const Cell& select_word(const Cell& blk, const Cell& word, bool exact) {
    const std::int32_t len = length_of(blk);
    const std::uint32_t sym = exact ? word.word_symbol() : symbol::resolve_alias(word.word_symbol());
    const Cell* const cells = first_cell(blk);  // nothing below allocates
    for (std::int32_t i = clamped_head(blk); i + 1 < len; ++i) {
        const Cell& c = cells[i];
        const TypeId t = c.type();
        if (t != TypeId::word && t != TypeId::set_word && t != TypeId::lit_word && t != TypeId::get_word)
            continue;
        // The same spelling needs no alias looked up.
        if (c.word_symbol() == word.word_symbol() ||
            (!exact && symbol::resolve_alias(c.word_symbol()) == sym))
            return cells[i + 1];
    }
    return none::value;
}

// Walks begin up to min(end, length), stepping by step with anything below 1 read as 1. A cell is
// replaced by a copy when its type is the given datatype, or is in the given typeset, and is one
// of the listed series or object types.
void copy_matching_in_place(const Cell& blk, std::int32_t begin, std::int32_t end,
                            std::int32_t step, bool deep, const Cell& types) {
    const Cell b = blk;
    for (std::int32_t i = begin; i < std::min(end, length_of(b)); i += std::max(step, 1)) {
        Cell c = *get_cell(b, i);
        const TypeId t = c.type();
        const bool wanted = types.is(TypeId::datatype) ? types.datatype_id() == t
                                                       : typeset::contains(types, t);
        if (!wanted) continue;
        switch (t) {
        case TypeId::block: case TypeId::paren: case TypeId::hash: case TypeId::path:
        case TypeId::lit_path: case TypeId::set_path: case TypeId::get_path:
        case TypeId::string: case TypeId::file: case TypeId::url: case TypeId::tag:
        case TypeId::email: case TypeId::ref: case TypeId::binary: case TypeId::vector:
        case TypeId::image: case TypeId::bitset: case TypeId::object: case TypeId::error:
        case TypeId::map:
            break;
        default:
            continue;
        }
        auto copier = registry::handler<Action::copy>(t);
        // A type with no copy handler keeps its cell as it is.
        if (copier == nullptr) continue;
        const Cell* made = copier(&c, nullptr, deep, nullptr);
        const Cell result = *made;
        *get_cell(b, i) = result;  // the copy may have moved nothing here: b's node is stable
        memory::touch(b.series_node());
    }
}

// --- Mold walk --------------------------------------------------------------------------

std::int32_t mold_indent(NodeId out, std::int32_t level, std::int32_t budget) {
    // Four spaces per level, and the budget falls by the same amount: level 2 with budget 50
    // writes 8 spaces and returns 42. A negative level writes nothing and returns the budget
    // unchanged.
    for (std::int32_t i = 0; i < level; ++i) string::append_nul_text(out, "    ");
    return budget - 4 * std::max(level, 0);
}

// A cell with a new-line marker starts a line at the current indent. When the first cell has one
// outside only, the indent rises by one and a closing line break is owed; otherwise cells are
// separated by a space.
std::int32_t mold_cells(const Cell& blk, NodeId out, MoldOptions options,
                        Cell* part, std::int32_t budget, std::int32_t indent) {
    const Cell b = blk;
    // Keeps this block on the cycle stack while its cells mold, so a nested reference to it is
    // caught by mold_cycle_marker.
    cycles::Guard guard(b.series_node());
    bool closing_break = false;
    const std::int32_t head = clamped_head(b);
    for (std::int32_t i = head; i < length_of(b); ++i) {  // molding may change the block
        // The budget applies only with part. Returning early skips the closing break; the guard
        // still pops on the way out.
        if (part != nullptr && budget < 1) return budget;
        // Copied, and the length is re-read each turn, because a mold handler may change the
        // block.
        Cell cell = *get_cell(b, i);
        const bool first = i == head;
        ++mold_nesting;
        if (!options.flat && cell.new_line()) {
            if (first && !options.only) {
                ++indent;
                closing_break = true;
            }
            if (!(first && options.only)) {
                string::append_char(out, '\n');
                --budget;
            }
            budget = mold_indent(out, indent, budget);
        } else if (!first) {
            string::append_char(out, ' ');
            --budget;
        }
        auto mold = registry::handler<Action::mold>(cell.type());
        KIV_ASSERT(mold != nullptr, "every datatype molds");
        budget = mold(&cell, out, options.nested(), part, budget, indent);
        --mold_nesting;
    }
    if (closing_break) {
        --indent;
        string::append_char(out, '\n');
        // The extra 1 pays for the line feed written above.
        budget = mold_indent(out, indent, budget - 1);
    }
    return budget;
}

namespace {
// True when the text of out ends in a tab, a line feed or a carriage return.
bool ends_in_break(NodeId out) {
    // The width of the last character comes from the buffer's unit size; an empty text never ends
    // in a break.
    const SeriesBuffer* b = memory::buffer(out);
    const std::uint32_t unit = b->unit();
    if (b->tail - b->head < static_cast<std::ptrdiff_t>(unit)) return false;
    const std::uint32_t cp = string::get_char(b->tail - unit, unit);
    return cp == '\t' || cp == '\n' || cp == '\r';
}
}  // namespace

// Forms without brackets. A space goes between cells unless out already ends in a tab or line
// break, and with part the walk stops once the budget falls below 1.
std::int32_t form_cells(const Cell& blk, NodeId out, Cell* part, std::int32_t budget) {
    const Cell b = blk;
    cycles::Guard guard(b.series_node());
    const std::int32_t head = clamped_head(b);
    for (std::int32_t i = head; i < length_of(b); ++i) {
        if (part != nullptr && budget < 1) break;
        Cell cell = *get_cell(b, i);
        if (i != head && !ends_in_break(out)) {
            string::append_char(out, ' ');
            --budget;
        }
        auto form = registry::handler<Action::form>(cell.type());
        KIV_ASSERT(form != nullptr, "every datatype forms");
        budget = form(&cell, out, part, budget);
    }
    return budget;
}

void init() { register_actions(); }

// --- The root block -------------------------------------------------------------------

void init_root() {
    // 1000 cells of initial capacity. Registering the node as a collector root keeps every block
    // made into the root alive.
    make_at(root_block, 1000);
    collector::set_root_node(collector::RootStep::root_block, root_block.series_node());
}

const Cell& root() {
    KIV_ASSERT(root_block.is(TypeId::block), "block::init made the root block");
    return root_block;
}

}  // namespace kiv::block
