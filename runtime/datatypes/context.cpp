// Contexts and binding. The word list is a kind-2 hash table whose value
// block holds the words in order (entry i carries index i); a heap context
// keeps one value per word in a values block grown with the word list.
// Lookups never allocate, so cell addresses they return stay valid until the
// caller allocates; entering a word may move the word and value blocks.
#include "runtime/datatypes/context.h"

#include "runtime/core/assert.h"
#include "runtime/core/buffer.h"
#include "runtime/core/collector.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/cycles.h"
#include "runtime/datatypes/hashtable.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/words.h"
#include "runtime/evaluator/services.h"
#include "runtime/core/raise.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <unordered_set>

namespace kiv::context {

namespace {

NodeId global_ctx = 0;
SymbolId self_id = 0;

SymbolId self_symbol() {
    if (self_id == 0) self_id = symbol::make("self");
    return self_id;
}

Cell* cells_of(NodeId node) { return reinterpret_cast<Cell*>(memory::buffer(node)->head); }

// The one place that reads a stack context's values.
Cell* stack_value(const Cell& cc, std::int32_t index) {
    KIV_ASSERT(stack_values_origin != nullptr, "stack context used without an argument stack");
    return stack_values_origin + (cc.context_values() - 1) + index;
}

void mark_global() { collector::mark_context(global_ctx); }

// A new context-node: two cells, the context! cell and the owner, both unset.
// Made straight rather than through block::make_at_filled: an object made
// from a prototype takes one for itself and one for each method.
NodeId new_context_node() {
    const NodeId node = memory::alloc_series(2, sizeof(Cell), 0);
    SeriesBuffer* const buf = memory::buffer(node);
    Cell* const cells = reinterpret_cast<Cell*>(buf->head);
    cells[0].reset(TypeId::unset);
    cells[1].reset(TypeId::unset);
    buf->tail = buf->head + 2 * sizeof(Cell);
    return node;
}

bool binds_recursively(TypeId t) {
    switch (t) {
    case TypeId::block: case TypeId::paren: case TypeId::path: case TypeId::lit_path:
    case TypeId::set_path: case TypeId::get_path: case TypeId::hash:
        return true;
    default:
        return false;
    }
}

}  // namespace

void init() {
    static constexpr registry::Registration r{TypeId::context, registry::table({})};
    registry::register_type(r);
}

void init_global(std::int32_t size) {
    self_id = 0;
    global_ctx = make(size, false, false, Kind::plain);
    collector::set_root(collector::RootStep::global_context, mark_global);
}

NodeId global() { return global_ctx; }

NodeId make(std::int32_t count, bool stack, bool self, Kind kind) {
    const std::int32_t n = count < 1 ? 1 : count;
    const NodeId ctx = new_context_node();
    const NodeId words = hashtable::create_word_list(n);  // its buckets come at the first lookup that needs them
    NodeId values = 0;
    if (!stack) {
        Cell values_cell{};
        block::make_at(values_cell, n);
        values = values_cell.series_node();
    }
    Cell& cc = *context_cell(ctx);
    cc.reset(TypeId::context);
    cc.set_context(static_cast<std::uint32_t>(kind), stack, self, words, values);
    return ctx;
}

NodeId make_with_words(const SymbolId* syms, std::int32_t count, bool stack, bool self, Kind kind,
                       std::span<const memory::SeriesShape> more, NodeId* more_nodes) {
    // the context node, the word list's record and words, the values, then more
    constexpr std::size_t own = 4, most = 8;
    KIV_ASSERT(more.size() <= most - own, "a context's run holds at most four other series");
    const std::int32_t n = count < 1 ? 1 : count;
    std::array<memory::SeriesShape, most> shapes{};
    shapes[0] = {2, sizeof(Cell)};
    shapes[1] = {static_cast<std::int32_t>(sizeof(hashtable::HashTable)), 1};
    shapes[2] = {n, sizeof(Cell)};
    std::size_t k = 3;
    if (!stack) shapes[k++] = {n, sizeof(Cell)};
    std::copy(more.begin(), more.end(), shapes.begin() + static_cast<std::ptrdiff_t>(k));
    std::array<NodeId, most> nodes{};
    memory::alloc_series_run(shapes.data(), static_cast<std::int32_t>(k + more.size()), nodes.data());
    std::copy(nodes.begin() + static_cast<std::ptrdiff_t>(k), nodes.begin() + static_cast<std::ptrdiff_t>(k + more.size()),
              more_nodes);
    const NodeId ctx = nodes[0];
    SeriesBuffer* const buf = memory::buffer(ctx);
    Cell* const cells = reinterpret_cast<Cell*>(buf->head);
    cells[0].reset(TypeId::context);
    cells[0].set_context(static_cast<std::uint32_t>(kind), stack, self, nodes[1], stack ? 0 : nodes[3]);
    cells[1].reset(TypeId::unset);
    buf->tail = buf->head + 2 * sizeof(Cell);
    hashtable::init_word_list(nodes[1], nodes[2], n);
    append_new_symbols(ctx, syms, count);
    return ctx;
}

namespace {

// A copy of the word list of ctx for the context owner, its entries bound to owner.
NodeId copy_word_list(NodeId ctx, NodeId owner) {
    const NodeId old_words = context_cell(ctx)->context_words();
    const NodeId entries = memory::clone_series(memory::buffer(hashtable::values_of(old_words)));
    const NodeId words = hashtable::copy(old_words, entries);
    const std::int32_t n = hashtable::record(words)->count;
    Cell* const entry = cells_of(entries);
    for (std::int32_t i = 0; i < n; ++i) entry[i].set_word_context(owner);
    return words;
}

// Gives ctx a word list of its own before a word is entered, when it shares one.
void own_words(NodeId ctx) {
    if (!context_cell(ctx)->context_shared_words()) return;
    const NodeId words = copy_word_list(ctx, ctx);
    Cell& cc = *context_cell(ctx);
    cc.set_context_words(words);
    cc.set_context_shared_words(false);
}

}  // namespace

NodeId clone(NodeId ctx, Kind kind, bool self) {
    const Cell cc = *context_cell(ctx);
    // new_context_node, inline, and the values' clone carved with it: every
    // make of an object from its prototype comes here.
    NodeId copy = 0, values = 0;
    if (cc.context_on_stack()) copy = memory::alloc_series(2, sizeof(Cell), 0);
    else memory::alloc_cells_and_clone_used(2, memory::buffer(cc.context_values()), copy, values);
    {
        SeriesBuffer* const buf = memory::buffer(copy);
        Cell* const cells = reinterpret_cast<Cell*>(buf->head);
        cells[0].reset(TypeId::context);
        cells[1].reset(TypeId::unset);
        buf->tail = buf->head + 2 * sizeof(Cell);
    }
    const bool share = kind == Kind::object && !cc.context_on_stack() &&
                       static_cast<Kind>(cc.context_kind()) == Kind::object;
    NodeId words = cc.context_words();
    if (share) context_cell(ctx)->set_context_shared_words(true);
    else words = copy_word_list(ctx, copy);
    Cell& out = *context_cell(copy);
    out.set_context(static_cast<std::uint32_t>(kind), cc.context_on_stack(), self, words, values);
    out.set_context_shared_words(share);
    return copy;
}

NodeId made_from_set_words(const Cell& blk) {
    const SeriesBuffer* const buf = memory::buffer(blk.series_node());
    const Cell* const cells = reinterpret_cast<const Cell*>(buf->head);
    const std::int32_t end = buf->used_bytes() / static_cast<std::int32_t>(sizeof(Cell));
    std::int32_t i = std::max(blk.series_head(), 0);
    while (i < end && !cells[i].is(TypeId::set_word)) ++i;
    if (i == end) return 0;
    const NodeId ctx = cells[i].word_context();
    if (ctx == 0) return 0;
    const Cell& cc = *context_cell(ctx);
    if (!cc.is(TypeId::context) || cc.context_on_stack() || static_cast<Kind>(cc.context_kind()) != Kind::object)
        return 0;
    // Each set-word is the next word of the list, or one met before (looked
    // up: a field set twice is rare). Nothing below allocates but the finder.
    const NodeId words = cc.context_words();
    const std::int32_t count = hashtable::record(words)->count;
    std::optional<hashtable::WordFinder> finder;
    std::int32_t next = 0;
    for (; i < end; ++i) {
        if (!cells[i].is(TypeId::set_word)) continue;
        const SymbolId sym = cells[i].word_symbol();
        if (next < count && cells_of(hashtable::values_of(words))[next].word_symbol() == sym) {
            ++next;
            continue;
        }
        if (!finder) finder.emplace(words);
        const std::int32_t at = finder->find(sym);
        if (at < 0 || at >= next) return 0;
    }
    return next == count ? ctx : 0;
}

NodeId share_layout(NodeId ctx) {
    KIV_ASSERT(static_cast<Kind>(context_cell(ctx)->context_kind()) == Kind::object &&
                   !context_cell(ctx)->context_on_stack(),
               "only an object context lends its layout");
    const std::int32_t n = word_count(ctx);
    Cell values{};
    block::make_at_filled(values, n, false);  // a list lent has a word: made_from_set_words
    const NodeId copy = new_context_node();
    Cell& from = *context_cell(ctx);
    from.set_context_shared_words(true);
    Cell& out = *context_cell(copy);
    out.reset(TypeId::context);
    out.set_context(static_cast<std::uint32_t>(Kind::object), false, true, from.context_words(),
                    values.series_node());
    out.set_context_shared_words(true);
    return copy;
}

NodeId share_words(NodeId ctx) {
    const Cell cc = *context_cell(ctx);
    KIV_ASSERT(cc.context_on_stack(), "only a function context shares its words");
    const NodeId copy = new_context_node();
    Cell& out = *context_cell(copy);
    out.reset(TypeId::context);
    out.set_context(cc.context_kind(), true, cc.context_has_self(), cc.context_words(), 0);
    return copy;
}

NodeId function_context_over(NodeId words) {
    const NodeId ctx = new_context_node();
    Cell& out = *context_cell(ctx);
    out.reset(TypeId::context);
    out.set_context(static_cast<std::uint32_t>(Kind::function), true, false, words, 0);
    return ctx;
}

NodeId make_from_block(const Cell& blk, bool stack, bool self, Kind kind) {
    const SeriesBuffer* buf = memory::buffer(blk.series_node());
    const std::int32_t n = buf->used_bytes() / static_cast<std::int32_t>(sizeof(Cell));
    const NodeId ctx = make(n, stack, self, kind);
    for (std::int32_t i = 0; i < n; ++i) {
        const Cell c = *block::get_cell(blk, i);
        switch (c.type()) {
        case TypeId::word: case TypeId::get_word: case TypeId::lit_word: case TypeId::refinement: {
            std::int32_t position = 0;
            find_or_add_symbol(ctx, c.word_symbol(), true, position);
            break;
        }
        default:
            break;
        }
    }
    return ctx;
}

std::int32_t word_count(NodeId ctx) {
    return hashtable::record(context_cell(ctx)->context_words())->count;
}

Cell* word_at(NodeId ctx, std::int32_t index) {
    KIV_ASSERT(index >= 0 && index < word_count(ctx), "word index outside the context");
    return cells_of(hashtable::values_of(context_cell(ctx)->context_words())) + index;
}

Cell bound_word(NodeId ctx, std::int32_t index) {
    Cell w = *word_at(ctx, index);
    w.set_word(ctx, w.word_symbol(), index);
    return w;
}

static_assert(memory::table_slots <= Cell::context_inline_marks, "no node id has the inline marks' bit");

void mark_changed_slow(NodeId ctx, std::int32_t index) {
    // Room for every word the context has, in whole 16-byte steps.
    const std::int32_t need = (std::max(index + 1, word_count(ctx)) + 127) / 128 * 16;
    const NodeId bits = memory::alloc_series(need, 1, 0);
    SeriesBuffer* const buf = memory::buffer(bits);
    if (need == 16) std::memset(buf->head, 0, 16);
    else std::memset(buf->head, 0, static_cast<std::size_t>(need));
    if (const std::uint32_t old = context_cell(ctx)->context_changed(); (old & Cell::context_inline_marks) != 0) {
        for (std::int32_t i = 0; i < inline_marks; ++i)
            if ((old & (1u << i)) != 0) buf->head[i >> 3] = static_cast<std::uint8_t>(buf->head[i >> 3] | (1u << (i & 7)));
    } else if (old != 0) {
        const SeriesBuffer* const was = memory::buffer(old);
        std::memcpy(buf->head, was->head, static_cast<std::size_t>(was->used_bytes()));
    }
    buf->tail = buf->head + need;
    buf->head[index >> 3] = static_cast<std::uint8_t>(buf->head[index >> 3] | (1u << (index & 7)));
    context_cell(ctx)->set_context_changed(bits);
}

bool changed(NodeId ctx, std::int32_t index) {
    const std::uint32_t bits = context_cell(ctx)->context_changed();
    if ((bits & Cell::context_inline_marks) != 0)
        return static_cast<std::uint32_t>(index) < static_cast<std::uint32_t>(inline_marks) && (bits & (1u << index)) != 0;
    if (bits == 0) return false;
    const SeriesBuffer* const buf = memory::buffer(bits);
    return index < buf->used_bytes() * 8 && (buf->head[index >> 3] & (1u << (index & 7))) != 0;
}

void clear_changed(NodeId ctx) { context_cell(ctx)->set_context_changed(0); }

void copy_changed(NodeId ctx, NodeId copy) {
    const std::uint32_t bits = context_cell(ctx)->context_changed();
    context_cell(copy)->set_context_changed(
        bits == 0 || (bits & Cell::context_inline_marks) != 0 ? bits : memory::clone_series(memory::buffer(bits)));
}

Cell* value_at(NodeId ctx, std::int32_t index) {
    const Cell& cc = *context_cell(ctx);
    KIV_ASSERT(index >= 0 && index < word_count(ctx), "value index outside the context");
    if (cc.context_values() == 0) return nullptr;
    if (cc.context_on_stack()) return stack_value(cc, index);
    return cells_of(cc.context_values()) + index;
}

std::int32_t find_symbol(NodeId ctx, SymbolId sym, bool alias) {
    std::int32_t unused = 0;
    return hashtable::context_word_index(context_cell(ctx)->context_words(), sym, alias, 0, unused);
}

std::int32_t find_or_add_symbol(NodeId ctx, SymbolId sym, bool alias, std::int32_t& position) {
    if (context_cell(ctx)->context_shared_words()) {
        if (const std::int32_t found = find_symbol(ctx, sym, alias); found >= 0) return found;
        own_words(ctx);
    }
    const std::int32_t index =
        hashtable::context_word_index(context_cell(ctx)->context_words(), sym, alias, ctx, position);
    if (index < 0) {
        const Cell& cc = *context_cell(ctx);
        if (!cc.context_on_stack()) buffer::append_cell(cc.context_values());
    }
    return index;
}

std::int32_t append_new_symbol(NodeId ctx, SymbolId sym) {
    own_words(ctx);
    const std::int32_t index = hashtable::append_new_word(context_cell(ctx)->context_words(), sym, ctx);
    const Cell& cc = *context_cell(ctx);
    if (!cc.context_on_stack()) buffer::append_cell(cc.context_values());
    return index;
}

void append_new_symbols(NodeId ctx, const SymbolId* syms, std::int32_t n) {
    if (n <= 0) return;
    own_words(ctx);
    hashtable::append_new_words(context_cell(ctx)->context_words(), syms, n, ctx);
    const Cell& cc = *context_cell(ctx);
    if (cc.context_on_stack()) return;
    auto* values = reinterpret_cast<Cell*>(buffer::grow_tail(cc.context_values(), n * static_cast<std::int32_t>(sizeof(Cell))));
    for (std::int32_t i = 0; i < n; ++i) values[i].set_bare_type(TypeId::unset);  // other words as they were
}

std::int32_t find_or_add_word(NodeId ctx, const Cell& word) {
    std::int32_t position = 0;
    const std::int32_t index = find_or_add_symbol(ctx, word.word_symbol(), true, position);
    return index >= 0 ? index : position;
}

void put_word_value(NodeId ctx, const Cell& word, const Cell& value) {
    const Cell v = value;
    const std::int32_t index = find_or_add_word(ctx, word);
    if (Cell* slot = value_at(ctx, index)) store_value(*slot, v);
}

Cell* find_or_add_global_word(SymbolId sym, bool alias, bool copy) {
    const NodeId words = context_cell(global_ctx)->context_words();
    std::int32_t unused = 0;
    const std::int32_t first = hashtable::context_word_index(words, sym, true, 0, unused);
    std::int32_t index = alias ? first : hashtable::context_word_index(words, sym, false, 0, unused);
    if (index >= 0) {
        Cell* entry = word_at(global_ctx, index);
        if (!(alias && copy && entry->word_symbol() != sym)) return entry;
        Cell variant = *entry;   // the first spelling's slot under the asked spelling
        variant.set_word_symbol(sym);
        return block::append_copy(block::root(), variant);
    }
    // The spelling is absent (no word of it, or none at all of its case
    // variants): entered with no further lookup.
    const std::int32_t position = append_new_symbol(global_ctx, sym);
    Cell* entry = word_at(global_ctx, position);
    // A case variant shares the first spelling's value slot.
    if (first >= 0) entry->set_word_index(first);
    return entry;
}

namespace {

// A global plan: the global context's words before the image, its buckets,
// the checksum of its words then (two words) and the count of words, then
// for each word its symbol index, bucket and hash.
constexpr std::size_t global_plan_head = 5;
constexpr std::size_t global_plan_row = 3;

// Word i of a plan (read where it lies: the image's bytes are not aligned).
std::uint32_t plan_word(std::span<const std::uint8_t> plan, std::size_t i) {
    std::uint32_t w;
    std::memcpy(&w, plan.data() + 4 * i, 4);
    return w;
}

// The symbols and positions of a word list, in order, as one number. Words
// never leave the global context, so with its size this fixes where its
// index holds each of them.
std::uint64_t words_checksum(std::span<const Cell> words) {
    std::uint64_t sum = 14695981039346656037ull;  // FNV-1a over the words
    for (const Cell& w : words)
        sum = (sum ^ (static_cast<std::uint64_t>(w.word_symbol()) << 32 | static_cast<std::uint32_t>(w.word_index()))) *
              1099511628211ull;
    return sum;
}

}  // namespace

std::vector<std::uint8_t> make_global_plan(std::span<const Cell> before, std::span<const NamedWord> met,
                                           std::int32_t room) {
    const NodeId list = hashtable::create_word_list(room);  // the tool's, never freed: start-up's sizes
    const std::int32_t buckets = hashtable::record(list)->buckets;
    const std::int32_t upper = hashtable::record(list)->upper;
    // The index as start-up's words fill it: each in the first empty bucket
    // of its probe (the index never loses a word while it boots).
    std::vector<hashtable::Bucket> index(static_cast<std::size_t>(buckets));
    const auto mask = static_cast<std::uint32_t>(buckets - 1);
    std::int32_t count = 0;
    auto place = [&](SymbolId canonical) {
        const std::uint32_t hash = hashtable::mix(canonical);
        std::uint32_t b = hash & mask;
        for (std::uint32_t step = 1; index[b].state != hashtable::state_empty; ++step) b = (b + step) & mask;
        index[b] = hashtable::Bucket{count++, hash, hashtable::state_used, 0, 0};
        return b;
    };
    std::unordered_set<SymbolId> named;
    for (const Cell& w : before) {
        named.insert(symbol::resolve_alias(w.word_symbol()));
        place(symbol::resolve_alias(w.word_symbol()));
    }
    if (count >= upper) return {};
    const std::uint64_t sum = words_checksum(before);
    std::vector<std::uint32_t> words{static_cast<std::uint32_t>(count), static_cast<std::uint32_t>(buckets),
                                     static_cast<std::uint32_t>(sum), static_cast<std::uint32_t>(sum >> 32), 0};
    for (const NamedWord& w : met) {
        if (!named.insert(w.canonical).second) continue;  // a word of it (or of a case variant) is there
        if (count >= upper) return {};                     // the index would grow
        words.push_back(w.index);
        words.push_back(place(w.canonical));
        words.push_back(hashtable::mix(w.canonical));
        ++words[4];
    }
    std::vector<std::uint8_t> plan(words.size() * 4);
    std::memcpy(plan.data(), words.data(), plan.size());
    return plan;
}

bool enter_planned_globals(std::span<const std::uint8_t> plan, std::span<const SymbolId> ids,
                           std::span<std::int32_t> slots) {
    if (plan.size() % 4 != 0 || plan.size() < global_plan_head * 4) return false;
    const std::uint32_t before = plan_word(plan, 0), buckets = plan_word(plan, 1);
    const std::size_t n = plan_word(plan, 4);
    if (plan.size() / 4 != global_plan_head + n * global_plan_row) return false;
    const NodeId list = context_cell(global_ctx)->context_words();
    const hashtable::HashTable* t = hashtable::record(list);
    // no deleted bucket: the words alone say where the index holds them
    if (!hashtable::indexed(list) || static_cast<std::uint32_t>(t->count) != before || t->occupied != t->count ||
        static_cast<std::uint32_t>(t->buckets) != buckets || t->occupied + static_cast<std::int64_t>(n) > t->upper)
        return false;
    const std::uint64_t sum = words_checksum({cells_of(t->values), before});
    if (static_cast<std::uint32_t>(sum) != plan_word(plan, 2) || static_cast<std::uint32_t>(sum >> 32) != plan_word(plan, 3))
        return false;
    auto* bucket = reinterpret_cast<hashtable::Bucket*>(memory::buffer(t->keys)->head);
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t row = global_plan_head + k * global_plan_row;
        const std::uint32_t index = plan_word(plan, row), b = plan_word(plan, row + 1);
        if (index >= ids.size() || ids[index] >= slots.size() || b >= buckets || bucket[b].state != hashtable::state_empty)
            return false;
    }
    const auto bytes = static_cast<std::int32_t>(n * sizeof(Cell));
    auto* entries = reinterpret_cast<Cell*>(buffer::grow_tail(t->values, bytes));
    auto* values = reinterpret_cast<Cell*>(buffer::grow_tail(context_cell(global_ctx)->context_values(), bytes));
    hashtable::HashTable* grown = hashtable::record(list);
    bucket = reinterpret_cast<hashtable::Bucket*>(memory::buffer(grown->keys)->head);
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t row = global_plan_head + k * global_plan_row;
        const SymbolId sym = ids[plan_word(plan, row)];
        const auto position = static_cast<std::int32_t>(before + k);
        entries[k].reset(TypeId::word);
        entries[k].set_word(global_ctx, sym, position);
        values[k].reset(TypeId::unset);
        bucket[plan_word(plan, row + 1)] = hashtable::Bucket{position, plan_word(plan, row + 2), hashtable::state_used, 0, 0};
        slots[sym] = position;
    }
    grown->count += static_cast<std::int32_t>(n);
    grown->occupied += static_cast<std::int32_t>(n);
    return true;
}

