// function! and routine!: the spec checker, the local collection of
// `function`, the makers and the handlers. A function's context is made from
// its spec and bound into a deep copy of its body; the context's owner cell
// holds the function, so a word of the body leads back to it.
#include "runtime/datatypes/function.h"

#include "runtime/core/collector.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/block_actions.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/cycles.h"
#include "runtime/datatypes/hashtable.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/datatypes/words.h"
#include "runtime/evaluator/services.h"
#include "runtime/core/raise.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

namespace kiv {

namespace {

using symbol::SymbolId;

SymbolId canonical(const Cell& cell) { return symbol::resolve_alias(cell.word_symbol()); }
SymbolId canonical(words::Ref r) { return canonical(words::refinement(r)); }
SymbolId canonical(words::Sym s) { return symbol::resolve_alias(words::id(s)); }

bool is_argument_word(TypeId t) {
    return t == TypeId::word || t == TypeId::get_word || t == TypeId::lit_word;
}

std::int32_t append(NodeId out, const char* text, std::int32_t part) {
    string::append_nul_text(out, text);
    return part - static_cast<std::int32_t>(std::strlen(text));
}

[[noreturn]] void refuse(const Cell& cell) {
    runtime::raise_error(ErrorCategory::script, "bad-func-def", &cell);
}

// Pulls a head that lies past the tail back to the tail.
void clamp_head(Cell& blk) {
    const std::int32_t n = block::count_from_head(blk);
    if (n < 0) blk.set_series_head(blk.series_head() + n);
}

Cell block_at_zero(NodeId node) {
    Cell blk{};
    blk.reset(TypeId::block);
    blk.set_series_node(node);
    return blk;
}

// A type block entry must name a type: a datatype!, a typeset!, or a word
// whose value is one of those or a word!.
void check_type_block(const Cell& types) {
    const std::int32_t n = block::count_from_head(types);
    for (std::int32_t i = 0; i < n; ++i) {
        const Cell cell = *block::get_cell(types, types.series_head() + i);
        if (cell.is(TypeId::datatype) || cell.is(TypeId::typeset)) continue;
        const Cell* value = nullptr;
        if (cell.is(TypeId::word)) {
            if (cell.word_context() != 0 && cell.word_index() >= 0) {
                value = context::value_at(cell.word_context(), cell.word_index());
            } else {
                const std::int32_t at = context::find_symbol(context::global(), cell.word_symbol(), true);
                if (at >= 0) value = context::value_at(context::global(), at);
            }
        }
        if (value == nullptr ||
            !(value->is(TypeId::datatype) || value->is(TypeId::typeset) || value->is(TypeId::word)))
            runtime::raise_error(ErrorCategory::script, "invalid-type-spec", &cell);
    }
}

// The attribute block: words only; returns the header flags it asks for.
std::uint32_t attribute_flags(const Cell& attributes) {
    std::uint32_t flags = 0;
    const std::int32_t n = block::count_from_head(attributes);
    for (std::int32_t i = 0; i < n; ++i) {
        const Cell cell = *block::get_cell(attributes, attributes.series_head() + i);
        if (!cell.is(TypeId::word)) refuse(cell);
        if (canonical(cell) == canonical(words::Sym::trace)) flags |= Cell::function_trace_flag;
        else if (canonical(cell) == canonical(words::Sym::no_trace)) flags |= Cell::function_no_trace_flag;
    }
    return flags;
}

bool contains(const std::vector<SymbolId>& ids, SymbolId id) {
    for (const SymbolId x : ids)
        if (x == id) return true;
    return false;
}

// Adds the word of cell to the collection when it is not known yet.
void collect(const Cell& cell, Cell& collected, std::vector<SymbolId>& known) {
    const SymbolId id = canonical(cell);
    if (contains(known, id)) return;
    known.push_back(id);
    Cell w = cell;
    w.set_type(TypeId::word);
    block::append_copy(collected, w);
}

// Walks the body and its nested blocks and parens for set-words and the
// words that foreach, remove-each and repeat set. A body that contains
// itself raises no-cycle.
void collect_body(const Cell& body, Cell& collected, std::vector<SymbolId>& known) {
    if (cycles::find(body.series_node())) runtime::raise_error(ErrorCategory::internal, "no-cycle");
    const cycles::Guard inside(body.series_node());
    const SymbolId foreach = canonical(words::Sym::foreach);
    const SymbolId remove_each = canonical(words::Sym::remove_each);
    const SymbolId repeat = canonical(words::Sym::repeat);
    const std::int32_t n = block::count_from_head(body);
    for (std::int32_t i = 0; i < n; ++i) {
        const Cell cell = *block::get_cell(body, body.series_head() + i);  // a copy: collecting allocates
        switch (cell.type()) {
        case TypeId::set_word:
            collect(cell, collected, known);
            break;
        case TypeId::block:
        case TypeId::paren:
            collect_body(cell, collected, known);
            break;
        case TypeId::word: {
            const SymbolId id = canonical(cell);
            if ((id != foreach && id != remove_each && id != repeat) || i + 1 >= n) break;
            const Cell next = *block::get_cell(body, body.series_head() + i + 1);
            if (next.is(TypeId::word) || next.is(TypeId::set_word)) {
                collect(next, collected, known);
                ++i;
            } else if (next.is(TypeId::block) && id != repeat) {
                const std::int32_t m = block::count_from_head(next);
                for (std::int32_t j = 0; j < m; ++j) {
                    const Cell w = *block::get_cell(next, next.series_head() + j);
                    if (is_argument_word(w.type())) collect(w, collected, known);
                }
                ++i;
            }
            break;
        }
        default:
            break;
        }
    }
}

void set_code_id(Cell& extra, std::int32_t index, std::int32_t id) {
    if (id == 0) return;
    Cell* cell = block::get_cell(extra, index);
    cell->reset(TypeId::integer);
    cell->set_int(id);
}

// The routine table, its room made for every start's entries at once.
std::vector<routine::Entry>& routine_table() {
    static std::vector<routine::Entry> table = [] {
        std::vector<routine::Entry> t;
        t.reserve(512);
        return t;
    }();
    return table;
}

// The routine table's ids by name (the names live as long as the table):
// open addressing over a power-of-two array of ids, 0 for a free slot, kept
// at most half full. Every start enters some 300 names and the boot image
// looks up each routine it holds, so a node per name would cost each start.
class RoutineIds {
public:
    std::int32_t find(std::string_view name) const {
        if (slots_.empty()) return 0;
        for (std::size_t i = hash(name) & mask();; i = (i + 1) & mask()) {
            const std::int32_t id = slots_[i];
            if (id == 0 || routine_table()[static_cast<std::size_t>(id - 1)].name == name) return id;
        }
    }
    // Enters id, the routine table's entry of a name not entered yet.
    void add(std::int32_t id) {
        if (2 * (count_ + 1) > slots_.size()) grow();
        place(id);
        ++count_;
    }

private:
    std::vector<std::int32_t> slots_;
    std::size_t count_ = 0;

