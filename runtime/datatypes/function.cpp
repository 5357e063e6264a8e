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

std::vector<routine::Entry>& routine_table() {
    static std::vector<routine::Entry> table;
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

namespace {

// A deep copy of the body source bound to ctx (within outer, when not 0),
// made one family with the other copies of source: they share the plans of
// their blocks.
Cell copied_body(const Cell& source, NodeId ctx, NodeId outer) {
    Cell copy{};
    context::CopiedTree tree;
    context::copy_bound(copy, source, ctx, outer, tree);
    if (tree.whole && copy.is(TypeId::block))
        interpreter::copied_blocks({source.series_node()}, tree.nodes, tree.runs, tree.count);
    return copy;
}

}  // namespace

// --- Functions made again from one spec -----------------------------------------------
//
// `func [x] [...]` in a loop or a function body makes a function from the
// same spec block at each run. A spec of words, refinements and strings
// alone checks and makes the same way while its cells stay unchanged: no
// type or attribute block, whose words' values the check reads and the call
// shape takes. So from its third make on, a new function takes the word
// list of the one made the second time (a function's never changes) and its
// call shape, built then (never changed once built), and checks nothing:
// the table keeps, by spec, the stamp of its cells when last met, and the
// word list and shape once met twice. An empty spec (`does`, `func []`)
// makes the same words and shape whatever its block: one entry serves them
// all. The table holds no function, so no object a body is bound to: only
// the word lists and shapes, which the collector keeps while it does.

namespace {

struct SpecSeen {
    NodeId spec = 0;
    std::uint64_t stamp = 0;
    NodeId words = 0;  // the word list of a function made from it at that stamp; 0 when met once
    Cell shape{};      // that function's call shape (binary!), or unset when none was built
};
constexpr std::uint32_t spec_seen_bits = 6;
std::array<SpecSeen, std::size_t{1} << spec_seen_bits> specs_seen{};
SpecSeen empty_spec_seen{};  // every empty spec's (spec and stamp unused)

SpecSeen& spec_slot(NodeId spec) { return specs_seen[(spec * 2654435761u) >> (32 - spec_seen_bits)]; }

// Whether spec (its head at 0) holds nothing a check reads but its own cells.
bool plain_spec(const Cell& spec) {
    const SeriesBuffer* const buf = memory::buffer(spec.series_node());
    const Cell* const cells = reinterpret_cast<const Cell*>(buf->head);
    const std::int32_t n = buf->used_bytes() / static_cast<std::int32_t>(sizeof(Cell));
    for (std::int32_t i = 0; i < n; ++i)
        if (is_any_block_type(cells[i].type())) return false;
    return true;
}

void mark_seen(const SpecSeen& seen) {
    if (seen.words == 0) return;
    Cell c{};  // a context! cell naming the word list, with no values
    c.reset(TypeId::context);
    c.set_context(static_cast<std::uint32_t>(context::Kind::function), true, false, seen.words, 0);
    collector::mark_cell(c);
    if (seen.shape.is(TypeId::binary)) collector::mark_cell(seen.shape);
}

// A collector step: the word lists and shapes stay while the table holds them.
void mark_specs_seen() {
    for (const SpecSeen& seen : specs_seen) mark_seen(seen);
    mark_seen(empty_spec_seen);
}

// Records in seen the words and the call shape of fn, made from the plain
// spec given. The words are a list of their own, bound to a context that
// no function owns: fn's would keep fn alive, and whatever its body names.
void remember_made(SpecSeen& seen, const Cell& fn, const Cell& spec) {
    interpreter::build_call_shape(fn);
    const Cell shape = *block::cell_at(fn.code_extra(), extra_spec);
    const NodeId ctx = context::make_from_block(spec, true, false, context::Kind::function);
    seen.words = context::context_cell(ctx)->context_words();
    seen.shape = shape.is(TypeId::binary) ? shape : Cell{};
}

}  // namespace

namespace {

// make_at; bind: the body is bound to ctx also when ctx is given.
NodeId make_function(Cell& out, const Cell& spec_in, const Cell* body_in, NodeId ctx,
                     std::int32_t code, std::int32_t code2, std::uint32_t flags, bool bind) {
    Cell spec = spec_in;  // copies: the originals may lie in buffers that move
    clamp_head(spec);
    Cell body{};
    if (body_in != nullptr) {
        body = *body_in;
        clamp_head(body);
    }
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
        if (own_context || bind) copy = copied_body(body, ctx, 0);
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
    const NodeId ctx = made_from_spec(fn.code_entry(), spec)
                           ? context::share_words(fn.code_entry())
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
    if (spec.series_head() == 0 && block::count_from_head(spec) == 0) {
        seen = &empty_spec_seen;
    } else if (again && spec.series_head() == 0) {
        seen = &spec_slot(spec.series_node());
        const std::uint64_t stamp = interpreter::cells_stamp(spec.series_node());
        if (seen->spec != spec.series_node() || seen->stamp != stamp) {
            *seen = SpecSeen{spec.series_node(), stamp};  // met once: most specs are
            seen = nullptr;
        }
    }
    if (seen != nullptr && seen->words != 0) {
        make_function(out, spec, &body, context::function_context_over(seen->words), 0, 0, 0, true);
        if (seen->shape.is(TypeId::binary)) *block::cell_at(out.code_extra(), extra_spec) = seen->shape;
        return;
    }
    const std::uint32_t flags = validate_spec(spec);
    make_at(out, spec, &body, 0, 0, 0, flags);
    // Met twice at the same stamp (make_at allocated since, which changes no
    // cells of the spec), or empty: checked, plain, and made from the spec's words.
    if (seen != nullptr && plain_spec(spec)) remember_made(*seen, out, spec);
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
        const NodeId ctx = value->code_entry();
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
    if (id >= 1 && id <= static_cast<std::int32_t>(routine_table().size()))
        routine_table()[static_cast<std::size_t>(id - 1)].leaf = leaf;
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