Cell* add_global_symbol(SymbolId sym) {
    Cell* entry = find_or_add_global_word(sym, false, false);
    if (!words::recording) return entry;
    const Cell w = *entry;
    return block::append_copy(block::root(), w);
}

Cell* get_word_cell_in(const Cell& word, NodeId ctx) {
    const std::int32_t index = word.word_index();
    if (index < 0) {
        if (word.word_symbol() == self_symbol() && word.word_context() != 0)
            return owner(word.word_context());
        runtime::raise_error(ErrorCategory::script, "no-value", &word);
    }
    Cell* slot = value_at(ctx, index);
    if (slot == nullptr) runtime::raise_error(ErrorCategory::script, "not-in-context", &word);
    return slot;
}

Cell* get_word_cell(const Cell& word) {
    if (word.word_context() == 0) runtime::raise_error(ErrorCategory::script, "no-value", &word);
    return get_word_cell_in(word, word.word_context());
}

Cell* set_word_value(Cell& word, const Cell& value, NodeId ctx, bool notify) {
    const Cell v = value;   // value may lie in a block that entering moves
    if (word.word_index() < 0) {
        std::int32_t index = find_symbol(ctx, word.word_symbol(), false);
        if (index < 0) index = find_or_add_word(ctx, word);
        word.set_word_index(index);
    }
    const std::int32_t index = word.word_index();
    Cell* slot = value_at(ctx, index);
    if (slot == nullptr) runtime::raise_error(ErrorCategory::script, "not-defined", &word);
    if (context_cell(ctx)->context_on_stack()) {
        store_value(*slot, v);
        return slot;
    }
    if (static_cast<Kind>(context_cell(ctx)->context_kind()) == Kind::object) {
        mark_changed(ctx, index);
        // on-change runs for an object with handlers only (field_changed)
        if (notify && owner(ctx)->is(TypeId::object) && owner(ctx)->object_handlers() != 0) {
            const Cell old_value = *slot;
            store_value(*slot, v);
            const Cell own = *owner(ctx);
            object::field_changed(own, word, old_value, v);
            return value_at(ctx, index);
        }
    }
    store_value(*slot, v);
    return slot;
}

