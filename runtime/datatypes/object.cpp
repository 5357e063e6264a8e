// object!: making (spec blocks evaluated in the new context, prototypes,
// construction without evaluation), copying with function rebinding, field
// access through paths, put and select, reflection, mold, comparison and the
// change handlers. The context module stores fields; this module decides
// what a field assignment means for the object that holds it.
#include "runtime/datatypes/object.h"

#include "runtime/core/assert.h"
#include "runtime/core/collector.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/cycles.h"
#include "runtime/datatypes/datatype.h"
#include "runtime/datatypes/function.h"
#include "runtime/datatypes/hashtable.h"
#include "runtime/datatypes/logic.h"
#include "runtime/datatypes/none.h"
#include "runtime/datatypes/ownership.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/string.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/datatypes/words.h"
#include "runtime/evaluator/services.h"
#include "runtime/core/raise.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace kiv::object {

namespace {

std::int32_t class_counter = 0;

constexpr std::uint32_t owning_flag = Cell::context_owning_flag;  // shared with ownership
constexpr std::uint32_t no_handler = 0xFFFF;    // record word 2, high half: no such field

constexpr Cell unset_cell = Cell::fresh(TypeId::unset);

NodeId ctx_of(const Cell& obj) { return obj.object_context(); }

std::int32_t canonical(std::uint32_t sym) {
    return static_cast<std::int32_t>(symbol::resolve_alias(sym));
}

bool same_symbol(std::uint32_t a, words::Sym s) {
    return canonical(a) == canonical(words::id(s));
}

bool same_symbol(std::uint32_t a, words::Word w) {
    return canonical(a) == canonical(words::word(w).word_symbol());
}

bool is_handler_field(std::uint32_t sym) {
    return same_symbol(sym, words::Word::on_change_star) ||
           same_symbol(sym, words::Word::on_deep_change_star);
}

bool is_block_kind(TypeId t) {
    switch (t) {
    case TypeId::block: case TypeId::paren: case TypeId::path: case TypeId::lit_path:
    case TypeId::set_path: case TypeId::get_path:
        return true;
    default:
        return false;
    }
}

bool is_deep_copied(TypeId t) {
    switch (t) {
    case TypeId::string: case TypeId::file: case TypeId::url: case TypeId::tag:
    case TypeId::email: case TypeId::ref:
        return true;
    default:
        return is_block_kind(t);
    }
}

// Stores obj as its context's self; every made object value passes here.
void store_self(const Cell& obj) { *context::owner(ctx_of(obj)) = obj; }

// A copy of value that does not share its series; block kinds are cloned
// deeply and bound to ctx.
Cell deep_copy_value(const Cell& value, NodeId ctx) {
    Cell v = value;
    if (is_block_kind(v.type())) {
        Cell out{};
        block::clone(out, v, true, true);
        out.set_header_from(v);  // keep the kind and the new-line marker
        context::bind_block(out, ctx, true);
        return out;
    }
    if (auto copy = registry::handler<Action::copy>(v.type())) return *copy(&v, nullptr, false, nullptr);
    return v;
}

// --- Method templates ---
//
// Copying an object gives each function! field a copy of its own: the body
// cloned deeply, every word of the clone looked up in the function's words and
// the object's (function::rebind_at). Objects made again and again from one
// prototype get the same clone each time but for its new nodes, so the first
// copy records the outcome as a template: the source as it was (the function's
// body cell, the stamps of the spec and of every cloned block, the function's
// and the object's words) and the clone as binding left it, with the cells
// that name a new node (the function's new context, the object, a cloned
// block). A later copy whose source still has those stamps (its cells
// unchanged since: interpreter::cells_stamp) is made from the template
// without a lookup, and waits: its body is filled from the
// template's result the first time anything reads it (function::extra_cell),
// so that a method never called costs its object a context and an extra
// block, no body. Any difference takes rebind_at and records again. The
// result lives in the template's keep block, which its waiting copies hold,
// so that a copy fills its body as it was when copied whatever became of the
// template or the source; the table holds its templates' keep blocks, and
// with them what their bodies' words name outside the copies. The source is
// never held: each of its nodes is checked against what is there. Only
// copies of the prototype's own shape record one (a spec that adds fields
// makes a shape of its own each time), and only a function met before: most
// are copied once, and recording costs more than a copy. The table is keyed
// by the function, so methods of many prototypes copied in turn keep their
// templates side by side.

struct MethodTemplate {
    struct Block {
        std::int32_t first;  // its first cell in source and result
        std::int32_t count;
    };
    enum : std::int32_t { to_function = -1, to_object = -2 };  // Patch::target, else a block
    struct Patch {
        std::int32_t at;      // a cell of result
        std::int32_t block;   // the block holding it
        std::int32_t target;
    };
    Cell body{};                     // the source's body cell
    NodeId spec = 0;                 // the source's spec and the stamp of its cells
    std::uint64_t spec_stamp = 0;
    std::vector<std::uint32_t> inner;  // the source's word symbols, in order
    // The object's word symbols, in order: shared by the templates of one
    // prototype's methods, so that a copy checks them once for all.
    std::shared_ptr<const std::vector<std::uint32_t>> outer;
    // Word lists found to hold inner and outer, kept alive by the table so
    // that their nodes name them alone: a function's word list never
    // changes, nor does an object's once shared (context::clone), so a
    // context that holds one of them needs no symbol compared. 0: none yet.
    NodeId inner_words = 0;
    NodeId outer_words = 0;
    std::vector<Block> blocks;       // preorder, as block::clone makes them; 0 is the body
    // Each block's source node and the stamp of its cells then (cells_stamp,
    // its low half: all were given while the stamps' wraps were `wraps`).
    struct Source {
        NodeId node;
        std::uint32_t stamp;
    };
    std::vector<Source> sources;
    std::uint32_t wraps = 0;
    // The count of dropped trusted stamps (memory::stamp_drops) and of the
    // collections that gave nodes back when the sources were last found
    // unchanged, their stamps trusted since: while both stay, so do they.
    std::uint64_t unchanged_drops = 0;
    std::uint64_t unchanged_cycles = 0;
    std::vector<Cell> source;        // the cells each block was cloned from
    NodeId keep = 0;                 // the clone as binding left it (keep_block)
    // The source's call shape (a binary!) as recorded, else unset: its copies
    // share it (copy_from_template). The table holds it, as it holds keep.
    Cell shape{};
    std::int32_t result_cells = 0;   // the keep block's cells
    std::int32_t depth = 0;          // blocks nested in the deepest chain
};

// A template's keep block: the clone as binding left it, in a form that fills
// a waiting copy's body without the template.
//     cell 0   pair! (blocks, patches)
//     cell 1   the clone's body cell, naming node 0
//     cell 2   pair! (the family's stamp, the stamps' wraps then)
//     cell 3   the context! cell of a copy's context, sharing the source's words
//     4 ...    triple! (first, count, patches' end * 2 + runs) of each block,
//              preorder, firsts counted in the cells; runs: a block or paren,
//              which a plan may run (the body is one)
//     then     pair! (at, target) of each patch, at counted in its block's
//              cells, the patches of a block after those of the blocks before
//     then     the cells of every block in turn, each patched one naming node 0
// Node 0 is nothing to the collector: the block holds what the body's words
// name outside the copy (global words, an enclosing function's), never a
// copy's own nodes. The family's stamp, given to no other cells, names the
// copies filled from this block to the plan table (interpreter::copies_stamp).
constexpr std::int32_t keep_header = 4;
constexpr std::int32_t keep_family = 2;
constexpr std::int32_t keep_context = 3;

constexpr std::int32_t template_max_blocks = 256;
constexpr std::int32_t template_max_cells = 4096;
constexpr std::int32_t template_max_depth = 32;
// Bounds of the table: past either, it is emptied before the next entry.
// The cells held (source and result, 16 bytes each) come to at most 4 MB.
constexpr std::size_t template_max_entries = 16384;
constexpr std::size_t template_cells_budget = std::size_t{1} << 18;

struct TemplateSlot {
    NodeId key = 0;  // the function's extra block; 0: a free slot
    Cell refused{};  // the body cell of a function whose body has no template (too big, a hash!)
    std::unique_ptr<MethodTemplate> made;
};
// Open addressing, linear probes, keyed by the function's extra block. A slot
// is taken when a function is first copied; the second copy records its
// template. Slots are never freed one by one: the table is emptied whole.
std::vector<TemplateSlot> templates;
std::size_t template_count = 0;  // slots taken
std::uint32_t template_shift = 32;
std::size_t template_cells = 0;  // source and result cells of every template held
std::uint64_t templates_swept = 0;  // the collections run when the table last forgot its dead
std::shared_ptr<const std::vector<std::uint32_t>> last_outer;  // the words last recorded
// Moves whenever a template is made, replaced or freed, or a slot taken or
// moved: what a make noted of the table (MakeMemo) holds while it stays.
std::uint64_t template_generation = 1;

// Marks the word list words (a context! cell naming it, with no values).
void mark_word_list(NodeId words) {
    if (words == 0) return;
    Cell c{};
    c.reset(TypeId::context);
    c.set_context(0, true, false, words, 0);
    collector::mark_cell(c);
}

// A collector step: the templates' keep blocks and word lists stay while the
// table holds them.
void mark_templates() {
    for (const TemplateSlot& slot : templates) {
        if (slot.made == nullptr) continue;
        collector::mark_series_cells(slot.made->keep);
        collector::mark_cell(slot.made->shape);
        mark_word_list(slot.made->inner_words);
        mark_word_list(slot.made->outer_words);
    }
}

void drop_templates() {
    ++template_generation;
    templates.clear();
    template_count = 0;
    template_shift = 32;
    template_cells = 0;
    last_outer.reset();
}

std::size_t slot_index(NodeId key) {
    return template_shift >= 32 ? 0 : (key * 2654435761u) >> template_shift;
}

// The slot of key, or null.
TemplateSlot* find_template(NodeId key) {
    if (templates.empty()) return nullptr;
    const std::size_t mask = templates.size() - 1;
    for (std::size_t i = slot_index(key);; i = (i + 1) & mask) {
        TemplateSlot& slot = templates[i];
        if (slot.key == key) return &slot;
        if (slot.key == 0) return nullptr;
    }
}

std::size_t cells_of(const MethodTemplate& t);

// Puts the slots of the table into one of size slots, but for those of
// functions collected since (their key no longer a node in use).
void rehash_templates(std::size_t size) {
    ++template_generation;
    std::vector<TemplateSlot> old = std::move(templates);
    templates = std::vector<TemplateSlot>(size);
    template_shift = 32 - static_cast<std::uint32_t>(std::countr_zero(size));
    template_count = 0;
    for (TemplateSlot& slot : old) {
        if (slot.key == 0) continue;
        if (!memory::node_in_use(slot.key)) {
            if (slot.made != nullptr) template_cells -= cells_of(*slot.made);
            continue;
        }
        std::size_t i = slot_index(slot.key);
        while (templates[i].key != 0) i = (i + 1) & (size - 1);
        templates[i] = std::move(slot);
        ++template_count;
    }
}

// Takes a slot for key, which has none. Copies met once (an object made
// from another copy, its methods copied once each) come and go by the
// thousand: a full table forgets its dead functions first when a collection
// has run since it last did, and grows only when that leaves it half full.
void add_template_slot(NodeId key) {
    ++template_generation;
    if ((template_count + 1) * 4 > templates.size() * 3) {
        if (!templates.empty() && collector::collection_count() != templates_swept) {
            templates_swept = collector::collection_count();
            rehash_templates(templates.size());
        }
        if ((template_count + 1) * 2 > templates.size()) {
            if (template_count >= template_max_entries) drop_templates();
            rehash_templates(templates.empty() ? 64 : templates.size() * 2);
        }
    }
    std::size_t i = slot_index(key);
    while (templates[i].key != 0) i = (i + 1) & (templates.size() - 1);
    templates[i].key = key;
    ++template_count;
}

std::size_t cells_of(const MethodTemplate& t) {
    return t.source.size() + static_cast<std::size_t>(t.result_cells);
}

// The series block::clone with any copies nested: the block kinds.
bool clones_nested(TypeId t) { return is_block_kind(t); }

bool is_word_cell(TypeId t) { return t >= TypeId::word && t <= TypeId::refinement; }

// The cells block::clone copies from blk: from its head to its tail.
const Cell* cloned_cells(const Cell& blk, std::int32_t& count) {
    const std::int32_t head = block::clamped_head(blk);
    count = block::length_of(blk) - head;
    return block::first_cell(blk) + head;
}

// Appends blk and its nested blocks, preorder, to t's source; false when the
// tree is too big or holds a hash! (binding walks it in place).
bool record_source(MethodTemplate& t, const Cell& blk, std::int32_t depth) {
    if (depth > template_max_depth || static_cast<std::int32_t>(t.blocks.size()) >= template_max_blocks)
        return false;
    t.depth = std::max(t.depth, depth);
    std::int32_t count = 0;
    const Cell* cells = cloned_cells(blk, count);
    const auto first = static_cast<std::int32_t>(t.source.size());
    if (first + count > template_max_cells) return false;
    t.blocks.push_back({first, count});
    const std::uint64_t stamp = interpreter::cells_stamp(blk.series_node());
    if (static_cast<std::uint32_t>(stamp >> 32) != t.wraps) return false;  // went round while recording
    t.sources.push_back({blk.series_node(), static_cast<std::uint32_t>(stamp)});
    t.source.insert(t.source.end(), cells, cells + count);
    for (std::int32_t i = first; i < first + count; ++i) {
        const Cell c = t.source[static_cast<std::size_t>(i)];
        if (c.is(TypeId::hash)) return false;
        if (clones_nested(c.type()) && !record_source(t, c, depth + 1)) return false;
    }
    return true;
}

// The clone as binding left it, while a template is recorded.
struct Result {
    std::vector<Cell> cells;
    std::vector<MethodTemplate::Patch> patches;
};

// Appends the clone's blocks, preorder, to result with the patches its new
// nodes need; false when its shape is not the source's.
bool record_result(const MethodTemplate& t, Result& result, const Cell& blk, NodeId fn_ctx,
                   NodeId obj_ctx, std::int32_t& next) {
    const std::int32_t b = next++;
    if (b >= static_cast<std::int32_t>(t.blocks.size())) return false;
    std::int32_t count = 0;
    const Cell* cells = cloned_cells(blk, count);
    const MethodTemplate::Block block = t.blocks[static_cast<std::size_t>(b)];
    if (count != block.count || block::clamped_head(blk) != 0) return false;
    result.cells.insert(result.cells.end(), cells, cells + count);
    for (std::int32_t i = block.first; i < block.first + count; ++i) {
        const Cell c = result.cells[static_cast<std::size_t>(i)];
        if (clones_nested(c.type())) {
            result.patches.push_back({i, b, next});
            if (!record_result(t, result, c, fn_ctx, obj_ctx, next)) return false;
        } else if (is_word_cell(c.type()) && c.word_context() == fn_ctx) {
            result.patches.push_back({i, b, MethodTemplate::to_function});
        } else if (is_word_cell(c.type()) && c.word_context() == obj_ctx) {
            result.patches.push_back({i, b, MethodTemplate::to_object});
        }
    }
    return true;
}

Cell* keep_cells(NodeId keep) { return reinterpret_cast<Cell*>(memory::buffer(keep)->head); }

// The keep block of t's blocks, the result and the clone's body cell root;
// context: the context! cell of the clone's function context.
NodeId keep_block(const MethodTemplate& t, Result& result, const Cell& root, const Cell& context) {
    const auto blocks = static_cast<std::int32_t>(t.blocks.size());
    const auto patches = static_cast<std::int32_t>(result.patches.size());
    const auto count = static_cast<std::int32_t>(result.cells.size());
    const std::int32_t n = keep_header + blocks + patches + count;
    const NodeId keep = memory::alloc_series(n, sizeof(Cell), 0);
    SeriesBuffer* const buf = memory::buffer(keep);
    Cell* const k = reinterpret_cast<Cell*>(buf->head);
    k[0].reset(TypeId::pair);
    k[0].set_pair(blocks, patches);
    k[1] = root;
    k[1].set_series_node(0);
    const std::uint64_t family = interpreter::cells_stamp(keep);
    k[keep_family].reset(TypeId::pair);
    k[keep_family].set_pair(static_cast<std::int32_t>(family), static_cast<std::int32_t>(family >> 32));
    k[keep_context] = context;
    Cell* const cells = k + keep_header + blocks + patches;
    if (count > 0) std::memcpy(cells, result.cells.data(), static_cast<std::size_t>(count) * sizeof(Cell));
    // A block's patches together, so that a fill patches each block as it copies it.
    std::stable_sort(result.patches.begin(), result.patches.end(),
                     [](const MethodTemplate::Patch& a, const MethodTemplate::Patch& b) { return a.block < b.block; });
    std::vector<bool> runs(static_cast<std::size_t>(blocks), false);
    if (blocks > 0) runs[0] = true;
    for (std::int32_t i = 0; i < patches; ++i) {
        const MethodTemplate::Patch p = result.patches[static_cast<std::size_t>(i)];
        const std::int32_t first = t.blocks[static_cast<std::size_t>(p.block)].first;
        k[keep_header + blocks + i].reset(TypeId::pair);
        k[keep_header + blocks + i].set_pair(p.at - first, p.target);
        if (p.target < 0) {
            cells[p.at].set_word_context(0);
        } else {
            runs[static_cast<std::size_t>(p.target)] = cells[p.at].is(TypeId::block) || cells[p.at].is(TypeId::paren);
            cells[p.at].set_series_node(0);
        }
    }
    std::int32_t patch = 0;
    for (std::int32_t b = 0; b < blocks; ++b) {
        const MethodTemplate::Block block = t.blocks[static_cast<std::size_t>(b)];
        while (patch < patches && result.patches[static_cast<std::size_t>(patch)].block == b) ++patch;
        k[keep_header + b].reset(TypeId::triple);
        k[keep_header + b].set_triple(block.first, block.count, patch * 2 + (runs[static_cast<std::size_t>(b)] ? 1 : 0));
    }
    buf->tail = buf->head + static_cast<std::ptrdiff_t>(n) * static_cast<std::ptrdiff_t>(sizeof(Cell));
    return keep;
}

// Copies count cells from from to to: most blocks of a method's body are
// paths of two or three cells or short bodies, which a call of memcpy costs
// more than.
inline void copy_cells(Cell* to, const Cell* from, std::int32_t count) {
    switch (count) {
    case 8: to[7] = from[7]; [[fallthrough]];
    case 7: to[6] = from[6]; [[fallthrough]];
    case 6: to[5] = from[5]; [[fallthrough]];
    case 5: to[4] = from[4]; [[fallthrough]];
    case 4: to[3] = from[3]; [[fallthrough]];
    case 3: to[2] = from[2]; [[fallthrough]];
    case 2: to[1] = from[1]; [[fallthrough]];
    case 1: to[0] = from[0]; [[fallthrough]];
    case 0: return;
    default: std::memcpy(to, from, static_cast<std::size_t>(count) * sizeof(Cell));
    }
}

// The body of a copy with the context fn_ctx in the object context obj_ctx,
// filled from keep: new blocks of its cells, patched to name them, fn_ctx
// and obj_ctx, and made one family with the other copies filled from keep,
// which share their plans. Returns the body cell. A copy's first call pays
// for it: each block is carved, stamped, copied and patched in one go, the
// last first, as a patch names only blocks after its own (preorder).
Cell fill_body(NodeId keep, NodeId fn_ctx, NodeId obj_ctx) {
    const Cell* const k = keep_cells(keep);  // allocation never moves a buffer
    const std::int32_t blocks = k[0].pair_x();
    const std::int32_t patches = k[0].pair_y();
    const Cell* const heads = k + keep_header;
    const Cell* const patch = heads + blocks;
    const Cell* const cells = patch + patches;
    // A family's stamp from before the stamps last went round may have been
    // given again: its copies plan their blocks on their own then (stamp 0).
    const Cell& family = k[keep_family];
    const std::uint32_t stamp = interpreter::copies_stamp(static_cast<std::uint32_t>(family.pair_x()),
                                                          static_cast<std::uint32_t>(family.pair_y()));
    NodeId nodes[template_max_blocks];
    std::uint8_t code[template_max_blocks];  // the blocks that run, by place
    std::int32_t code_count = 0;
    for (std::int32_t b = blocks - 1; b >= 0; --b) {
        const Cell& h = heads[b];
        const std::int32_t count = h.triple_at(1), end = h.triple_at(2);
        const NodeId node = memory::alloc_series(std::max(count, 1), sizeof(Cell), 0);
        nodes[b] = node;
        if ((end & 1) != 0) code[code_count++] = static_cast<std::uint8_t>(b);
        SeriesBuffer* const buf = memory::buffer(node);
        memory::set_first_stamp(buf, stamp);  // a fresh copy
        Cell* const to = reinterpret_cast<Cell*>(buf->head);
        copy_cells(to, cells + h.triple_at(0), count);
        buf->tail = buf->head + static_cast<std::ptrdiff_t>(count) * static_cast<std::ptrdiff_t>(sizeof(Cell));
        const Cell* const first = patch + (b > 0 ? heads[b - 1].triple_at(2) >> 1 : 0);
        const Cell* const last = patch + (end >> 1);
        for (const Cell* q = first; q < last; ++q) {
            Cell& c = to[q->pair_x()];
            const std::int32_t target = q->pair_y();
            if (target >= 0) c.set_series_node(nodes[target]);
            else c.set_word_context(target == MethodTemplate::to_function ? fn_ctx : obj_ctx);
        }
    }
    if (stamp != 0) interpreter::copied_code_blocks({stamp, fn_ctx, obj_ctx}, nodes, code, code_count);
    Cell root = k[1];
    root.set_series_node(nodes[0]);
    return root;
}

// function::extra_cell's filler of a waiting copy's body, and of its
// context, which it had none of while it waited (copy_from_template): the
// context's cell 1, its owner, is the copy as its cell names it, word 1 0,
// and the extra block's cell extra_code2 the copy with its context
// (function::context_of).
void fill_waiting_copy(const Cell& fn) {
    const NodeId extra = fn.code_extra();
    const Cell obj = *block::cell_at(extra, function::extra_body);
    const NodeId keep = block::cell_at(extra, function::extra_code2)->series_node();
    Cell owner{};
    owner.reset(TypeId::function);
    owner.add_function_trace_flags(fn.is(TypeId::function) ? fn.function_trace_flags() : 0);
    owner.set_code(0, fn.code_spec(), extra);
    const NodeId fn_ctx = memory::alloc_series(2, sizeof(Cell), 0);
    SeriesBuffer* const buf = memory::buffer(fn_ctx);
    Cell* const cells = reinterpret_cast<Cell*>(buf->head);
    cells[0] = keep_cells(keep)[keep_context];
    cells[1] = owner;
    buf->tail = buf->head + 2 * static_cast<std::ptrdiff_t>(sizeof(Cell));
    const Cell body = fill_body(keep, fn_ctx, ctx_of(obj));
    *block::cell_at(extra, function::extra_body) = body;
    owner.set_code(fn_ctx, owner.code_spec(), extra);
    *block::cell_at(extra, function::extra_code2) = owner;
}

void word_symbols(NodeId ctx, std::vector<std::uint32_t>& out) {
    const std::int32_t n = context::word_count(ctx);
    out.resize(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = context::word_at(ctx, i)->word_symbol();
}

bool same_symbols(NodeId ctx, const std::vector<std::uint32_t>& symbols) {
    if (context::word_count(ctx) != static_cast<std::int32_t>(symbols.size())) return false;
    const Cell* words = symbols.empty() ? nullptr : context::word_at(ctx, 0);
    for (std::size_t i = 0; i < symbols.size(); ++i)
        if (words[i].word_symbol() != symbols[i]) return false;
    return true;
}

inline bool same_cell(const Cell& a, const Cell& b) { return std::memcmp(&a, &b, sizeof(Cell)) == 0; }

// Records how rebind_at copied fn for the object context obj_ctx into made,
// the second time fn is met.
void record_template(const Cell& fn, const Cell& made, NodeId obj_ctx) {
    const NodeId key = fn.code_extra();
    TemplateSlot* const found = find_template(key);
    if (found == nullptr) {  // met for the first time
        add_template_slot(key);
        return;
    }
    TemplateSlot& slot = *found;
    const Cell body = *function::extra_cell(fn, function::extra_body);
    if (same_cell(slot.refused, body)) return;
    const NodeId fn_ctx = made.code_entry();
    if (context::context_cell(fn_ctx)->context_words() !=
        context::context_cell(function::context_of(fn))->context_words())
        return;  // the copy has words of its own: its spec changed since it was made
    auto t = std::make_unique<MethodTemplate>();
    t->body = body;
    t->spec = function::spec_node(fn);  // read: a spec waiting for its first read is filled
    t->spec_stamp = interpreter::cells_stamp(t->spec);
    t->wraps = static_cast<std::uint32_t>(t->spec_stamp >> 32);
    word_symbols(function::context_of(fn), t->inner);
    t->inner_words = context::context_cell(function::context_of(fn))->context_words();
    auto outer = std::make_shared<std::vector<std::uint32_t>>();
    word_symbols(obj_ctx, *outer);
    if (last_outer != nullptr && *last_outer == *outer) t->outer = last_outer;
    else t->outer = last_outer = std::move(outer);
    bool recorded = record_source(*t, t->body, 1);
    if (recorded) {
        const Cell root = *function::extra_cell(made, function::extra_body);
        Result result;
        std::int32_t next = 0;
        recorded = record_result(*t, result, root, fn_ctx, obj_ctx, next) &&
                   next == static_cast<std::int32_t>(t->blocks.size());
        if (recorded) {
            // A copy's context shares the words of fn's (context::share_words),
            // outside any call, owned by the copy.
            const Cell& cc = *context::context_cell(function::context_of(fn));
            Cell context{};
            context.reset(TypeId::context);
            context.set_context(cc.context_kind(), true, cc.context_has_self(), cc.context_words(), 0);
            t->keep = keep_block(*t, result, root, context);
            t->result_cells = memory::buffer(t->keep)->used_bytes() / static_cast<std::int32_t>(sizeof(Cell));
        }
    }
    if (slot.made != nullptr) template_cells -= cells_of(*slot.made);
    ++template_generation;
    slot.made.reset();
    if (!recorded) {
        slot.refused = body;
        return;
    }
    slot.refused = Cell{};
    if (template_cells + cells_of(*t) > template_cells_budget) {
        drop_templates();
        return;  // the next copy starts the entry again
    }
    // The copies share fn's call shape (copy_from_template), built now: a
    // prototype's methods are seldom called themselves.
    interpreter::build_call_shape(fn);
    const Cell& shape = *function::extra_cell(fn, function::extra_spec);
    t->shape = shape.is(TypeId::binary) ? shape : unset_cell;
    template_cells += cells_of(*t);
    slot.made = std::move(t);
}

// True when every block of t's source reads as when t was made: its cells
// keep the stamp they had. Blocks come in preorder, so a block's node and
// head were checked as cells of its parent before it is read, and the first
// one's as the function's body cell: no node is read that the source does
// not hold alive.
// With trust, found so once, the sources' stamps are trusted
// (memory::trust_stamp): a change of any moves memory::stamp_drops, and a
// node given to other cells comes only after a collection that gave nodes
// back, so that while neither count moves the check holds without reading
// them (an object's methods are checked at every make). A make whose spec
// is bound again gives the spec's blocks new stamps, which moves the count
// when their plans are trusted: such makes, once found so, check as before,
// trusting nothing (rebind_fields); a spec of plain sets moves nothing.
__attribute__((always_inline)) inline bool source_unchanged(MethodTemplate& t, bool trust) {
    if (t.wraps != interpreter::stamp_wraps) return false;
    if (trust && t.unchanged_drops == memory::stamp_drops && t.unchanged_cycles == collector::state.node_cycles)
        return true;
    for (const MethodTemplate::Source& s : t.sources)
        if (memory::buffer(s.node)->stamp != s.stamp) return false;  // a changed one's is 0, no stamp given
    if (trust) {
        for (const MethodTemplate::Source& s : t.sources) memory::trust_stamp(memory::buffer(s.node));
        t.unchanged_drops = memory::stamp_drops;
        t.unchanged_cycles = collector::state.node_cycles;
    }
    return true;
}

// The words of an object found to be a template's outer words, while its
// methods are copied (null: none yet). Recording a template may empty the
// table: whoever records forgets it.
using OuterWords = const std::vector<std::uint32_t>*;

NodeId words_of(NodeId ctx) { return context::context_cell(ctx)->context_words(); }

// The cells of fn's extra block, read in place (a body still waiting is no
// block, so never a template's).
inline const Cell* extra_cells_of(const Cell& fn) {
    return reinterpret_cast<const Cell*>(memory::buffer(fn.code_extra())->head);
}

// Whether t, fn's template, makes fn's copy for the object context
// obj_ctx: the same spec and words, and the outer words recorded
// (verified: outer words obj_ctx is known to have).
__attribute__((always_inline)) inline bool template_fits(MethodTemplate& t, const Cell& fn, NodeId obj_ctx,
                                                         OuterWords& verified, std::int32_t depth) {
    if (depth + t.depth >= cycles::limit) return false;  // the clone would raise too-deep
    // The spec is the one recorded, filled then and unchanged since.
    if (fn.code_spec() != t.spec || interpreter::current_stamp(t.spec) != t.spec_stamp) return false;
    if (words_of(function::context_of(fn)) != t.inner_words && !same_symbols(function::context_of(fn), t.inner)) return false;
    if (t.outer.get() != verified) {
        const Cell& cc = *context::context_cell(obj_ctx);
        if (cc.context_words() != t.outer_words) {
            if (!same_symbols(obj_ctx, *t.outer)) return false;
            if (cc.context_shared_words()) t.outer_words = cc.context_words();  // it stays as it is
        }
        verified = t.outer.get();
    }
    return true;
}

// The template of fn for the object context obj_ctx, when it still holds;
// verified: outer words obj_ctx is known to have; depth: cycles::depth();
// trust: as source_unchanged.
const MethodTemplate* template_for(const Cell& fn, NodeId obj_ctx, OuterWords& verified, std::int32_t depth,
                                   bool trust) {
    const TemplateSlot* const found = find_template(fn.code_extra());
    MethodTemplate* const t = found != nullptr ? found->made.get() : nullptr;
    if (t == nullptr || !same_cell(extra_cells_of(fn)[function::extra_body], t->body)) return nullptr;
    if (!template_fits(*t, fn, obj_ctx, verified, depth) || !source_unchanged(*t, trust)) return nullptr;
    return t;
}

// rebind_at's copy of fn for the object obj, made from t: it waits for its
// body and its context (fill_waiting_copy), its cell naming no context
// (word 1 is 0), so that its one buffer, the extra block, is all a copy
// never called costs: most are never called. Each cell is written once: an
// object's methods are copied at every make.
__attribute__((always_inline)) inline Cell copy_from_template(const MethodTemplate& t, const Cell& fn, const Cell& obj) {
    const NodeId extra = memory::alloc_series(function::extra_cells, sizeof(Cell), 0);
    Cell made{};
    made.reset(TypeId::function);
    made.add_function_trace_flags(fn.function_trace_flags());
    made.set_code(0, fn.code_spec(), extra);  // filled: template_for found the one recorded
    SeriesBuffer* const buf = memory::buffer(extra);
    Cell* const cells = reinterpret_cast<Cell*>(buf->head);
    // The copy waits for its body with the object and the template's result.
    cells[function::extra_body] = obj;
    // The call shape depends on the spec alone, which the copy shares, and
    // is never changed once built: the copy shares it too (fn's, built with
    // the template and noted there).
    cells[function::extra_spec] = t.shape;
    cells[function::extra_code] = unset_cell;
    cells[function::extra_op] = unset_cell;
    cells[function::extra_code2].reset(TypeId::block);
    cells[function::extra_code2].set_series_node(t.keep);
    buf->tail = buf->head + function::extra_cells * static_cast<std::ptrdiff_t>(sizeof(Cell));
    return made;
}

// A copy of the function fn for the object obj (function::rebind_at); with
// same_shape, the object has the words of fn's object, in order. depth:
// cycles::depth(), which copying leaves as it was; trust: as source_unchanged.
// used: the template the copy was made from, or null.
Cell rebind_function(const Cell& fn, const Cell& obj, bool same_shape, OuterWords& verified, std::int32_t depth,
                     bool trust, MethodTemplate*& used) {
    const NodeId obj_ctx = ctx_of(obj);
    used = nullptr;
    if (same_shape) {
        if (const MethodTemplate* t = template_for(fn, obj_ctx, verified, depth, trust)) {
            used = const_cast<MethodTemplate*>(t);
            return copy_from_template(*t, fn, obj);
        }
    }
    Cell out{};
    function::rebind_at(out, fn, obj_ctx);
    if (same_shape) {
        record_template(fn, out, obj_ctx);
        verified = nullptr;
    }
    return out;
}

// The templates the last make of a prototype's shape copied its methods
// from, by field: objects are made from one prototype many times over, and
// each make looked each method's template up again and checked that its
// words were the ones recorded. A make of an object of the same word list
// (an object's word list, once shared, never changes, nor does a function's)
// whose function field holds the same function! bit for bit, while no
// template was made, replaced or freed and no collection gave nodes back
// (a node of a function freed could name another), takes the template
// noted; what may differ from make to make is checked as template_for
// checks it: the body cell, the spec's stamp, the depth, the sources.
// Programs make objects of a few prototypes in turn: a memo for each word
// list, in a small table by its node.
// A make that found every method's template fitting, the spec's and the
// sources' stamps trusted, settles the memo: while no trusted stamp changes
// (memory::stamp_drops) and the stamps do not go round, those checks hold
// for every template noted, and a make of the same functions copies them
// with none made again. A function's body cell, once filled, changes no
// more, and the function is the one noted, bit for bit.
struct MakeMemo {
    NodeId words = 0;  // the objects' word list; 0: nothing noted
    std::uint64_t generation = 0;
    std::uint64_t cycles = 0;
    std::uint64_t settled_drops = 0;  // stamp_drops when settled; 0: not settled
    std::uint32_t settled_wraps = 0;
    std::int32_t settled_depth = 0;   // the deepest template's depth
    // Makes of a spec bound again, of the objects' word list restless_words,
    // that found the memo settled and stamp_drops moved since: that spec's
    // blocks are trusted, and their new stamps unsettle every make (see
    // rebind_fields). Kept while the memo is noted anew for the same words.
    std::int32_t restless = 0;
    NodeId restless_words = 0;
    std::vector<Cell> functions;  // per field: the function! copied, else unset
    std::vector<MethodTemplate*> made;  // per field: the template it was copied from, or null
};
constexpr std::uint32_t make_memo_bits = 5;
MakeMemo make_memos[1u << make_memo_bits];

MakeMemo& make_memo_of(NodeId words) {
    return make_memos[(words * 2654435761u) >> (32 - make_memo_bits)];
}

// Whether t, the template noted for fn, makes fn's copy now, as
// template_for would find it: its word lists are as checked when noted.
// With trust, the spec's stamp is trusted as the sources' are.
__attribute__((always_inline)) inline bool noted_template_fits(MethodTemplate& t, const Cell* from, std::int32_t depth,
                                                               bool trust) {
    if (depth + t.depth >= cycles::limit || !same_cell(from[function::extra_body], t.body)) return false;
    // The spec's stamp, when the stamps' wraps are the template's (source_unchanged).
    SeriesBuffer* const spec = memory::buffer(t.spec);
    if (spec->stamp != static_cast<std::uint32_t>(t.spec_stamp) || !source_unchanged(t, trust)) return false;
    if (trust) memory::trust_stamp(spec);
    return true;
}

// Settles memo, its templates just found to fit with trust.
__attribute__((noinline)) void settle(MakeMemo& memo) {
    memo.settled_drops = memory::stamp_drops;
    memo.settled_wraps = interpreter::stamp_wraps;
    memo.settled_depth = 0;
    for (const MethodTemplate* t : memo.made)
        if (t != nullptr) memo.settled_depth = std::max(memo.settled_depth, t->depth);
}

// Rebinds every function! field of obj to it; with series, also copies its
// series values (deep) and rebinds the blocks among them. same_shape: obj
// has the words of the object its fields were copied from, in order. trust:
// as source_unchanged. respec: obj's spec was bound again, which gives the
// spec's blocks new stamps after the copies: when those stamps are trusted
// (plans of parens in it), stamp_drops moves at every make, and trusting
// only costs the next make the stores that trust again; once found so
// twice for a word list, its makes of a spec bound again trust nothing.
void rebind_fields(const Cell& obj, bool series, bool same_shape, bool trust, bool respec = false) {
    const NodeId ctx = ctx_of(obj);
    const std::int32_t n = context::word_count(ctx);  // copying a field never adds one
    if (n == 0) return;
    OuterWords verified = nullptr;
    const std::int32_t depth = cycles::depth();
    // The values' node, which copying leaves as it is; their cells read in
    // place again after each copy, which allocates.
    const NodeId values = context::context_cell(ctx)->context_values();
    const NodeId words = words_of(ctx);
    MakeMemo& memo = make_memo_of(words);
    const std::uint64_t generation = template_generation;
    const std::uint64_t drops = memory::stamp_drops;
    bool noted = false;
    if (same_shape) {
        if (memo.words == words && memo.generation == generation &&
            memo.cycles == collector::state.node_cycles && memo.functions.size() == static_cast<std::size_t>(n)) {
            noted = true;
        } else {
            memo.words = 0;
            memo.settled_drops = 0;
            if (memo.restless_words != words) {
                memo.restless_words = words;
                memo.restless = 0;
            }
            memo.functions.assign(static_cast<std::size_t>(n), unset_cell);
            memo.made.assign(static_cast<std::size_t>(n), nullptr);
        }
    }
    if (respec && memo.restless >= 2) trust = false;
    const bool settled = noted && trust && memo.settled_drops == drops &&
                         memo.settled_wraps == interpreter::stamp_wraps && depth + memo.settled_depth < cycles::limit;
    if (respec && noted && !settled && memo.settled_drops != 0) ++memo.restless;
    bool settles = noted && trust && !settled;  // every method copied from its noted template, checked
    // The values' cells, read again after anything but a copy from a noted
    // template, which only allocates (allocation never moves a buffer).
    Cell* cells = block::cell_at(values, 0);
    for (std::int32_t i = 0; i < n; ++i) {
        const Cell v = cells[i];
        if (v.is(TypeId::function)) {
            if (same_shape) {
                const auto k = static_cast<std::size_t>(i);
                MethodTemplate* const t = memo.made[k];
                if (noted && t != nullptr && same_cell(memo.functions[k], v)) {
                    if (settled || noted_template_fits(*t, extra_cells_of(v), depth, trust)) {
                        const Cell nf = copy_from_template(*t, v, obj);
                        cells[i] = nf;
                        continue;
                    }
                }
                settles = false;
                memo.settled_drops = 0;  // the memo may take another function here
                MethodTemplate* used = nullptr;
                const Cell nf = rebind_function(v, obj, true, verified, depth, trust, used);
                *block::cell_at(values, i) = nf;
                memo.functions[k] = v;
                memo.made[k] = used;
                cells = block::cell_at(values, 0);
                continue;
            }
            MethodTemplate* used = nullptr;
            const Cell nf = rebind_function(v, obj, false, verified, depth, trust, used);
            *block::cell_at(values, i) = nf;
            cells = block::cell_at(values, 0);
        } else if (series && is_deep_copied(v.type())) {
            const Cell nv = deep_copy_value(v, ctx);
            *block::cell_at(values, i) = nv;
            cells = block::cell_at(values, 0);
        }
    }
    if (!same_shape) return;
    // A template recorded or freed on the way leaves nothing noted.
    if (noted && template_generation == generation) {
        if (settles && memory::stamp_drops == drops) settle(memo);
        return;
    }
    memo.settled_drops = 0;
    if (template_generation == generation) {
        memo.words = words;
        memo.generation = generation;
        memo.cycles = collector::state.node_cycles;
    } else {
        memo.words = 0;
    }
}

// A new object with the words of src (bound to it), a shallow copy of its
// values and src's class, stored as its self; the record left to the caller.
Cell clone_context(const Cell& src) {
    Cell obj{};
    obj.reset(TypeId::object);
    obj.set_object(context::clone(ctx_of(src), context::Kind::object, true), src.object_class(), 0);
    store_self(obj);
    return obj;
}

// Stores only where a flag or marker is set: most makes (`make proto []`)
// find none, and then write nothing.
void clear_flags_and_markers(const Cell& obj) {
    const NodeId ctx = ctx_of(obj);
    Cell& cc = *context::context_cell(ctx);
    if (cc.context_changed() != 0) cc.set_context_changed(0);  // context::clear_changed
    const SeriesBuffer* const values = memory::buffer(cc.context_values());
    Cell* const first = reinterpret_cast<Cell*>(values->head);
    const std::int32_t n = values->used_bytes() / static_cast<std::int32_t>(sizeof(Cell));
    for (std::int32_t i = 0; i < n; ++i)
        if (first[i].new_line()) first[i].set_new_line(false);
}

// Gives ownership of every field value of obj to owner, with the field word
// of obj as the field; nested objects are walked with their own words.
void own_fields(const Cell& obj, const Cell& owner) {
    const Cell o = obj, own = owner;
    const NodeId ctx = ctx_of(o);
    const NodeId values = context::context_cell(ctx)->context_values();
    if (values == 0 || cycles::find(values)) return;
    cycles::Guard guard(values);
    for (std::int32_t i = 0; i < context::word_count(ctx); ++i) {
        const Cell v = *context::value_at(ctx, i);
        Cell w = *context::word_at(ctx, i);
        w.set_word_context(ctx);
        if (v.is(TypeId::object)) {
            if (ctx_of(v) == ctx_of(own)) continue;  // the owner itself
            if (!context::context_cell(ctx_of(v))->context_owning()) own_fields(v, own);
        } else {
            ownership::set_owner_deep(v, own, w);
        }
    }
}

void make_owner(const Cell& obj) {
    context::context_cell(ctx_of(obj))->set_context_owning(true);
    own_fields(obj, obj);
}

bool owning_q(const Cell& obj) {
    return context::context_cell(ctx_of(obj))->context_owning();
}

// Record cell k (0 on-change*, 1 on-deep-change*) of obj, or null.
Cell* record_cell(const Cell& obj, std::int32_t k) {
    if (obj.object_handlers() == 0) return nullptr;
    return reinterpret_cast<Cell*>(memory::buffer(obj.object_handlers())->head) + k;
}

std::int32_t record_index(const Cell& rec) {
    const std::uint32_t hi = rec.handler_field();
    return hi == no_handler ? -1 : static_cast<std::int32_t>(hi);
}

// Slots of fn after its first `args` arguments: /local and its words.
std::int32_t local_count(const Cell& fn, std::int32_t args) {
    const std::int32_t n = context::word_count(function::context_of(fn)) - args;
    return n < 0 ? 0 : n;
}

// Calls handler fn (a function!) of obj with the arguments already built.
void call_handler(const Cell& obj, std::int32_t k, const Cell& fn, const Cell* args,
                  std::int32_t count, words::Word name_word) {
    Cell* rec = record_cell(obj, k);
    const std::int32_t locals = local_count(fn, count);
    if (rec != nullptr && rec->handler_spec() != fn.code_spec()) {  // the handler was replaced
        rec->set_handler_locals(static_cast<std::uint32_t>(locals), fn.code_spec());
    }
    callback::call(fn, args, count, words::word(name_word));
}

[[noreturn]] void path_error(const char* id, const Cell& a, const Cell& b) {
    runtime::raise_error(ErrorCategory::script, id, &a, &b);
}

Cell int_cell(std::int32_t v) {
    Cell c{};
    c.reset(TypeId::integer);
    c.set_int(v);
    return c;
}

std::int32_t append_text(NodeId out, const char* text, std::int32_t part) {
    std::int32_t n = 0;
    for (const char* p = text; *p != 0; ++p) ++n;
    string::append_nul_text(out, text);
    return part - n;
}

// Evaluates spec (bound to obj's context) with obj kept alive; the value is dropped.
void evaluate_spec(const Cell& obj, const Cell& spec) {
    collector::Root keep_obj(obj);
    collector::Root keep_spec(spec);
    interpreter::run_block(spec);
}

}  // namespace

// --- Class ids and field access -------------------------------------------------------

std::int32_t new_class_id() { return ++class_counter; }

void reserve_class_ids(std::int32_t highest) { class_counter = std::max(class_counter, highest); }

std::int32_t find_word_index(const Cell& obj, const Cell& word) {
    return context::find_symbol(ctx_of(obj), word.word_symbol(), true);
}

const Cell* get_word_field(const Cell& obj, const Cell& word) {
    const std::int32_t i = find_word_index(obj, word);
    return i < 0 ? &none::value : context::value_at(ctx_of(obj), i);
}

std::int32_t count_words(const Cell& obj) { return context::word_count(ctx_of(obj)); }

// --- Making ---------------------------------------------------------------------------

void make_at(Cell& cell, std::int32_t n) {
    const NodeId ctx = context::make(n, false, true, context::Kind::object);
    cell.reset(TypeId::object);
    cell.set_object(ctx, 0, 0);
    store_self(cell);
}

namespace {
void install_handlers(Cell& obj, bool in_place);
}  // namespace

void install_change_handlers(Cell& obj) { install_handlers(obj, false); }

void fill_change_handlers(Cell& obj) { install_handlers(obj, obj.object_handlers() != 0); }

namespace {
void install_handlers(Cell& obj, bool in_place) {
    const NodeId ctx = ctx_of(obj);
    const hashtable::WordFinder finder(context::context_cell(ctx)->context_words());
    const std::int32_t on_change = finder.find(words::word(words::Word::on_change_star).word_symbol());
    const std::int32_t on_deep = finder.find(words::word(words::Word::on_deep_change_star).word_symbol());
    if (on_change < 0 && on_deep < 0) {
        obj.set_object_handlers(0);
        store_self(obj);
        return;
    }
    std::uint32_t entries[2] = {no_handler << 16, no_handler << 16};
    std::uint32_t specs[2] = {0, 0};
    const std::int32_t fields[2] = {on_change, on_deep};
    const std::int32_t args[2] = {3, 7};
    for (int k = 0; k < 2; ++k) {
        if (fields[k] < 0) continue;
        const Cell v = *context::value_at(ctx, fields[k]);
        if (!v.is(TypeId::function) && !v.is(TypeId::routine)) {
            Cell w = context::bound_word(ctx, fields[k]);
            Cell type{};
            datatype::make_at(v.type(), type);
            runtime::raise_error(ErrorCategory::script, "bad-field-set", &w, &type);
        }
        entries[k] = (static_cast<std::uint32_t>(fields[k]) << 16) |
                     static_cast<std::uint32_t>(local_count(v, args[k]));
        specs[k] = v.code_spec();
    }
    Cell rec{};
    if (in_place) {
        rec.reset(TypeId::block);
        rec.set_series_node(obj.object_handlers());
    } else {
        block::make_at_filled(rec, 2, false);
    }
    Cell* cells = reinterpret_cast<Cell*>(memory::buffer(rec.series_node())->head);
    for (int k = 0; k < 2; ++k) {
        cells[k].reset(TypeId::pair);  // plain data for the collector
        cells[k].set_handler(entries[k] >> 16, entries[k] & 0xFFFF, specs[k]);
    }
    obj.set_object_handlers(rec.series_node());
    store_self(obj);
    if (on_deep >= 0) make_owner(obj);
}
}  // namespace

Cell copy(const Cell& obj, bool deep) {
    const Cell src = obj;
    Cell out = clone_context(src);
    collector::Root keep(out);
    context::copy_changed(ctx_of(src), ctx_of(out));
    rebind_fields(out, deep, true, true);
    keep.cell() = out;
    install_change_handlers(out);
    return out;
}

// The series of a spec's tree that a make renames rather than binds (rebind_renamed).
constexpr std::int32_t spec_tree_nodes = 64;

namespace {

// What make_bare lent a new object: the context whose layout it took, or 0,
// and whether that context's object has no change handlers (read when lent:
// once the spec is renamed, nothing may hold the lender).
struct Lent {
    NodeId layout = 0;
    bool quiet = false;
};

// A new object with no prototype into obj, for the spec given. A spec made
// again lends it the layout of the last object made from it: its words are
// renamed into the new object as from a prototype's.
__attribute__((noinline)) Lent make_bare(Cell& obj, const Cell& spec) {
    const NodeId layout = spec.is(TypeId::block) ? context::made_from_set_words(spec) : 0;
    if (layout == 0) {
        make_at(obj, 4);
        return {};
    }
    const Cell& lender = *context::owner(layout);
    const bool quiet = lender.is(TypeId::object) && lender.object_handlers() == 0 && lender.object_class() != 0;
    obj.reset(TypeId::object);
    obj.set_object(context::share_layout(layout), 0, 0);
    store_self(obj);
    return {layout, quiet};
}

}  // namespace

Cell make_from_spec(const Cell* proto, const Cell& spec) {
    const Cell s = spec;
    const bool has_proto = proto != nullptr && proto->is(TypeId::object);
    const Cell p = has_proto ? *proto : none::value;
    if (!s.is(TypeId::block) && !s.is(TypeId::object))
        runtime::raise_error(ErrorCategory::syntax, "malconstruct", &s);
    Cell obj{};
    // The words of a prototype without change handlers, none added: no
    // handler field to find (class 0 marks an object made bare, never looked at).
    Lent lent{0, has_proto && p.object_handlers() == 0 && p.object_class() != 0};
    if (has_proto) obj = clone_context(p);
    else lent = make_bare(obj, s);
    // No root holds the new object: nothing below reaches a safe point but
    // the spec's evaluation, which holds it itself (evaluate_spec); binding,
    // copying and allocating never collect.
    const NodeId ctx = ctx_of(obj);
    bool grew = false;
    if (s.is(TypeId::object)) {
        const NodeId sctx = ctx_of(s);
        for (std::int32_t i = 0; i < context::word_count(sctx); ++i) {
            const Cell w = *context::word_at(sctx, i);
            std::int32_t position = 0;
            std::int32_t index = context::find_or_add_symbol(ctx, w.word_symbol(), true, position);
            if (index < 0) {
                index = position;
                grew = true;
            }
            *context::value_at(ctx, index) = *context::value_at(sctx, i);
        }
        if (grew || !has_proto) {  // a shape of its own; else the prototype's class, which the clone took
            obj.set_object_class(static_cast<std::uint32_t>(new_class_id()));
            store_self(obj);
        }
        rebind_fields(obj, true, has_proto && !grew, false);
    } else {
        // A spec made again from the prototype was bound to the last object
        // made: binding it to this one renames that object into this one,
        // and its plans, renamed the same way, still hold.
        // An empty spec (`make proto []`, the usual make of a prototype)
        // binds nothing and adds no field. (A spec that lent a layout has
        // a set-word.)
        NodeId tree[spec_tree_nodes];
        context::Rebound rebound{};
        if (has_proto && memory::buffer(s.series_node())->used_bytes() <=
                             s.series_head() * static_cast<std::int32_t>(sizeof(Cell)))
            rebound.clean = true;
        else if (has_proto || lent.layout != 0)
            rebound = context::rebind_renamed(ctx, s, tree);
        grew = !rebound.clean && context::collect_and_bind(ctx, s);
        if (grew || !has_proto) {
            obj.set_object_class(static_cast<std::uint32_t>(new_class_id()));
            store_self(obj);
        }
        if (has_proto) rebind_fields(obj, true, !grew, true, rebound.from != 0);
        // After the methods are copied: a step calling one takes the copy.
        if (rebound.from != 0) {
            if (interpreter::renamed_blocks(tree, rebound.count, rebound.from, ctx)) {
                context::note_renamed(tree, rebound.count, ctx);
            } else {
                for (std::int32_t i = 0; i < rebound.count; ++i) memory::touch(tree[i]);
            }
        }
        // The object has no change handlers yet: its field stores run no code.
        if (!interpreter::run_plain_sets(s, ctx)) evaluate_spec(obj, s);
        clear_flags_and_markers(obj);
    }
    if (lent.quiet && !grew) return obj;
    install_change_handlers(obj);
    return obj;
}

Cell push_from_spec(const Cell* proto, const Cell& spec, bool raw) {
    const Cell s = spec;
    Cell obj{};
    if (proto != nullptr && proto->is(TypeId::object)) {
        obj = copy(*proto, true);
    } else {
        make_at(obj, 4);
        obj.set_object_class(static_cast<std::uint32_t>(new_class_id()));
        store_self(obj);
    }
    collector::Root keep(obj);
    const NodeId ctx = ctx_of(obj);
    const std::int32_t head = s.series_head();
    const std::int32_t end = head + block::count_from_head(s);
    for (std::int32_t i = head; i < end;) {
        if (!block::get_cell(s, i)->is(TypeId::set_word)) {
            ++i;
            continue;
        }
        std::int32_t j = i;
        while (j < end && block::get_cell(s, j)->is(TypeId::set_word)) ++j;
        Cell value = j < end ? *block::get_cell(s, j) : none::value;
        if (!raw && value.is(TypeId::word)) {
            const std::uint32_t sym = value.word_symbol();
            if (same_symbol(sym, words::Sym::true_) || same_symbol(sym, words::Sym::yes) ||
                same_symbol(sym, words::Sym::on)) value = logic::true_value;
            else if (same_symbol(sym, words::Sym::false_) || same_symbol(sym, words::Sym::no) ||
                     same_symbol(sym, words::Sym::off)) value = logic::false_value;
            else if (same_symbol(sym, words::Sym::none)) value = none::value;
        }
        for (std::int32_t k = i; k < j; ++k) {
            const Cell w = *block::get_cell(s, k);
            context::put_word_value(ctx, w, value);
        }
        i = j + 1;
    }
    clear_flags_and_markers(obj);
    install_change_handlers(obj);
    return obj;
}

void set_field(const Cell& obj, std::int32_t index, const Cell& value) {
    const Cell o = obj, v = value;
    const NodeId ctx = ctx_of(o);
    Cell* slot = context::value_at(ctx, index);
    const Cell old_value = *slot;
    context::store_value(*slot, v);
    context::mark_changed(ctx, index);
    const bool owns = owning_q(o) && !v.is(TypeId::object);
    if (!owns && o.object_handlers() == 0) return;  // no owner to set, no handler to tell: the word not made
    const Cell word = context::bound_word(ctx, index);
    if (owns) ownership::set_owner_deep(v, o, word);
    if (o.object_handlers() != 0 && !is_handler_field(word.word_symbol()))
        fire_on_change(o, word, old_value, v);
}

void set_fields(Cell& target, const Cell& source, SetOptions options) {
    const Cell t = target, src = source;
    const NodeId ctx = ctx_of(t);
    const std::int32_t n = context::word_count(ctx);
    const bool from_object = !options.only && src.is(TypeId::object);
    const bool from_block = !options.only && src.is(TypeId::block);
    if (!from_object && !from_block) {
        for (std::int32_t i = 0; i < n; ++i) set_field(t, i, src);
        return;
    }
    // The value for field i, or null when the field stays as it is.
    auto source_value = [&](std::int32_t i, Cell& out) -> bool {
        if (from_object) {
            const Cell w = *context::word_at(ctx, i);
            const std::int32_t j = find_word_index(src, w);
            if (j < 0) return false;
            out = *context::value_at(ctx_of(src), j);
            return true;
        }
        out = i < block::count_from_head(src) ? *block::get_cell(src, src.series_head() + i)
                                              : none::value;
        return true;
    };
    Cell v{};
    if (!options.some && !options.any) {
        for (std::int32_t i = 0; i < n; ++i) {
            if (source_value(i, v) && v.is(TypeId::unset)) {
                Cell w = context::bound_word(ctx, i);
                runtime::raise_error(ErrorCategory::script, "need-value", &w);
            }
        }
    }
    for (std::int32_t i = 0; i < n; ++i) {
        if (!source_value(i, v)) continue;
        if (options.some && v.is(TypeId::none)) continue;
        set_field(t, i, v);
    }
}

// --- Change notification ---------------------------------------------------------------

void field_changed(const Cell& owner, const Cell& word, const Cell& old_value, const Cell& new_value) {
    if (owner.object_handlers() == 0 || is_handler_field(word.word_symbol())) return;
    fire_on_change(owner, word, old_value, new_value);
}

void fire_on_change(const Cell& obj, const Cell& word, const Cell& old_value,
                    const Cell& new_value) {
    const Cell o = obj;
    const Cell* rec = record_cell(o, 0);
    if (rec == nullptr) return;
    const std::int32_t field = record_index(*rec);
    if (field < 0) return;
    const Cell fn = *context::value_at(ctx_of(o), field);
    if (!fn.is(TypeId::function))
        runtime::raise_error(ErrorCategory::script, "invalid-obj-evt", &fn);
    Cell w = word;
    w.set_type(TypeId::word);   // a set-word bound to the field arrives here as it was written
    if (w.word_context() != ctx_of(o)) context::bind_word(ctx_of(o), w);
    const Cell args[3] = {w, old_value, new_value};
    collector::Root keep(o);
    call_handler(o, 0, fn, args, 3, words::Word::on_change_star);
}

bool fire_on_deep_change(const Cell& owner, const Cell& word, const Cell& target,
                         const Cell& action, const Cell& new_value, std::int32_t index,
                         std::int32_t part) {
    const Cell o = owner;
    const Cell* rec = record_cell(o, 1);
    if (rec == nullptr) runtime::raise_error(ErrorCategory::script, "invalid-obj-evt", &o);
    const std::int32_t field = record_index(*rec);
    if (field < 0) return false;
    const Cell fn = *context::value_at(ctx_of(o), field);
    if (!fn.is(TypeId::function)) return false;
    const Cell args[7] = {o, word, target, action, new_value, int_cell(index), int_cell(part)};
    collector::Root keep(o);
    call_handler(o, 1, fn, args, 7, words::Word::on_deep_change_star);
    return true;
}

// --- Text ---------------------------------------------------------------------------------

std::int32_t mold_body(const Cell& obj, NodeId out, MoldOptions options,
                       std::int32_t part, std::int32_t indent) {
    const Cell o = obj;
    const NodeId ctx = ctx_of(o);
    cycles::Guard guard(ctx);
    bool first = true;
    for (std::int32_t i = 0; i < context::word_count(ctx); ++i) {
        if (part < 1) break;
        const Cell w = *context::word_at(ctx, i);
        if (!options.all && is_handler_field(w.word_symbol())) continue;
        Cell* slot = context::value_at(ctx, i);
        if (slot->type() == TypeId::no_type) slot->reset(TypeId::unset);
        Cell v = *slot;
        if (options.flat) {
            if (!first) part = append_text(out, " ", part);
        } else if (options.only) {
            if (!first) part = append_text(out, "\n", part);
        } else {
            part = block::mold_indent(out, indent + 1, part);
        }
        first = false;
        part = word::append_name(w.word_symbol(), out, part);
        part = append_text(out, ": ", part);
        if (v.is(TypeId::word)) part = append_text(out, "'", part);
        auto mold_value = registry::handler<Action::mold>(v.type());
        KIV_ASSERT(mold_value != nullptr, "every datatype molds");
        part = mold_value(&v, out, options.nested(), nullptr, part, indent + 1);
        if (!options.flat && !options.only) part = append_text(out, "\n", part);
    }
    return part;
}

// --- Handlers, in action order ---------------------------------------------------------------

namespace {

Cell* make(Cell* proto, Cell* spec, TypeId) {
    const Cell p = *proto;
    const Cell s = *spec;
    *proto = make_from_spec(p.is(TypeId::object) ? &p : nullptr, s);
    return proto;
}

Cell* reflect(Cell* value, Cell* field) {
    const Cell o = *value;
    const NodeId ctx = ctx_of(o);
    const std::int32_t n = context::word_count(ctx);
    const std::uint32_t sym = field->is(TypeId::word) ? field->word_symbol() : 0;
    auto is = [&](words::Sym s) { return sym != 0 && same_symbol(sym, s); };
    Cell out{};
    if (is(words::Sym::words) || is(words::Sym::values) || is(words::Sym::body)) {
        const bool body = is(words::Sym::body);
        block::make_at(out, body ? 2 * n : n);
        collector::Root keep(out);
        for (std::int32_t i = 0; i < n; ++i) {
            Cell w = *context::word_at(ctx, i);
            w.set_bare_type(TypeId::word);
            w.set_word_context(ctx);
            if (is(words::Sym::values)) {
                block::append_copy(out, *context::value_at(ctx, i));
                continue;
            }
            if (!body) {
                block::append_copy(out, w);
                continue;
            }
            w.set_type(TypeId::set_word);
            w.set_new_line(true);
            block::append_copy(out, w);
            Cell v = *context::value_at(ctx, i);
            if (v.is(TypeId::word)) v.set_type(TypeId::lit_word);
            else if (v.is(TypeId::path)) v.set_type(TypeId::lit_path);
            v.set_new_line(false);
            block::append_copy(out, v);
        }
    } else if (is(words::Sym::class_)) {
        out = int_cell(static_cast<std::int32_t>(o.object_class()));
    } else if (sym != 0 && canonical(sym) == canonical(words::word(words::Word::changed).word_symbol())) {
        block::make_at(out, 4);
        collector::Root keep(out);
        for (std::int32_t i = 0; i < n; ++i) {
            if (!context::changed(ctx, i)) continue;
            Cell w = context::bound_word(ctx, i);
            w.set_bare_type(TypeId::word);
            block::append_copy(out, w);
        }
    } else if (is(words::Sym::owner)) {
        out = owning_q(o) ? logic::true_value : logic::false_value;
    } else if (is(words::Sym::events_q)) {
        out = o.object_handlers() != 0 ? logic::true_value : logic::false_value;
    } else {
        runtime::raise_error(ErrorCategory::internal, "not-done");
    }
    *value = out;
    return value;
}

std::int32_t form(Cell* value, NodeId out, Cell*, std::int32_t part) {
    if (cycles::mold_cycle_marker(*value, out, part, false)) return part;
    return mold_body(*value, out, {.only = true}, part, 0);
}

std::int32_t mold(Cell* value, NodeId out, MoldOptions options, Cell*,
                  std::int32_t part, std::int32_t indent) {
    if (cycles::mold_cycle_marker(*value, out, part, true)) return part;
    if (!options.only)
        part = append_text(out, options.flat ? "make object! [" : "make object! [\n", part);
    part = mold_body(*value, out, options, part, indent);
    if (!options.only) {
        if (!options.flat) part = block::mold_indent(out, indent, part);
        part = append_text(out, "]", part);
    }
    return part;
}

Cell* eval_path(Cell* value, Cell* element, Cell* new_value, const PathStep& step) {
    const Cell o = *value;
    const Cell e = *element;
    const Cell path = step.path != nullptr ? *step.path : e;
    if (!word::is_any_word(e.type()) || e.is(TypeId::refinement))
        path_error("invalid-path", e, path);
    const NodeId ctx = ctx_of(o);
    const std::int32_t index = context::find_symbol(ctx, e.word_symbol(), true);
    if (new_value != nullptr) {
        if (same_symbol(e.word_symbol(), words::Sym::self) || index < 0)
            path_error("invalid-path", e, path);
        const Cell v = *new_value;
        set_field(o, index, v);
        return new_value;
    }
    Cell* slot = index >= 0 ? context::value_at(ctx, index) : nullptr;
    if (slot != nullptr && !slot->is(TypeId::unset)) return slot;
    if (same_symbol(e.word_symbol(), words::Sym::self)) return context::owner(ctx);
    static Cell unset_result{};
    if (step.get && step.last) {
        unset_result = unset_cell;
        return &unset_result;
    }
    if (step.last) path_error("invalid-path", e, path);
    path_error("unset-path", path, e);
}

std::int32_t compare(Cell* value1, Cell* value2, CompareOp op) {
    if (!value2->is(TypeId::object)) return not_comparable;
    const Cell a = *value1, b = *value2;
    const NodeId ca = ctx_of(a), cb = ctx_of(b);
    if (ca == cb) return 0;
    if (op == CompareOp::same) return -1;
    if (cycles::find(ca)) return cycles::find(cb) ? 0 : -1;
    const std::int32_t na = context::word_count(ca), nb = context::word_count(cb);
    if (na != nb) return na > nb ? 1 : -1;
    cycles::Guard guard(ca);
    for (std::int32_t i = 0; i < na; ++i) {
        const std::int32_t sa = canonical(context::word_at(ca, i)->word_symbol());
        const std::int32_t sb = canonical(context::word_at(cb, i)->word_symbol());
        if (sa != sb) return sa < sb ? -1 : 1;
        Cell va = *context::value_at(ca, i), vb = *context::value_at(cb, i);
        std::int32_t r = va.type() != vb.type() ? not_comparable : actions::compare_order(&va, &vb, op);
        if (r == not_comparable)  // incomparable values order by type id
            r = static_cast<int>(va.type()) < static_cast<int>(vb.type()) ? -1 : 1;
        if (r != 0) return r;
    }
    return 0;
}

Cell* copy_(Cell* value, Cell* part, bool deep, Cell* types) {
    if (part != nullptr) {
        Cell ref{};
        word::make_kind_at(TypeId::refinement, "part", ref);
        runtime::raise_error(ErrorCategory::script, "invalid-refine-arg", &ref);
    }
    const Cell o = *value;
    if (types != nullptr && cycles::find(ctx_of(o)))
        runtime::raise_error(ErrorCategory::internal, "no-cycle");
    Cell out = copy(o, deep && types == nullptr);
    if (types != nullptr && types->is(TypeId::typeset)) {
        collector::Root keep(out);
        cycles::Guard guard(ctx_of(o));
        const NodeId ctx = ctx_of(out);
        for (std::int32_t i = 0; i < context::word_count(ctx); ++i) {
            const Cell v = *context::value_at(ctx, i);
            if (is_deep_copied(v.type()) && types->typeset_has(static_cast<int>(v.type()))) {
                const Cell nv = deep_copy_value(v, ctx);
                *context::value_at(ctx, i) = nv;
            }
        }
    }
    *value = out;
    return value;
}

Cell* put(Cell* value1, Cell* key, Cell* value3, bool) {
    if (!key->is(TypeId::word)) {
        Cell type{};
        datatype::make_at(key->type(), type);
        runtime::raise_error(ErrorCategory::script, "invalid-key-type", &type);
    }
    const Cell o = *value1;
    const std::int32_t index = find_word_index(o, *key);
    if (index < 0) path_error("invalid-path", *key, *key);
    const Cell v = *value3;
    set_field(o, index, v);
    *value1 = v;
    return value1;
}

Cell* select(Cell* series, Cell* key, const FindRefinements&) {
    if (!word::is_any_word(key->type())) {
        Cell type{};
        datatype::make_at(key->type(), type);
        runtime::raise_error(ErrorCategory::script, "invalid-type", &type);
    }
    const Cell v = *get_word_field(*series, *key);
    *series = v;
    return series;
}

Cell* modify(Cell* value1, Cell* field, Cell* value3, bool) {
    const Cell o = *value1, v = *value3;
    const std::uint32_t sym = field->is(TypeId::word) ? field->word_symbol() : 0;
    if (sym != 0 && canonical(sym) == canonical(words::word(words::Word::changed).word_symbol())) {
        if (!v.is(TypeId::none)) runtime::raise_error(ErrorCategory::script, "invalid-arg", &v);
        context::clear_changed(ctx_of(o));
    } else if (sym != 0 && same_symbol(sym, words::Sym::owner)) {
        make_owner(o);
    } else if (sym != 0 && same_symbol(sym, words::Sym::owned)) {
        if (v.is(TypeId::none)) {
            ownership::unset_owner_deep(o);  // an object that owns its series keeps them
        } else if (v.is(TypeId::block) && block::count_from_head(v) >= 2 &&
                   block::get_cell(v, v.series_head())->is(TypeId::object)) {
            const Cell owner = *block::get_cell(v, v.series_head());
            const Cell w = *block::get_cell(v, v.series_head() + 1);
            const NodeId ctx = ctx_of(o);
            const bool own = context::context_cell(ctx)->context_owning();  // an owner keeps its series
            for (std::int32_t i = 0; !own && i < context::word_count(ctx); ++i) {
                const Cell fv = *context::value_at(ctx, i);
                ownership::set_owner_deep(fv, owner, w);
            }
        } else {
            runtime::raise_error(ErrorCategory::script, "invalid-arg", &v);
        }
    } else {
        runtime::raise_error(ErrorCategory::script, "invalid-arg", field);
    }
    *value1 = v;
    return value1;
}

constexpr registry::Registration registration{TypeId::object, registry::table({
    {Action::make,      make},
    {Action::reflect,   reflect},
    {Action::form,      form},
    {Action::mold,      mold},
    {Action::eval_path, eval_path},
    {Action::compare,   compare},
    {Action::copy,      copy_},
    {Action::put,       put},
    {Action::select,    select},
    {Action::modify,    modify},  // ORDER ACTIONS
})};

}  // namespace

void init() {
    registry::register_type(registration);
    function::set_copy_decoder(fill_waiting_copy);
    static const bool marked = (collector::add_mark_callback(mark_templates), true);
    (void)marked;
}

}  // namespace kiv::object