    std::size_t mask() const { return slots_.size() - 1; }
    static std::size_t hash(std::string_view name) {  // FNV-1a
        std::uint32_t h = 2166136261u;
        for (const char c : name) h = (h ^ static_cast<std::uint8_t>(c)) * 16777619u;
        return h;
    }
    void place(std::int32_t id) {
        std::size_t i = hash(routine_table()[static_cast<std::size_t>(id - 1)].name) & mask();
        while (slots_[i] != 0) i = (i + 1) & mask();
        slots_[i] = id;
    }
    void grow() {
        const std::vector<std::int32_t> old = std::move(slots_);
        slots_.assign(old.empty() ? 1024 : 2 * old.size(), 0);
        for (const std::int32_t id : old)
            if (id != 0) place(id);
    }
};

RoutineIds& routine_ids() {
    static RoutineIds ids;
    return ids;
}

}  // namespace

namespace function {

std::uint32_t trace_flags(const Cell& spec) {
    const std::int32_t n = block::count_from_head(spec);
    const Cell first = n > 0 ? *block::get_cell(spec, spec.series_head()) : Cell{};
    return n > 0 && first.is(TypeId::block) ? attribute_flags(first) : 0;
}

std::uint32_t validate_spec(const Cell& spec) {
    const SymbolId local = canonical(words::Ref::local);
    const SymbolId return_ = canonical(words::Sym::return_);
    const std::int32_t n = block::count_from_head(spec);
    auto at = [&spec](std::int32_t i) { return *block::get_cell(spec, spec.series_head() + i); };
    std::uint32_t flags = 0;
    std::int32_t i = 0;
    if (n > 0 && at(0).is(TypeId::block)) flags = attribute_flags(at(i++));
    bool local_seen = false;
    bool return_seen = false;
    std::vector<SymbolId> names;
    while (i < n) {
        const Cell cell = at(i);
        const TypeId t = cell.type();
        if (is_argument_word(t) || t == TypeId::refinement) {
            if (contains(names, canonical(cell)))
                runtime::raise_error(ErrorCategory::script, "dup-vars", &cell);
            names.push_back(canonical(cell));
        }
        if (is_argument_word(t)) {
            if (local_seen && t != TypeId::word) refuse(cell);
            if (return_seen && !local_seen) refuse(cell);
            ++i;
            if (i + 1 < n && at(i).is(TypeId::string) && at(i + 1).is(TypeId::block))
                refuse(at(i));  // a doc string goes after the type block
            if (i < n && at(i).is(TypeId::block)) check_type_block(at(i++));
            while (i < n && at(i).is(TypeId::string)) ++i;
        } else if (t == TypeId::set_word) {
            if (canonical(cell) != return_ || return_seen || local_seen) refuse(cell);
            return_seen = true;
            ++i;
            if (i >= n || !at(i).is(TypeId::block)) refuse(cell);
            check_type_block(at(i++));
            if (i < n && !at(i).is(TypeId::refinement) && !at(i).is(TypeId::string)) refuse(at(i));
        } else if (t == TypeId::refinement) {
            if (canonical(cell) == local) local_seen = true;
            else if (local_seen || return_seen) refuse(cell);
            ++i;
            if (i < n) {
                const TypeId next = at(i).type();
                if (!is_argument_word(next) && next != TypeId::refinement &&
                    next != TypeId::set_word && next != TypeId::string)
                    refuse(at(i));
            }
        } else if (t == TypeId::string) {
            ++i;
        } else {
            refuse(cell);
        }
    }
    return flags;
}

void collect_locals(Cell& spec, const Cell& body, Cell& collected) {
    const SymbolId local = canonical(words::Ref::local);
    const SymbolId extern_ = canonical(words::Ref::extern_);
    block::make_at(collected, 8);
    std::vector<SymbolId> known;  // canonical ids of every word the spec names
    const std::int32_t n = block::count_from_head(spec);
    std::int32_t extern_at = -1;
    for (std::int32_t i = 0; i < n && extern_at < 0; ++i) {
        const Cell* cell = block::get_cell(spec, spec.series_head() + i);
        if (cell->is(TypeId::refinement) && canonical(*cell) == extern_) extern_at = i;
    }
    for (std::int32_t i = 0; i < n; ++i) {
        const Cell cell = *block::get_cell(spec, spec.series_head() + i);
        const TypeId t = cell.type();
        if (extern_at >= 0 && !word::is_any_word(t) && t != TypeId::block && t != TypeId::string)
            runtime::raise_error(ErrorCategory::script, "bad-func-extern", &cell);
        if (word::is_any_word(t)) known.push_back(canonical(cell));
    }
    if (extern_at >= 0) {
        // Locals declared after /extern's words move to the collection.
        bool after_local = false;
        for (std::int32_t i = extern_at + 1; i < n; ++i) {
            const Cell cell = *block::get_cell(spec, spec.series_head() + i);
            if (cell.is(TypeId::refinement) && canonical(cell) == local) after_local = true;
            else if (after_local && cell.is(TypeId::word)) block::append_copy(collected, cell);
        }
        block::set_tail(spec, spec.series_head() + extern_at);
    }
    collect_body(body, collected, known);
    if (block::count_from_head(collected) == 0) return;
    bool has_local = false;
    const std::int32_t m = block::count_from_head(spec);
    for (std::int32_t i = 0; i < m; ++i) {
        const Cell* cell = block::get_cell(spec, spec.series_head() + i);
        if (cell->is(TypeId::refinement) && canonical(*cell) == local) has_local = true;
    }
    if (!has_local) block::append_copy(spec, words::refinement(words::Ref::local));
    Cell local_word = words::refinement(words::Ref::local);
    local_word.set_type(TypeId::word);
    block::remove_value(collected, local_word, false);  // `local:` in a body is no local
    block::append_cells(spec, collected);
}

// --- Bodies copied again from one source ---------------------------------------------
//
// `func [x] [...]` in a loop or a method makes a function from the same body
// block at each run: a deep copy of it, each word looked up in the new
// function's words as it is copied. Made again from a source whose cells
// are unchanged (sources_unchanged: by their stamps, or by the cells after
// a collection gave nodes back) for a context of the same words, the copy
// is the same but for its new nodes and its context. So the second copy of a
// source records the outcome as a template: the source's blocks and their
// stamps, and the copy as binding left it, with the cells that name a new
// node (its context, a copied block) noted as patches. From the third copy
// on the body is filled from the template with no lookup: each block carved,
// its cells copied and patched. Copies filled from one template of a
// function whose spec block they share (a `func` with a literal spec) are
// one family for the plan table (interpreter::copied_blocks): their first
// runs share one plan, and later ones copy it with no reading of the two
// bodies side by side. Others (`has` and `function` make a spec of their
// own each time) plan as copies of one body do. A template is held in a
// small table by its source's node. It holds nothing for the collector:
// what the result's cells name outside the copy (global words, an enclosing
// function's), the source names too, and a make checks the source unchanged
// before it reads them; a template held for the collector would keep alive
// whatever an enclosing function's words lead to (a word list leads back to
// its function, so the words are kept as symbols). A body too big, too deep
// or holding a hash! has none.

namespace {

struct BodyTemplate {
    struct Source {
        NodeId node;
        std::int32_t tail;   // its cells then, to its tail
        std::int32_t head;   // the first copied, clamped
        std::int32_t first;  // where they lie in source_cells
        std::uint32_t stamp;  // the stamp of its cells when last found to read so
    };
    struct Block {
        std::int32_t first;      // its first cell in the result
        std::int32_t count;
        std::int32_t patch_end;  // its patches end here; they start where the block before's end
        bool runs;               // a block or paren: code a plan may run
    };
    static constexpr std::int32_t to_function = -1;  // Patch::target, else a block
    struct Patch {
        std::int32_t at;  // a cell of its block
        std::int32_t target;
    };
    Cell body{};        // the source's body cell (its head clamped); unset: a free slot
    bool recorded = false;  // false: met once, or refused
    bool refused = false;   // a body with no template (too big, too deep, a hash!)
    NodeId spec = 0;    // the recorded copy's spec: its family's, shared by all its copies
    std::vector<SymbolId> symbols;  // the recorded copy's words' symbols, in order
    std::uint32_t wraps = 0;        // the stamps' wraps when recorded
    // The collections that gave nodes back when the sources were last found
    // to read as recorded: while it stays, their nodes are theirs.
    std::uint64_t cycles = 0;
    std::vector<Source> sources;    // the source's blocks, preorder
    std::vector<Cell> source_cells; // their cells copied, each block's in turn
    std::vector<Block> blocks;      // the copy's blocks, in the same order; 0 is the body
    std::vector<Patch> patches;
    // The copy's cells, every block's in turn, as binding left them. Not
    // held for the collector: but for the copy's own nodes and words (0
    // here), they are the source's, which every make checks unchanged, so
    // that what they name is alive while a make may read them.
    std::vector<Cell> cells;
    Cell root{};        // the copy's body cell, naming node 0
    std::uint32_t family = 0;  // a stamp given to no cells: the copies' family
    std::int32_t depth = 0;    // blocks nested in the deepest chain