Cell* set_word_general(Cell& word, const Cell& value) {
    if (word.word_context() == 0) runtime::raise_error(ErrorCategory::script, "not-defined", &word);
    return set_word_value(word, value, word.word_context(), true);
}

std::int32_t bind_word(NodeId ctx, Cell& word) {
    const std::int32_t index = find_symbol(ctx, word.word_symbol(), true);
    if (index >= 0) {
        word.set_word_context(ctx);
        word.set_word_index(index);
    }
    return index;
}

namespace {

// Calls bind(cell) for each word cell of blk from its head to its tail and of
// its nested blocks, parens, paths and hash!, in place. A block met again
// through a cycle is walked once. bind must not allocate.
template <class Bind>
void walk_words(const Cell& blk, const Bind& bind) {
    const NodeId node = blk.series_node();
    if (cycles::find(node)) return;   // met again through a cycle: bound already
    cycles::Guard guard(node);
    memory::touch(node);  // rebound words: code compiled from the block is stale
    const std::int32_t end =
        memory::buffer(node)->used_bytes() / static_cast<std::int32_t>(sizeof(Cell));
    Cell* const cells = block::get_cell(blk, 0);
    for (std::int32_t i = blk.series_head(); i < end; ++i) {
        Cell* c = cells + i;
        const TypeId t = c->type();
        if (t >= TypeId::word && t <= TypeId::refinement) {
            bind(*c);
        } else if (binds_recursively(t)) {
            const Cell inner = *c;
            walk_words(inner, bind);
        }
    }
}

}  // namespace

namespace {

// The finder a binding walk looks words up with. Most words of a tree are not
// the context's: a mask of its words' canonical ids, one bit each of 64,
// turns them away without a search. A context of more than mask_words words
// takes no mask (making it would cost more than it saves on a small tree).
class BindFinder {
public:
    explicit BindFinder(NodeId words) : finder_(words) {
        const std::int32_t n = hashtable::record(words)->count;
        if (n > mask_words) return;
        const Cell* const entries = cells_of(hashtable::values_of(words));
        mask_ = 0;
        for (std::int32_t i = 0; i < n; ++i) mask_ |= bit(finder_.canonical_of(entries[i].word_symbol()));
    }
    // hashtable::WordFinder::find.
    std::int32_t find(SymbolId sym) const {
        const SymbolId canonical = finder_.canonical_of(sym);
        if ((mask_ & bit(canonical)) == 0) return -1;
        return finder_.find_canonical(canonical);
    }

private:
    static constexpr std::int32_t mask_words = 16;
    static std::uint64_t bit(SymbolId canonical) { return std::uint64_t{1} << (canonical & 63u); }

    hashtable::WordFinder finder_;  // made first: it may allocate
    std::uint64_t mask_ = ~std::uint64_t{0};
};

// bind_block's step for the word cell c; self_sym is 0 when self is not bound.
inline void bind_cell(Cell& c, NodeId ctx, const BindFinder& finder, SymbolId self_sym) {
    if (self_sym != 0 && c.type() == TypeId::word && c.word_symbol() == self_sym) {
        c.set_word_context(ctx);
        c.set_word_index(-1);
    } else if (const std::int32_t index = finder.find(c.word_symbol()); index >= 0) {
        c.set_word_context(ctx);
        c.set_word_index(index);
    }
}

}  // namespace