    // Makes the slot source's, met once (refused: for good). The vectors
    // keep their room: a slot changes hands at every first meeting, and
    // giving it back cost more than most copies.
    void reset(const Cell& source, bool refuse = false) {
        body = source;
        recorded = false;
        refused = refuse;
        spec = 0;
        symbols.clear();
        wraps = 0;
        cycles = 0;
        sources.clear();
        source_cells.clear();
        blocks.clear();
        patches.clear();
        cells.clear();
        root = Cell{};
        family = 0;
        depth = 0;
    }
};

constexpr std::uint32_t body_template_bits = 7;
constexpr std::int32_t body_template_max_cells = 1024;
std::array<BodyTemplate, std::size_t{1} << body_template_bits> body_templates{};

inline bool same_cell(const Cell& a, const Cell& b) { return std::memcmp(&a, &b, sizeof(Cell)) == 0; }

// The slot of source's template: one of two, the one that holds source if
// either does (a few bodies made in one loop share none by chance), else a
// free one, else one with no template (met once, or refused), else the first.
BodyTemplate& body_template_slot(const Cell& source) {
    const std::uint32_t hash = source.series_node() * 2654435761u;
    BodyTemplate& a = body_templates[hash >> (32 - body_template_bits)];
    if (same_cell(a.body, source)) return a;
    BodyTemplate& b = body_templates[(hash >> (32 - 2 * body_template_bits)) & ((1u << body_template_bits) - 1)];
    if (same_cell(b.body, source)) return b;
    const auto rank = [](const BodyTemplate& t) { return t.body.is(TypeId::no_type) ? 0 : !t.recorded ? 1 : 2; };
    return rank(b) < rank(a) ? b : a;
}

// Most blocks of a body are short (a branch, a path of two or three cells),
// where a call of memcmp or memcpy costs more than the cells: compared and
// copied in place, the longer ones by the library.
inline bool same_cells(const Cell* a, const Cell* b, std::int32_t count) {
    if (count > 8) return std::memcmp(a, b, static_cast<std::size_t>(count) * sizeof(Cell)) == 0;
    for (std::int32_t i = 0; i < count; ++i)
        if (!same_cell(a[i], b[i])) return false;
    return true;
}
inline void copy_cells(Cell* to, const Cell* from, std::int32_t count) {
    if (count > 8) {
        std::memcpy(to, from, static_cast<std::size_t>(count) * sizeof(Cell));
        return;
    }
    for (std::int32_t i = 0; i < count; ++i) to[i] = from[i];
}

// The series the body copy copies with their nested ones.
bool copied_nested(TypeId t) {
    return t == TypeId::block || t == TypeId::paren || t == TypeId::path || t == TypeId::lit_path ||
           t == TypeId::set_path || t == TypeId::get_path;
}

Cell* series_cells(NodeId node) { return reinterpret_cast<Cell*>(memory::buffer(node)->head); }
std::int32_t series_count(NodeId node) {
    return memory::buffer(node)->used_bytes() / static_cast<std::int32_t>(sizeof(Cell));
}

// Appends blk's tree, preorder, to t's sources, its cells to its
// source_cells; false when they are too many.
bool record_sources(BodyTemplate& t, const Cell& blk) {
    const std::int32_t head = block::clamped_head(blk);
    const std::int32_t tail = block::length_of(blk);
    const auto first = static_cast<std::int32_t>(t.source_cells.size());
    if (first + tail - head > body_template_max_cells) return false;
    t.sources.push_back({blk.series_node(), tail, head, first, 0});
    const Cell* const cells = block::first_cell(blk);
    t.source_cells.insert(t.source_cells.end(), cells + head, cells + tail);
    for (std::int32_t i = first; i < first + tail - head; ++i) {
        const Cell c = t.source_cells[static_cast<std::size_t>(i)];
        if (copied_nested(c.type()) && !record_sources(t, c)) return false;
    }
    return true;
}

// Appends the copy's block node (numbered b, preorder) and its nested ones
// to t's blocks, their cells to cells and their patches to patches, by
// block; next: the number of the next block. False when the copy is not
// the tree noted, or too big.
bool record_copy(BodyTemplate& t, std::vector<Cell>& cells, std::vector<std::vector<BodyTemplate::Patch>>& patches,
                 NodeId node, NodeId ctx, const NodeId* nodes, std::int32_t count, std::int32_t& next,
                 std::int32_t depth) {
    const std::int32_t b = next++;
    if (b >= count || nodes[b] != node) return false;
    t.depth = std::max(t.depth, depth);
    const std::int32_t n = series_count(node);
    const auto first = static_cast<std::int32_t>(cells.size());
    if (first + n > body_template_max_cells) return false;
    const Cell* const from = series_cells(node);
    cells.insert(cells.end(), from, from + n);
    t.blocks.push_back({first, n, 0, false});
    patches.emplace_back();
    for (std::int32_t i = 0; i < n; ++i) {
        Cell& c = cells[static_cast<std::size_t>(first + i)];  // read again: the vector grows
        const TypeId type = c.type();
        if (type >= TypeId::word && type <= TypeId::refinement && c.word_context() == ctx) {
            patches[static_cast<std::size_t>(b)].push_back({i, BodyTemplate::to_function});
            c.set_word_context(0);
        } else if (copied_nested(type)) {
            if (c.series_head() != 0) return false;
            const std::int32_t at = next;
            patches[static_cast<std::size_t>(b)].push_back({i, at});
            const NodeId nested = c.series_node();
            c.set_series_node(0);
            if (!record_copy(t, cells, patches, nested, ctx, nodes, count, next, depth + 1)) return false;
            t.blocks[static_cast<std::size_t>(at)].runs = type == TypeId::block || type == TypeId::paren;
        }
    }
    return true;
}

// Gives t's sources, found to read as recorded, the stamps of their cells
// now; false when the stamps went round since t was recorded.
bool stamp_sources(BodyTemplate& t) {
    for (BodyTemplate::Source& s : t.sources) {
        const std::uint64_t stamp = interpreter::cells_stamp(s.node);
        if (static_cast<std::uint32_t>(stamp >> 32) != t.wraps) return false;
        s.stamp = static_cast<std::uint32_t>(stamp);
    }
    t.cycles = collector::state.node_cycles;
    return true;
}

// Records in t how source was copied into copy, bound to ctx (its tree in
// nodes, whole), the second time source is met; false when it cannot.
// family_spec: the function's spec when all its copies share it, else 0.
bool record_body_template(BodyTemplate& t, const Cell& source, const Cell& copy, NodeId ctx, NodeId family_spec,
                          const context::CopiedTree& tree) {
    t.wraps = interpreter::stamp_wraps;
    if (!record_sources(t, source) || static_cast<std::int32_t>(t.sources.size()) != tree.count) return false;
    std::vector<Cell>& cells = t.cells;  // empty: a slot is reset before it records
    std::vector<std::vector<BodyTemplate::Patch>> patches;
    std::int32_t next = 0;
    if (copy.series_head() != 0 ||
        !record_copy(t, cells, patches, copy.series_node(), ctx, tree.nodes, tree.count, next, 1) ||
        next != tree.count)
        return false;
    t.blocks[0].runs = true;
    for (std::size_t b = 0; b < t.blocks.size(); ++b) {
        t.patches.insert(t.patches.end(), patches[b].begin(), patches[b].end());
        t.blocks[b].patch_end = static_cast<std::int32_t>(t.patches.size());
    }
    if (!stamp_sources(t)) return false;
    // A stamp of its own, given to a series left to the collector.
    const std::uint64_t family = interpreter::cells_stamp(memory::alloc_series(1, sizeof(Cell), 0));
    t.family = static_cast<std::uint32_t>(family >> 32) == t.wraps ? static_cast<std::uint32_t>(family) : 0;
    t.root = copy;
    t.root.set_series_node(0);
    t.spec = family_spec;
    const std::int32_t count = context::word_count(ctx);
    t.symbols.resize(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) t.symbols[static_cast<std::size_t>(i)] = context::word_at(ctx, i)->word_symbol();
    return true;
}

// Whether the blocks of t's source read as recorded. Each block keeps its
// node while no collection gives nodes back, and its stamp while its cells
// stay unchanged: a block of a method's copy bears its family's stamp,
// which a block of another copy may bear on the same node once the first
// is collected. So the stamps are trusted only while no collection gave
// nodes back since the cells were last compared; else the cells are
// compared, parents before the blocks they hold (a block's node is read
// once found in its parent's cells), and stamped again.
bool sources_unchanged(BodyTemplate& t) {
    if (t.wraps != interpreter::stamp_wraps) return false;
    if (t.cycles == collector::state.node_cycles) {
        for (const BodyTemplate::Source& s : t.sources)
            if (memory::buffer(s.node)->stamp != s.stamp) return false;  // a changed one's is 0, no stamp given
        return true;
    }
    for (const BodyTemplate::Source& s : t.sources)
        if (series_count(s.node) != s.tail ||
            !same_cells(series_cells(s.node) + s.head, t.source_cells.data() + s.first, s.tail - s.head))
            return false;
    return stamp_sources(t);
}

// Whether t copies source for ctx now: the same body cell, every block of
// its tree as recorded, ctx of the words recorded.
bool body_template_fits(BodyTemplate& t, const Cell& source, NodeId ctx) {
    if (!t.recorded || !same_cell(t.body, source)) return false;
    if (cycles::depth() + t.depth + 1 >= cycles::limit) return false;  // the copy would raise too-deep
    if (!sources_unchanged(t)) return false;
    const auto n = static_cast<std::int32_t>(t.symbols.size());
    if (context::word_count(ctx) != n) return false;
    const Cell* const words = n > 0 ? context::word_at(ctx, 0) : nullptr;  // in order, one after another
    for (std::int32_t i = 0; i < n; ++i)
        if (words[i].word_symbol() != t.symbols[static_cast<std::size_t>(i)]) return false;
    return true;
}

// The copy of t's source for ctx, filled from t: every block carved first
// (a patch names a block after its own), then each copied and patched.
Cell fill_from_template(const BodyTemplate& t, NodeId ctx, NodeId family_spec) {
    const auto blocks = static_cast<std::int32_t>(t.blocks.size());
    NodeId nodes[context::CopiedTree::max_blocks];
    bool runs[context::CopiedTree::max_blocks];
    for (std::int32_t b = 0; b < blocks; ++b)
        nodes[b] = memory::alloc_series(std::max(t.blocks[static_cast<std::size_t>(b)].count, 1), sizeof(Cell), 0);
    const Cell* const cells = t.cells.data();
    std::int32_t p = 0;
    for (std::int32_t b = 0; b < blocks; ++b) {
        const BodyTemplate::Block& k = t.blocks[static_cast<std::size_t>(b)];
        runs[b] = k.runs;
        SeriesBuffer* const buf = memory::buffer(nodes[b]);
        Cell* const to = reinterpret_cast<Cell*>(buf->head);
        copy_cells(to, cells + k.first, k.count);
        buf->tail = buf->head + static_cast<std::ptrdiff_t>(k.count) * static_cast<std::ptrdiff_t>(sizeof(Cell));
        for (; p < k.patch_end; ++p) {
            const BodyTemplate::Patch& q = t.patches[static_cast<std::size_t>(p)];
            Cell& c = to[q.at];
            if (q.target >= 0) c.set_series_node(nodes[q.target]);
            else c.set_word_context(ctx);
        }
    }
    // A family's stamp from before the stamps last went round may have been
    // given again: the copy then plans as a copy of its source.
    if (family_spec != 0 && family_spec == t.spec && t.family != 0 && t.wraps == interpreter::stamp_wraps)
        interpreter::copied_blocks({t.family, ctx, 0}, nodes, runs, blocks);
    else
        interpreter::copied_blocks({t.body.series_node()}, nodes, runs, blocks);
    Cell root = t.root;
    root.set_series_node(nodes[0]);
    return root;
}

// A deep copy of the body source bound to ctx (within outer, when not 0),
// made one family with the other copies of source: they share the plans of
// their blocks. With templates (a function's body, not a method's copy,
// which object.cpp's templates serve), the copy may be filled from its
// source's template; family_spec: the function's spec when every function
// made from it shares it (a `func` of a literal spec), else 0.
Cell copied_body(const Cell& source, NodeId ctx, NodeId outer, bool templates = false, NodeId family_spec = 0) {
    BodyTemplate* t = nullptr;
    if (templates && outer == 0 && source.is(TypeId::block)) {
        t = &body_template_slot(source);
        if (body_template_fits(*t, source, ctx)) return fill_from_template(*t, ctx, family_spec);
        if (!same_cell(t->body, source) || t->recorded) {  // met for the first time, or changed since
            t->reset(source);
            t = nullptr;
        } else if (t->refused) {
            t = nullptr;
        }
    }
    Cell copy{};
    context::CopiedTree tree;
    context::copy_bound(copy, source, ctx, outer, tree);
    if (tree.whole && copy.is(TypeId::block))
        interpreter::copied_blocks({source.series_node()}, tree.nodes, tree.runs, tree.count);
    if (t != nullptr) {  // met a second time: records, or refuses for good
        if (tree.whole && copy.is(TypeId::block) && record_body_template(*t, source, copy, ctx, family_spec, tree)) {
            t->recorded = true;
        } else {
            t->reset(Cell{t->body}, true);
        }
    }
    return copy;
}

}  // namespace

// --- Functions made again from one spec -----------------------------------------------
//
// `func [x] [...]` in a loop or a function body makes a function from the
// same spec at each run, and a closure inside a function made again, or
// inside a method of many copies, from a spec of the same cells in a block
// copied with its body each time. A short spec of words, refinements and
// strings alone checks and makes the same way whatever block holds it: no
// type or attribute block, whose words' values the check reads and the call
// shape takes. So the table knows such a spec by its cells: the types and
// spellings of its words (their bindings play no part, but for refinements
// other than /local, whose cells the call shape copies, compared whole), the
// place of its strings. Met once, a spec's cells are noted; met again, a
// function is made from it and checked, and the table keeps its word list
// (a function's never changes) and call shape (never changed once built).
// From then on a function made from the same cells takes them and checks
// nothing. An empty spec (`does`, `func []`) makes the same words and shape
// whatever its block: one entry serves them all. The table holds no
// function, so no object a body is bound to: only the word lists and
// shapes, which the collector keeps while it does.

namespace {

constexpr std::int32_t spec_key_max = 12;  // cells of the longest spec the table knows

struct SpecKey {
    std::int32_t count = -1;  // -1: no key (a free slot, or a spec the table does not know)
    std::uint32_t hash = 0;
    Cell cells[spec_key_max];  // a word's type and symbol alone, a string's type, a refinement whole
};

struct SpecSeen {
    SpecKey key;
    NodeId words = 0;  // the word list of a function made from it; 0 when met once
    Cell shape{};      // that function's call shape (binary!), or unset when none was built
    std::uint32_t gen = 0;  // counts the keys the entry has held
};
constexpr std::uint32_t spec_seen_bits = 7;
std::array<SpecSeen, std::size_t{1} << spec_seen_bits> specs_seen{};
SpecSeen empty_spec_seen{};  // every empty spec's (key unused)

// Spec blocks met lately, by node: the entry their cells were found to key
// while they had the stamp noted. A spec met again unchanged (a `func` in
// a loop) finds its entry with no key made.
struct SpecBlockSeen {
    NodeId node = 0;
    std::uint64_t stamp = 0;
    SpecSeen* seen = nullptr;
    std::uint32_t gen = 0;  // seen's then
};
constexpr std::uint32_t spec_block_bits = 6;
std::array<SpecBlockSeen, std::size_t{1} << spec_block_bits> spec_blocks_seen{};

// The key of spec (its head at 0, not empty) when the table may know it: at
// most spec_key_max cells of words, refinements and strings.
bool spec_key(const Cell& spec, SpecKey& key) {
    const SeriesBuffer* const buf = memory::buffer(spec.series_node());
    const Cell* const cells = reinterpret_cast<const Cell*>(buf->head);
    const std::int32_t n = buf->used_bytes() / static_cast<std::int32_t>(sizeof(Cell));
    if (n > spec_key_max) return false;
    // /local as spelled (another spelling of it is compared whole)
    static const SymbolId local = words::refinement(words::Ref::local).word_symbol();
    std::uint32_t hash = static_cast<std::uint32_t>(n);
    for (std::int32_t i = 0; i < n; ++i) {
        const TypeId t = cells[i].type();
        Cell& k = key.cells[i];
        if (t == TypeId::word || t == TypeId::get_word || t == TypeId::lit_word ||
            (t == TypeId::refinement && cells[i].word_symbol() == local)) {
            k.reset(t);
            k.set_word_symbol(cells[i].word_symbol());
        } else if (t == TypeId::refinement) {
            k = cells[i];
        } else if (t == TypeId::string) {
            k.reset(t);
        } else {
            return false;
        }
        hash = (hash ^ (static_cast<std::uint32_t>(t) << 24) ^ k.word_symbol()) * 2654435761u;
    }
    key.count = n;
    key.hash = hash;
    return true;
}

bool same_key(const SpecKey& a, const SpecKey& b) {
    if (a.count != b.count || a.hash != b.hash) return false;
    for (std::int32_t i = 0; i < a.count; ++i)  // a few cells: no call of memcmp
        if (!same_cell(a.cells[i], b.cells[i])) return false;
    return true;
}

// The entry of key's spec, or null when the table does not know it. A key
// has two slots: a few specs made in one loop share none by chance.
SpecSeen* known_spec(const SpecKey& key) {
    SpecSeen& a = specs_seen[key.hash >> (32 - spec_seen_bits)];
    if (same_key(a.key, key)) return &a;
    SpecSeen& b = specs_seen[(key.hash >> (32 - 2 * spec_seen_bits)) & ((1u << spec_seen_bits) - 1)];
    return same_key(b.key, key) ? &b : nullptr;
}

// Notes key met once in one of its slots: a free one, else one met once
// itself, else the first.
void note_spec(const SpecKey& key) {
    SpecSeen& a = specs_seen[key.hash >> (32 - spec_seen_bits)];
    SpecSeen& b = specs_seen[(key.hash >> (32 - 2 * spec_seen_bits)) & ((1u << spec_seen_bits) - 1)];
    SpecSeen& to = a.key.count < 0 ? a : b.key.count < 0 ? b : a.words == 0 ? a : b.words == 0 ? b : a;
    to.key = key;
    to.words = 0;
    to.shape = Cell{};
    ++to.gen;
}

void mark_seen(const SpecSeen& seen) {
    if (seen.words == 0) return;
    Cell c{};  // a context! cell naming the word list, with no values
    c.reset(TypeId::context);
    c.set_context(static_cast<std::uint32_t>(context::Kind::function), true, false, seen.words, 0);
    collector::mark_cell(c);
    if (seen.shape.is(TypeId::binary)) collector::mark_cell(seen.shape);
}

// A collector step: the word lists and shapes stay while the table holds
// them. A refinement's binding in a key is only compared, never followed.
void mark_specs_seen() {
    for (const SpecSeen& seen : specs_seen) mark_seen(seen);
    mark_seen(empty_spec_seen);
}

// Records in seen the words and the call shape of fn, made from the spec
// given. The words are a list of their own, bound to a context that no
// function owns: fn's would keep fn alive, and whatever its body names.
void remember_made(SpecSeen& seen, const Cell& fn, const Cell& spec) {
    interpreter::build_call_shape(fn);
    const Cell shape = *block::cell_at(fn.code_extra(), extra_spec);
    const NodeId ctx = context::make_from_block(spec, true, false, context::Kind::function);
    seen.words = context::context_cell(ctx)->context_words();
    seen.shape = shape.is(TypeId::binary) ? shape : Cell{};
}

}  // namespace

namespace {

// make_at; bind: the body is bound to ctx also when ctx is given; again:
// the spec is one that functions may be made from again (func's).
NodeId make_function(Cell& out, const Cell& spec_in, const Cell* body_in, NodeId ctx,
                     std::int32_t code, std::int32_t code2, std::uint32_t flags, bool bind, bool again = false) {
    Cell spec = spec_in;  // copies: the originals may lie in buffers that move
    clamp_head(spec);
    Cell body{};
    if (body_in != nullptr) {
        body = *body_in;
        clamp_head(body);
    }
    const bool shared_spec = again && spec.series_head() == 0;  // else a spec of the function's own
    if (spec.series_head() != 0) {
        Cell copy{};
        block::clone(copy, spec, false, false);
        spec = copy;
    }
    const bool own_context = ctx == 0;
    if (own_context) ctx = context::make_from_block(spec, true, false, context::Kind::function);
    Cell extra{};
    block::make_at_filled(extra, extra_cells, false);
    if (body_in != nullptr) {
        Cell copy{};
        if (own_context || bind) copy = copied_body(body, ctx, 0, true, shared_spec ? spec.series_node() : 0);
        else block::clone(copy, body, true, true);
        *block::get_cell(extra, extra_body) = copy;
    } else {
        none::make_at(*block::get_cell(extra, extra_body));
    }
    set_code_id(extra, extra_code, code);
    set_code_id(extra, extra_code2, code2);
    out.reset(TypeId::function);
    out.add_function_trace_flags(flags);
    out.set_code(ctx, spec.series_node(), extra.series_node());
    *context::owner(ctx) = out;
    return ctx;
}

}  // namespace

NodeId make_at(Cell& out, const Cell& spec, const Cell* body, NodeId ctx, std::int32_t code, std::int32_t code2,
               std::uint32_t flags) {
    return make_function(out, spec, body, ctx, code, code2, flags, false);
}

namespace {

// True when ctx holds exactly the words a context made from the spec block
// (make_from_block) would hold, in the same order.
bool made_from_spec(NodeId ctx, NodeId spec) {
    const SeriesBuffer* buf = memory::buffer(spec);
    const Cell* cells = reinterpret_cast<const Cell*>(buf->head);
    const std::int32_t n = buf->used_bytes() / static_cast<std::int32_t>(sizeof(Cell));
    const std::int32_t count = context::word_count(ctx);
    const hashtable::WordFinder finder(context::context_cell(ctx)->context_words());
    std::int32_t next = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        const TypeId t = cells[i].type();
        if (t != TypeId::word && t != TypeId::get_word && t != TypeId::lit_word &&
            t != TypeId::refinement)
            continue;
        const std::int32_t at = finder.find(cells[i].word_symbol());
        if (at >= 0 && at < next) continue;   // the spelling is in already
        if (at != next || next >= count || context::word_at(ctx, next)->word_symbol() != cells[i].word_symbol())
            return false;
        ++next;
    }
    return next == count;
}

}  // namespace

void rebind_at(Cell& out, const Cell& fn_in, NodeId outer) {
    const Cell fn = fn_in;
    const Cell body = *extra_cell(fn, extra_body);
    if (!body.is(TypeId::block) || block::count_from_head(body) <= 0) refuse(fn);
    // The new context shares the old one's word list when that is still
    // what the spec makes, which it almost always is.
    const NodeId spec = spec_node(fn);
    const NodeId ctx = made_from_spec(context_of(fn), spec)
                           ? context::share_words(context_of(fn))
                           : context::make_from_block(block_at_zero(spec), true, false,
                                                      context::Kind::function);
    Cell extra{};
    block::make_at_filled(extra, extra_cells, false);
    const Cell copy = copied_body(body, ctx, outer);
    *block::get_cell(extra, extra_body) = copy;
    Cell made{};
    made.reset(TypeId::function);
    made.add_function_trace_flags(fn.function_trace_flags());
    made.set_code(ctx, spec, extra.series_node());
    *context::owner(ctx) = made;
    out = made;
}

void make_checked(Cell& out, const Cell& spec_in, const Cell& body, bool again) {
    const Cell spec = spec_in;
    SpecSeen* seen = nullptr;
    SpecKey key;
    if (spec.series_head() == 0 && block::count_from_head(spec) == 0) {
        seen = &empty_spec_seen;
    } else if (spec.series_head() == 0) {
        const NodeId node = spec.series_node();
        SpecBlockSeen& block_seen = spec_blocks_seen[(node * 2654435761u) >> (32 - spec_block_bits)];
        if (block_seen.node == node && block_seen.gen == block_seen.seen->gen && block_seen.seen->words != 0 &&
            block_seen.stamp == interpreter::current_stamp(node)) {
            seen = block_seen.seen;
        } else if (spec_key(spec, key)) {
            seen = known_spec(key);
            if (seen == nullptr) note_spec(key);  // met once: most specs are
            else block_seen = {node, interpreter::cells_stamp(node), seen, seen->gen};
        }
    }
    if (seen != nullptr && seen->words != 0) {
        make_function(out, spec, &body, context::function_context_over(seen->words), 0, 0, 0, true, again);
        if (seen->shape.is(TypeId::binary)) *block::cell_at(out.code_extra(), extra_spec) = seen->shape;
        return;
    }
    const std::uint32_t flags = validate_spec(spec);
    make_function(out, spec, &body, 0, 0, 0, flags, false, again);
    // Met twice, or empty: checked, and made from the spec's words.
    if (seen != nullptr) remember_made(*seen, out, spec);
}

std::int32_t count_locals(NodeId spec, std::int32_t start, bool flag) {
    const Cell blk = block_at_zero(spec);
    const SymbolId local = canonical(words::Ref::local);
    const std::int32_t n = block::count_from_head(blk);
    for (std::int32_t i = start; i < n; ++i) {
        const Cell* cell = block::get_cell(blk, i);
        if (!cell->is(TypeId::refinement) || canonical(*cell) != local) continue;
        std::int32_t count = 1;
        for (std::int32_t j = i + 1; j < n; ++j)
            if (block::get_cell(blk, j)->is(TypeId::word)) ++count;
        return count;
    }
    return flag ? -1 : 0;
}

namespace {
BodyDecoder body_decoder = nullptr;
CopyDecoder copy_decoder = nullptr;
SpecDecoder spec_decoder = nullptr;
}  // namespace

void set_body_decoder(BodyDecoder decode) { body_decoder = decode; }
void set_copy_decoder(CopyDecoder decode) { copy_decoder = decode; }
void set_spec_decoder(SpecDecoder decode) { spec_decoder = decode; }

NodeId spec_node(const Cell& fn) {
    const TypeId t = fn.is(TypeId::op) ? fn.op_source() : fn.type();
    if (t == TypeId::function || t == TypeId::native || t == TypeId::action || t == TypeId::routine) {
        const NodeId extra = fn.code_extra();
        if (block::cell_at(extra, extra_spec)->is(TypeId::pair)) [[unlikely]]
            spec_decoder(extra, fn.code_spec());
    }
    return fn.code_spec();
}

Cell* extra_cell(const Cell& fn, std::int32_t index) {
    const NodeId extra = fn.code_extra();
    if (index == extra_body) {
        const Cell& body = *block::cell_at(extra, extra_body);
        if (body_pending(body)) [[unlikely]] {
            body_decoder(extra);
        } else if (copy_pending(body) && block::cell_at(extra, extra_code2)->is(TypeId::block)) [[unlikely]] {
            copy_decoder(fn);  // a routine's shared body may be an object: its code2 is no block
        }
    }
    return block::get_cell(block_at_zero(extra), index);
}

NodeId waiting_context(const Cell& fn) {
    extra_cell(fn, extra_body);  // a copy still waiting is filled now, its context made
    return block::cell_at(fn.code_extra(), extra_code2)->code_entry();
}

Cell* make(Cell* proto, Cell* arg, TypeId) {
    if (!arg->is(TypeId::block) || block::count_from_head(*arg) < 2) refuse(*arg);
    const Cell spec = *block::get_cell(*arg, arg->series_head());
    const Cell body = *block::get_cell(*arg, arg->series_head() + 1);
    if (!spec.is(TypeId::block) || !body.is(TypeId::block)) refuse(*arg);
    const std::uint32_t flags = validate_spec(spec);
    Cell fn{};
    make_at(fn, spec, &body, 0, 0, 0, flags);
    *proto = fn;
    return proto;
}

Cell* reflect(Cell* value, Cell* field) {
    const SymbolId sym = word::is_any_word(field->type()) ? canonical(*field) : 0;
    if (sym != 0 && sym == canonical(words::Sym::spec)) {
        *value = block_at_zero(spec_node(*value));
        return value;
    }
    if (sym != 0 && sym == canonical(words::Sym::body)) {
        *value = *extra_cell(*value, extra_body);
        return value;
    }
    if (sym != 0 && sym == canonical(words::Sym::words)) {
        const NodeId ctx = context_of(*value);
        const std::int32_t n = context::word_count(ctx);
        Cell result{};
        block::make_at(result, n);
        for (std::int32_t i = 0; i < n; ++i) {
            Cell w = *context::word_at(ctx, i);
            w.set_word(ctx, w.word_symbol(), i);
            block::append_copy(result, w);
        }
        *value = result;
        return value;
    }
    runtime::raise_error(ErrorCategory::internal, "not-done");
}

std::int32_t form(Cell*, NodeId out, Cell*, std::int32_t part) { return append(out, "?function?", part); }

std::int32_t mold(Cell* value, NodeId out, MoldOptions options, Cell* arg, std::int32_t part,
                  std::int32_t indent) {
    part = append(out, "func ", part);
    Cell spec = block_at_zero(spec_node(*value));
    part = block::mold(&spec, out, options.nested(), arg, part, indent);
    Cell body = *extra_cell(*value, extra_body);
    if (body.is(TypeId::none)) return append(out, " none", part);
    return block::mold(&body, out, options.nested(), arg, part, indent);
}

// Orders two code values by their extra blocks (shared only by a function
// and the op! made from it). routine! inherits this handler.
std::int32_t compare(Cell* value1, Cell* value2, CompareOp op) {
    if (value2->type() != value1->type()) return not_comparable;
    switch (op) {
    case CompareOp::equal: case CompareOp::not_equal: case CompareOp::strict_equal:
    case CompareOp::sort: case CompareOp::case_sort: case CompareOp::same: case CompareOp::find:
        return (value1->code_extra() > value2->code_extra()) -
               (value1->code_extra() < value2->code_extra());
    default:
        return not_comparable;
    }
}

void init() {
    static constexpr registry::Registration r{TypeId::function, registry::table({
                                                  {Action::make, make},
                                                  {Action::reflect, reflect},
                                                  {Action::form, form},
                                                  {Action::mold, mold},
                                                  {Action::compare, compare},
                                              })};  // ORDER ACTIONS
    registry::register_type(r);
    static const bool marked = (collector::add_mark_callback(mark_specs_seen), true);
    (void)marked;
}

}  // namespace function