void bind_block(const Cell& blk, NodeId ctx, bool self) {
    const SymbolId self_sym = self ? self_symbol() : 0;
    // Binding allocates nothing: the word index and the block stay where they are.
    const BindFinder finder(context_cell(ctx)->context_words());
    walk_words(blk, [&](Cell& c) { bind_cell(c, ctx, finder, self_sym); });
}

bool collect_and_bind(NodeId ctx, const Cell& blk) {
    const NodeId node = blk.series_node();
    const std::int32_t end = memory::buffer(node)->used_bytes() / static_cast<std::int32_t>(sizeof(Cell));
    if (!cycles::find(node)) {
        // A flat block whose set-words ctx holds already (a spec made again
        // from one prototype) is bound in one pass with one finder. A nested
        // block or a new set-word ends the pass: the words bound so far are
        // bound again, the same way, below.
        memory::touch(node);  // as walk_words: code compiled from the block is stale
        const BindFinder finder(context_cell(ctx)->context_words());
        const SymbolId self_sym = self_symbol();
        Cell* const cells = block::get_cell(blk, 0);
        std::int32_t i = blk.series_head();
        for (; i < end; ++i) {
            Cell& c = cells[i];
            const TypeId t = c.type();
            if (t == TypeId::set_word) {
                const std::int32_t index = finder.find(c.word_symbol());
                if (index < 0) break;
                c.set_word_context(ctx);
                c.set_word_index(index);
            } else if (t >= TypeId::word && t <= TypeId::refinement) {
                bind_cell(c, ctx, finder, self_sym);
            } else if (binds_recursively(t)) {
                break;
            }
        }
        if (i >= end) return false;
    }
    const bool grew = collect_set_words(ctx, blk);
    bind_block(blk, ctx, true);
    return grew;
}

namespace {

// The series a renaming last left bound to a context (note_renamed), with
// the stamp of their cells then: while a series keeps that stamp, its cells
// are as that renaming left them, its words of that context in the slots it
// checked and none of its other words one of that context's, so the next
// renaming need look at nothing but which words name that context.
struct RenamedSeries {
    NodeId node = 0;
    NodeId ctx = 0;
    std::uint64_t stamp = 0;
};
constexpr std::uint32_t renamed_bits = 8;
std::array<RenamedSeries, std::size_t{1} << renamed_bits> renamed_series{};

RenamedSeries& renamed_slot(NodeId node) {
    return renamed_series[(node * 2654435761u) >> (32 - renamed_bits)];
}

// rebind_renamed's walk of the tree from blk, its nodes going to nodes.
class RenameWalk {
public:
    RenameWalk(NodeId ctx, std::span<NodeId> nodes)
        : ctx_(ctx), words_(context_cell(ctx)->context_words()), nodes_(nodes) {}

    bool walk(const Cell& blk, std::int32_t depth, bool top) {
        const NodeId node = blk.series_node();
        if (blk.series_head() != 0 || depth > max_depth) return false;
        for (std::int32_t i = 0; i < count_; ++i)
            if (nodes_[static_cast<std::size_t>(i)] == node) return true;  // met before: bound already
        if (count_ == static_cast<std::int32_t>(nodes_.size())) return false;
        nodes_[static_cast<std::size_t>(count_++)] = node;
        // Nothing below allocates: the cells stay where they are.
        Cell* const cells = cells_of(node);
        const std::int32_t end = memory::buffer(node)->used_bytes() / static_cast<std::int32_t>(sizeof(Cell));
        if (const RenamedSeries& known = renamed_slot(node);
            known.node == node && known.stamp != 0 && known.stamp == interpreter::current_stamp(node) &&
            (from_ == 0 ? shares_words(known.ctx) : known.ctx == from_)) {
            from_ = known.ctx;
            for (std::int32_t i = 0; i < end; ++i) {
                Cell& c = cells[i];
                const TypeId t = c.type();
                if (t >= TypeId::word && t <= TypeId::refinement) {
                    if (c.word_context() == from_) c.set_word_context(ctx_);
                } else if (binds_recursively(t)) {
                    const Cell inner = c;
                    if (!walk(inner, depth + 1, false)) return false;
                }
            }
            return true;
        }
        if (!finder_) {  // the words are looked up: made the first time, once
            finder_.emplace(words_);
            entries_ = cells_of(hashtable::values_of(words_));
            self_ = self_symbol();
        }
        for (std::int32_t i = 0; i < end; ++i) {
            Cell& c = cells[i];
            const TypeId t = c.type();
            if (t >= TypeId::word && t <= TypeId::refinement) {
                if (!word(c, top && t == TypeId::set_word)) return false;
            } else if (binds_recursively(t)) {
                const Cell inner = c;
                if (!walk(inner, depth + 1, false)) return false;
            }
        }
        return true;
    }
    NodeId from() const { return from_; }
    std::int32_t count() const { return count_; }

private:
    static constexpr std::int32_t max_depth = 8;