namespace routine {

std::int32_t add(const char* name, Code code) {
    if (const std::int32_t id = find(name)) return id;  // start-up may run more than once
    routine_table().push_back(Entry{name, code});
    const auto id = static_cast<std::int32_t>(routine_table().size());
    routine_ids().add(id);
    return id;
}

std::int32_t add_host(const char* name, HostCode code, const void* data) {
    if (const std::int32_t id = find(name)) return id;
    routine_table().push_back(Entry{name, nullptr, code, data});
    const auto id = static_cast<std::int32_t>(routine_table().size());
    routine_ids().add(id);
    return id;
}

void set_leaf(std::int32_t id, Leaf leaf) {
    std::vector<Entry>& table = routine_table();
    if (id >= 1 && id <= static_cast<std::int32_t>(table.size())) table[static_cast<std::size_t>(id - 1)].leaf = leaf;
}

std::int32_t find(std::string_view name) { return routine_ids().find(name); }

const Entry* entry(std::int32_t id) {
    if (id < 1 || id > static_cast<std::int32_t>(routine_table().size())) return nullptr;
    return &routine_table()[static_cast<std::size_t>(id - 1)];
}

std::uint32_t arity_of(const Cell& spec) {
    std::uint32_t arity = 0;
    const std::int32_t n = block::count_from_head(spec);
    for (std::int32_t i = 0; i < n; ++i)
        if (block::get_cell(spec, spec.series_head() + i)->is(TypeId::word)) ++arity;
    return arity > 31 ? 31 : arity;  // five header bits
}

void make_over(Cell& out, NodeId ctx, NodeId spec, std::uint32_t arity, std::int32_t code) {
    Cell extra{};
    block::make_at_filled(extra, function::extra_cells, false);
    *block::get_cell(extra, function::extra_body) = none::value;
    set_code_id(extra, function::extra_code, code);
    out.reset(TypeId::routine);
    out.set_routine(false, arity);
    out.set_code(ctx, spec, extra.series_node());
}

void make_at(Cell& out, const Cell& spec_in, const Cell* body_in, std::int32_t code,
             std::int32_t code2, bool flag) {
    const Cell spec = spec_in;
    const Cell body = body_in != nullptr ? *body_in : none::value;
    const std::uint32_t arity = arity_of(spec);
    const NodeId ctx = context::make_from_block(spec, true, false, context::Kind::function);
    Cell extra{};
    block::make_at_filled(extra, function::extra_cells, false);
    *block::get_cell(extra, function::extra_body) = body;
    set_code_id(extra, function::extra_code, code);
    set_code_id(extra, function::extra_code2, code2);
    out.reset(TypeId::routine);
    out.set_routine(flag, arity);
    out.set_code(ctx, spec.series_node(), extra.series_node());
}

std::int32_t form(Cell*, NodeId out, Cell*, std::int32_t part) { return append(out, "?routine?", part); }

std::int32_t mold(Cell* value, NodeId out, MoldOptions options, Cell* arg,
                  std::int32_t part, std::int32_t indent) {
    part = append(out, "routine ", part);
    Cell spec = block_at_zero(function::spec_node(*value));
    part = block::mold(&spec, out, options, arg, part, indent);
    Cell body = *function::extra_cell(*value, function::extra_body);
    if (body.is(TypeId::block)) return block::mold(&body, out, options, arg, part, indent);
    part = append(out, " ", part);
    auto mold_body = registry::handler<Action::mold>(body.type());
    if (mold_body == nullptr) return part;
    return mold_body(&body, out, options, arg, part, indent);
}


void init() {
    static constexpr registry::Registration r{TypeId::routine, registry::table({
                                                  {Action::make, registry::refuse},
                                                  {Action::form, form},
                                                  {Action::mold, mold},
                                              })};  // ORDER ACTIONS
    registry::register_type(r);
}

}  // namespace routine
}  // namespace kiv