    // Binds c to ctx as bind_cell would; false when its binding so far is
    // not the same slot of from (a new set-word: ctx would grow).
    __attribute__((always_inline)) bool word(Cell& c, bool collected) {
        const NodeId was = c.word_context();
        if (was == 0 || (was != from_ && !shares_words(was))) {
            // Not ctx's, as no word of from is: it stays as it is.
            return !collected && (c.type() != TypeId::word || c.word_symbol() != self_) &&
                   finder_->find(c.word_symbol()) < 0;
        }
        // A word of a context with ctx's word list: `self`, or a slot of it,
        // the same slot of ctx's when it names the word.
        const std::int32_t index = c.word_index();
        if (c.type() == TypeId::word && c.word_symbol() == self_) {
            if (index != -1) return false;
        } else if (index < 0 || index >= hashtable::record(words_)->count ||
                   finder_->canonical_of(entries_[index].word_symbol()) != finder_->canonical_of(c.word_symbol())) {
            return false;
        }
        if (from_ == 0) from_ = was;
        if (was != from_) return false;
        c.set_word_context(ctx_);
        return true;
    }
    // Whether other is an object context with ctx's word list.
    bool shares_words(NodeId other) const {
        const Cell& cc = *context_cell(other);
        return cc.is(TypeId::context) && cc.context_words() == words_ &&
               static_cast<Kind>(cc.context_kind()) == Kind::object && !cc.context_on_stack();
    }

    NodeId ctx_;
    NodeId words_;
    // For the series whose words are looked up: the word list's finder, made
    // before entries_ is read (it may allocate), its words in order, `self`.
    std::optional<hashtable::WordFinder> finder_;
    const Cell* entries_ = nullptr;
    SymbolId self_ = 0;
    std::span<NodeId> nodes_;
    std::int32_t count_ = 0;
    NodeId from_ = 0;
};

}  // namespace

void note_renamed(const NodeId* nodes, std::int32_t count, NodeId ctx) {
    for (std::int32_t i = 0; i < count; ++i) renamed_slot(nodes[i]) = {nodes[i], ctx, interpreter::current_stamp(nodes[i])};
}

Rebound rebind_renamed(NodeId ctx, const Cell& blk, std::span<NodeId> nodes) {
    RenameWalk walk(ctx, nodes);
    if (!walk.walk(blk, 0, true)) return {};
    return {true, walk.from(), walk.count()};
}

namespace {

// copy_bound's step within outer for the word cell c (see copy_bound).
inline void bind_within(Cell& c, NodeId inner, NodeId outer, const hashtable::WordFinder& in_inner,
                        const hashtable::WordFinder& in_outer, SymbolId self_sym) {
    const SymbolId canonical = in_inner.canonical_of(c.word_symbol());
    if (const std::int32_t index = in_inner.find_canonical(canonical); index >= 0) {
        c.set_word_context(inner);
        c.set_word_index(index);
    } else if (c.type() == TypeId::word && c.word_symbol() == self_sym) {
        c.set_word_context(outer);
        c.set_word_index(-1);
    } else if (const std::int32_t at = in_outer.find_canonical(canonical); at >= 0) {
        c.set_word_context(outer);
        c.set_word_index(at);
    }
}

// copy_bound's walk: each series copied as block::clone copies it, its word
// cells bound by bind (which allocates nothing) as they are met, its nested
// series copied in turn and noted in the tree, preorder. The cycle guard over
// the source stops a block that holds itself as clone stops it. A hash! is
// not copied: binding walks it in place, which copy_bound leaves to a second
// walk so that the walks are bind_block's own.
template <class Bind>
class BoundCopy {
public:
    BoundCopy(const Bind& bind, CopiedTree& tree) : bind_(bind), tree_(tree) {}

    void copy(Cell& out, const Cell& src, std::int32_t depth) {
        const Cell source = src;
        const std::int32_t head = block::clamped_head(source);
        const std::int32_t count = block::length_of(source) - head;
        Cell made{};
        block::make_at(made, count);
        std::memcpy(block::first_cell(made), block::first_cell(source) + head,
                    static_cast<std::size_t>(count) * sizeof(Cell));
        block::set_tail(made, count);
        made.set_header_from(source);  // keeps the type and the new-line marker
        note(made, depth);
        std::optional<cycles::Guard> guard;  // taken at the first nested series
        for (std::int32_t i = 0; i < count; ++i) {
            Cell& c = block::first_cell(made)[i];  // read again: a nested copy allocates
            const TypeId t = c.type();
            if (t >= TypeId::word && t <= TypeId::refinement) {
                bind_(c);
            } else if (t == TypeId::block || t == TypeId::paren || t == TypeId::path ||
                       t == TypeId::lit_path || t == TypeId::set_path || t == TypeId::get_path) {
                const Cell nested = c;
                if (!guard) guard.emplace(source.series_node());
                Cell copied{};
                copy(copied, nested, depth + 1);
                block::first_cell(made)[i] = copied;
            } else if (t == TypeId::hash) {
                tree_.whole = false;
                hash_ = true;
            }
        }
        out = made;
    }
    bool met_hash() const { return hash_; }

private:
    void note(const Cell& made, std::int32_t depth) {
        if (tree_.count == CopiedTree::max_blocks || depth > CopiedTree::max_depth) {
            tree_.whole = false;
            return;
        }
        tree_.nodes[tree_.count] = made.series_node();
        tree_.runs[tree_.count++] = made.is(TypeId::block) || made.is(TypeId::paren);
    }

    const Bind& bind_;
    CopiedTree& tree_;
    bool hash_ = false;
};

template <class Bind>
void copy_bound_with(Cell& out, const Cell& blk, CopiedTree& tree, const Bind& bind) {
    BoundCopy<Bind> walk(bind, tree);
    walk.copy(out, blk, 0);
    if (walk.met_hash()) walk_words(out, bind);  // binds the hash! cells' words in place, the rest again
}

}  // namespace

void copy_bound(Cell& out, const Cell& blk, NodeId ctx, NodeId outer, CopiedTree& tree) {
    // The finders first: making one may allocate, binding may not.
    if (outer == 0) {
        const BindFinder finder(context_cell(ctx)->context_words());
        copy_bound_with(out, blk, tree, [&](Cell& c) { bind_cell(c, ctx, finder, 0); });
        return;
    }
    const SymbolId self_sym = self_symbol();
    const hashtable::WordFinder in_inner(context_cell(ctx)->context_words());
    const hashtable::WordFinder in_outer(context_cell(outer)->context_words());
    copy_bound_with(out, blk, tree, [&](Cell& c) { bind_within(c, ctx, outer, in_inner, in_outer, self_sym); });
}

bool collect_set_words(NodeId ctx, const Cell& blk) {
    const std::int32_t end =
        memory::buffer(blk.series_node())->used_bytes() / static_cast<std::int32_t>(sizeof(Cell));
    bool grew = false;
    std::int32_t i = blk.series_head();
    {
        // Words already present are looked up without entering anything; the
        // first absent one ends this pass, as entering it changes the index.
        const hashtable::WordFinder finder(context_cell(ctx)->context_words());
        const Cell* const cells = block::get_cell(blk, 0);
        for (; i < end; ++i)
            if (cells[i].is(TypeId::set_word) && finder.find(cells[i].word_symbol()) < 0) break;
    }
    for (; i < end; ++i) {
        const Cell c = *block::get_cell(blk, i);
        if (!c.is(TypeId::set_word)) continue;
        std::int32_t position = 0;
        if (find_or_add_symbol(ctx, c.word_symbol(), true, position) < 0) grew = true;
    }
    return grew;
}

void renew(Cell& value, Kind kind) {
    const NodeId old_ctx = value.own_context();
    const Cell old_cell = *context_cell(old_ctx);
    const std::int32_t n = word_count(old_ctx);
    const NodeId ctx = make(n, old_cell.context_on_stack(), old_cell.context_has_self(), kind);
    for (std::int32_t i = 0; i < n; ++i) {
        const SymbolId sym = word_at(old_ctx, i)->word_symbol();
        std::int32_t position = 0;
        find_or_add_symbol(ctx, sym, false, position);
    }
    value.set_own_context(ctx);
    *owner(ctx) = value;   // the owner is the function or object itself
}

void set_argument_stack(Cell* first) { stack_values_origin = first; }

std::int32_t set_stack_values(NodeId ctx, std::int32_t stack_index) {
    Cell& cc = *context_cell(ctx);
    KIV_ASSERT(cc.context_on_stack(), "set_stack_values on a heap context");
    const std::int32_t previous = cc.context_stack_index();
    cc.set_context_stack_index(stack_index);
    return previous;
}

}  // namespace kiv::context
