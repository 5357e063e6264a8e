// The collector: marks from the root steps, the native stack, the scoped C++
// roots and the mark callbacks through one mark-by-type table, then sweeps the
// external handles and the owner table, compacts the arenas and frees large
// blocks and nodes. Marking uses a work list, so deep nesting costs no stack.
#include "runtime/core/collector.h"

#include "runtime/core/assert.h"
#include "runtime/core/compaction.h"
#include "runtime/core/externals.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <vector>

namespace kiv::collector {
namespace {

struct RootEntry {
    MarkFn fn = nullptr;
    NodeId node = 0;
};
std::array<RootEntry, root_step_count> roots;
std::vector<MarkFn> callbacks;
// The work list: marked series of cells whose cells are still to mark, a
// stack from work_base up to work_top, with room up to work_end. Plain
// pointers, not a vector: every series of cells marked is pushed once and
// popped once, and the push tests one pointer.
std::vector<NodeId> work_store;
NodeId* work_base = nullptr;
NodeId* work_top = nullptr;
NodeId* work_end = nullptr;
Root* scoped_top = nullptr;

// The smallest buffer an allocation takes (a header and 16 bytes of data): the
// node reserve is the budget in buffers of this size.
constexpr std::size_t min_buffer_bytes = memory::header_bytes + 16;

// What a payload word holds, for the mark-by-type table: the words of the mark
// column of runtime/types.table (cmake/type_table.cmake checks them).
enum class Ref : std::uint8_t {
    none,
    node,          // a series buffer
    cells,         // a series of cells, marked with its cells
    context,       // a context series (collector::mark_context)
    table,         // a hash table (hashtable mark hook)
    handle,        // an external handle index, -1 for none
    word_context,  // a word's context (the context, as for context)
    op_context,    // an op!'s context when made from function! or routine!
    values,        // a context's values block, unless they live on the argument stack
    image,         // an image buffer, then the image's own mark step
    event,         // an event's block when the event says it has one
};
struct MarkRule {
    Ref word1 = Ref::none, word2 = Ref::none, word3 = Ref::none;
};

// The one table of payload words that hold references, by type id
// (generated from the mark column of runtime/types.table).
#include "generated/type_marks.h"

// The shapes of mark rule that most cells have, each marked at one switch:
// a word (its context), a block or path (its cells), a text (its node,
// twice), a function (its context, spec and extra cells) and an object (its
// context and class). Every other rule goes through its three payload words.
enum class Shape : std::uint8_t {
    none,      // refers to nothing the collector keeps
    word,      // {word_context, none, none}
    cells,     // {none, cells, none}
    nodes,     // {none, node, node}
    node,      // {none, node, none}
    function,  // {context, cells, cells}
    object,    // {context, none, node}
    context,   // {table, values, node}
    general,
};

constexpr bool same_rule(const MarkRule& r, Ref a, Ref b, Ref c) {
    return r.word1 == a && r.word2 == b && r.word3 == c;
}

// Each type's shape, read with the type at the top of every cell's marking;
// a type id out of the table marks nothing.
constexpr auto shapes = [] {
    std::array<Shape, 256> out{};
    for (std::size_t t = 0; t < type_count; ++t) {
        const MarkRule& r = mark_rules[t];
        if (same_rule(r, Ref::none, Ref::none, Ref::none)) out[t] = Shape::none;
        else if (same_rule(r, Ref::word_context, Ref::none, Ref::none)) out[t] = Shape::word;
        else if (same_rule(r, Ref::none, Ref::cells, Ref::none)) out[t] = Shape::cells;
        else if (same_rule(r, Ref::none, Ref::node, Ref::node)) out[t] = Shape::nodes;
        else if (same_rule(r, Ref::none, Ref::node, Ref::none)) out[t] = Shape::node;
        else if (same_rule(r, Ref::context, Ref::cells, Ref::cells)) out[t] = Shape::function;
        else if (same_rule(r, Ref::context, Ref::none, Ref::node)) out[t] = Shape::object;
        else if (same_rule(r, Ref::table, Ref::values, Ref::node)) out[t] = Shape::context;
        else out[t] = Shape::general;
    }
    return out;
}();

// Whether every node marked is checked to be in use. A value that still holds
// a node given back is a fault of the runtime: its mark would land in a free
// slot's link or in whatever buffer took the node since. The check costs about
// as much as the mark itself, so a collection makes it only in debug builds and
// under torture, which runs every collection of the test suite through it and
// checks the heap after (collect chooses the kernels below by it).
#if !defined(__OPTIMIZE__) || defined(KIV_GC_TORTURE)
constexpr bool debug_build = true;
#else
constexpr bool debug_build = false;
#endif
bool checking = debug_build;

[[noreturn, gnu::noinline, gnu::cold]] void unused_node_marked() {
    assert_failed(__FILE__, __LINE__, "a marked node is in use");
}

// The marking kernels, inline: the public mark_node, mark_series_cells and
// mark_cell are these, and a collection runs them once per live value (most
// nodes it meets, the contexts of bound words above all, are marked already).
// Each comes checked (every node tested by memory::node_in_use) and unchecked.
// set_mark sets the mark of the node's buffer; it returns the buffer when
// the mark was clear, else null.
template <bool checked>
[[gnu::always_inline]] inline SeriesBuffer* set_mark(NodeId node) {
    if constexpr (checked)
        if (!memory::node_in_use(node)) unused_node_marked();
    SeriesBuffer* buf = memory::buffer(node);
    if ((buf->flags & memory::flag_marked) != 0) return nullptr;
    buf->flags |= memory::flag_marked;
    return buf;
}

[[gnu::noinline]] void grow_work(NodeId node) {
    const auto used = static_cast<std::size_t>(work_top - work_base);
    work_store.resize(std::max<std::size_t>(1024, work_store.size() * 2));
    work_base = work_store.data();
    work_top = work_base + used;
    work_end = work_base + work_store.size();
    *work_top++ = node;
}
[[gnu::always_inline]] inline void push_work(NodeId node) {
    if (work_top != work_end) *work_top++ = node;
    else grow_work(node);
}

// set_mark, then the buffer onto the work list when it holds cells to mark.
template <bool checked>
[[gnu::always_inline]] inline void mark_cells_later(NodeId node) {
    const SeriesBuffer* buf = set_mark<checked>(node);
    if (buf != nullptr && buf->unit() == sizeof(Cell) && buf->tail != buf->head) push_work(node);
}

template <bool checked>
void mark_special(const Cell& cell, Ref ref, std::uint32_t w);

// The work list and the node table as a drain holds them: in registers. The
// build allows any store to alias, so through the globals every mark's store
// to a buffer's flags would have them read again. The globals are written
// back before a call out of line that may push (store) and read again after
// it (reload).
struct LocalWork {
    NodeId* top = work_top;
    NodeId* end = work_end;
    NodeId* base = work_base;
    SeriesBuffer** table = memory::node_table;

    [[gnu::always_inline]] void push(NodeId node) {
        if (top != end) {
            *top++ = node;
            return;
        }
        work_top = top;
        grow_work(node);
        reload();
    }
    [[gnu::always_inline]] void store() const { work_top = top; }
    [[gnu::always_inline]] void reload() {
        top = work_top;
        end = work_end;
        base = work_base;
    }
};

// Marks made at once, as they are met (the public marking functions).
struct Direct : LocalWork {
    template <bool checked>
    [[gnu::always_inline]] void node(NodeId node) {
        if constexpr (checked)
            if (!memory::node_in_use(node)) unused_node_marked();
        SeriesBuffer* buf = table[node];
        if ((buf->flags & memory::flag_marked) == 0) buf->flags |= memory::flag_marked;
    }
    template <bool checked>
    [[gnu::always_inline]] void cells(NodeId node) {
        if constexpr (checked)
            if (!memory::node_in_use(node)) unused_node_marked();
        SeriesBuffer* buf = table[node];
        const std::uint32_t flags = buf->flags;
        if ((flags & memory::flag_marked) != 0) return;
        buf->flags = flags | memory::flag_marked;
        if ((flags & memory::unit_mask) == sizeof(Cell) && buf->tail != buf->head) push(node);
    }
};

// Marks made a few marks after they are met (the drain of the work list).
// Most marks a collection makes miss the cache twice: once for the node's
// slot in the node table and once for its buffer's header. The queue
// prefetches the slot of a node as it comes in, the header of the node
// that came in half a queue before, and makes the mark of the node that
// came in a queue before, which by then is mostly in cache. Marking needs
// no order: a buffer marked later is marked all the same, its cells pushed
// on the work list as mark_cells_later would push them.
class MarkQueue : public LocalWork {
public:
    // Queues node's mark; with cells, its cells are to be marked too.
    template <bool checked>
    [[gnu::always_inline]] void node(NodeId node) { add<checked>(node, false); }
    template <bool checked>
    [[gnu::always_inline]] void cells(NodeId node) { add<checked>(node, true); }
    template <bool checked>
    [[gnu::always_inline]] void add(NodeId node, bool cells) {
        if constexpr (checked)
            if (!memory::node_in_use(node)) unused_node_marked();
        // Most nodes a large heap's cells name are queued already: the
        // contexts of bound words, a shared spec, and what an owner cell
        // names again. A node queued lately costs one compare.
        std::uint32_t& recent = recent_[node & (recent_size - 1)];
        if (recent == node) return;
        recent = node;
        const std::uint32_t at = count_ & (size - 1);
        if (count_ >= size) make(entries_[at]);
        entries_[at] = node | (cells ? cells_bit : 0);
        __builtin_prefetch(&table[node]);
        if (count_ >= size / 2)
            __builtin_prefetch(table[entries_[(count_ - size / 2) & (size - 1)] & ~cells_bit], 1);
        ++count_;
    }
    // Makes the marks still queued, oldest first; true when there were any.
    bool flush() {
        if (count_ == 0) return false;
        for (std::uint32_t i = count_ > size ? count_ - size : 0; i < count_; ++i) make(entries_[i & (size - 1)]);
        count_ = 0;
        return true;
    }

private:
    static constexpr std::uint32_t size = 16;  // a power of two
    static constexpr std::uint32_t cells_bit = 0x80000000u;  // no node id reaches it (memory::table_slots)
    [[gnu::always_inline]] void make(std::uint32_t entry) {
        const NodeId node = entry & ~cells_bit;
        SeriesBuffer* buf = table[node];
        const std::uint32_t flags = buf->flags;
        if ((flags & memory::flag_marked) != 0) return;
        buf->flags = flags | memory::flag_marked;
        if ((entry & cells_bit) != 0 && (flags & memory::unit_mask) == sizeof(Cell) && buf->tail != buf->head)
            push(node);
    }
    static constexpr std::uint32_t recent_size = 1024;  // a power of two
    std::uint32_t count_ = 0;
    std::uint32_t entries_[size];
    std::uint32_t recent_[recent_size] = {};  // node 0 is never queued
};
static_assert(memory::table_slots <= 0x80000000u, "the queue's cells bit is free in every node id");

template <bool checked, typename Marks>
[[gnu::always_inline]] inline void mark_word(const Cell& cell, Ref ref, std::uint32_t w, Marks& marks) {
    switch (ref) {
    case Ref::none: return;
    case Ref::node:
        if (w != 0) marks.template node<checked>(w);  // node 0 is never a series
        return;
    case Ref::cells:
    case Ref::context:       // a context: its context! cell, then its owner cell
    case Ref::word_context:  // a bound word's context, marked as a context
        if (w != 0) marks.template cells<checked>(w);
        return;
    default:
        marks.store();
        mark_special<checked>(cell, ref, w);
        marks.reload();
        return;
    }
}

// A hash table (not 0): the hook marks it with its side arrays, unless its
// mark is set already, which is where most collections find a context's
// word list (shared by every copy of an object or function).
template <bool checked>
[[gnu::always_inline]] inline void mark_table(NodeId table) {
    if constexpr (checked)
        if (!memory::node_in_use(table)) unused_node_marked();
    if ((memory::buffer(table)->flags & memory::flag_marked) != 0) return;
    if (mark_hashtable_hook != nullptr) mark_hashtable_hook(table);
    else set_mark<checked>(table);
}

// The payload words that need more than their node marked.
template <bool checked>
__attribute__((noinline)) void mark_special(const Cell& cell, Ref ref, std::uint32_t w) {
    if (ref == Ref::handle) {
        if (static_cast<std::int32_t>(w) >= 0) externals::mark_handle(static_cast<std::int32_t>(w));
        return;
    }
    if (w == 0) return;
    switch (ref) {
    case Ref::table: mark_table<checked>(w); return;
    case Ref::op_context: {
        std::uint32_t source = static_cast<std::uint32_t>(cell.op_source());
        if (source == static_cast<std::uint32_t>(TypeId::function) ||
            source == static_cast<std::uint32_t>(TypeId::routine))
            mark_cells_later<checked>(w);
        return;
    }
    case Ref::values:
        if (!cell.context_on_stack()) mark_cells_later<checked>(w);
        return;
    case Ref::image:
        set_mark<checked>(w);
        if (mark_image_hook != nullptr) mark_image_hook(cell);
        return;
    case Ref::event:
        if (cell.event_has_block()) mark_cells_later<checked>(w);
        return;
    default: return;
    }
}

// Marks what a cell of the given shape refers to. seen is a context this
// drain has marked (or found marked) already, 0 for none: the words of a
// block are mostly bound to a few contexts, met again and again, and a word
// bound to seen costs one compare, not a look at its node.
template <Shape shape, bool checked, typename Marks>
[[gnu::always_inline]] inline void mark_shaped(const Cell& cell, NodeId& seen, Marks& marks) {
    if constexpr (shape == Shape::word) {
        const NodeId w = cell.payload_word(1);
        if (w == seen) return;  // a word bound to no context (0) as well
        mark_word<checked>(cell, Ref::word_context, w, marks);
        seen = w;
    } else if constexpr (shape == Shape::cells) {
        mark_word<checked>(cell, Ref::cells, cell.payload_word(2), marks);
    } else if constexpr (shape == Shape::nodes) {
        mark_word<checked>(cell, Ref::node, cell.payload_word(2), marks);
        mark_word<checked>(cell, Ref::node, cell.payload_word(3), marks);
    } else if constexpr (shape == Shape::node) {
        mark_word<checked>(cell, Ref::node, cell.payload_word(2), marks);
    } else if constexpr (shape == Shape::function) {
        mark_word<checked>(cell, Ref::context, cell.payload_word(1), marks);
        mark_word<checked>(cell, Ref::cells, cell.payload_word(2), marks);
        mark_word<checked>(cell, Ref::cells, cell.payload_word(3), marks);
    } else if constexpr (shape == Shape::object) {
        mark_word<checked>(cell, Ref::context, cell.payload_word(1), marks);
        mark_word<checked>(cell, Ref::node, cell.payload_word(3), marks);
    } else if constexpr (shape == Shape::context) {
        // (the hook, out of line, marks a table the first time it is met)
        if (const NodeId words = cell.payload_word(1);
            words != 0 && (checked || (marks.table[words]->flags & memory::flag_marked) == 0)) {
            marks.store();
            mark_table<checked>(words);
            marks.reload();
        }
        if (!cell.context_on_stack()) mark_word<checked>(cell, Ref::cells, cell.payload_word(2), marks);
        mark_word<checked>(cell, Ref::node, cell.context_changed_node(), marks);
    } else if constexpr (shape == Shape::general) {
        const MarkRule& rule = mark_rules[static_cast<std::uint8_t>(cell.type())];
        mark_word<checked>(cell, rule.word1, cell.payload_word(1), marks);
        mark_word<checked>(cell, rule.word2, cell.payload_word(2), marks);
        mark_word<checked>(cell, rule.word3, cell.payload_word(3), marks);
    }
}

// Marks what cell refers to, by its type's shape (the public marking functions).
template <bool checked, typename Marks>
[[gnu::always_inline]] inline void mark_one(const Cell& cell, NodeId& seen, Marks& marks) {
    switch (shapes[static_cast<std::uint8_t>(cell.type())]) {
    case Shape::none: return;
    case Shape::word: mark_shaped<Shape::word, checked>(cell, seen, marks); return;
    case Shape::cells: mark_shaped<Shape::cells, checked>(cell, seen, marks); return;
    case Shape::nodes: mark_shaped<Shape::nodes, checked>(cell, seen, marks); return;
    case Shape::node: mark_shaped<Shape::node, checked>(cell, seen, marks); return;
    case Shape::function: mark_shaped<Shape::function, checked>(cell, seen, marks); return;
    case Shape::object: mark_shaped<Shape::object, checked>(cell, seen, marks); return;
    case Shape::context: mark_shaped<Shape::context, checked>(cell, seen, marks); return;
    case Shape::general: mark_shaped<Shape::general, checked>(cell, seen, marks); return;
    }
    __builtin_unreachable();  // every shape is a case: no range check before the jump
}

// The queue pays for its work only when most marks miss the cache, and it
// costs a few instructions a mark: a heap whose last collection kept less
// than 64 MB is marked at once. (A smaller heap gains some time too, CD's
// 8 MB collected 10 to 18% faster, but json_codec's 24 to 46 MB ran 0.8%
// more instructions.)
constexpr std::size_t queue_after = std::size_t{64} << 20;

// Marks the cells of every buffer on the work list, through marks. Most of
// a collection's instructions are spent here, a few for each live cell: the
// cells are dispatched by type straight to their shape's code, one indirect
// jump through a table of 256 labels (a switch on the shape would load the
// shape, then test its range, then read a jump table).
template <bool checked, class Marks>
__attribute__((noinline)) void drain_with() {
    // ORDER Shape: one label a shape.
    static void* const by_shape[] = {&&none,     &&word,   &&cells,   &&nodes,  &&node,
                                     &&function, &&object, &&context, &&general};
    static_assert(std::size(by_shape) == static_cast<std::size_t>(Shape::general) + 1, "a label a shape");
    static void* by_type[256];  // filled at the first drain (no type maps to null)
    if (by_type[0] == nullptr) [[unlikely]]
        for (std::size_t t = 0; t < 256; ++t) by_type[t] = by_shape[static_cast<std::size_t>(shapes[t])];
    Marks marks;
    NodeId seen = 0;
    const Cell* c;
    const Cell* end;
    for (;;) {
        while (marks.top != marks.base) {
            {
                const SeriesBuffer* buf = marks.table[*--marks.top];
                c = reinterpret_cast<const Cell*>(buf->head);
                end = reinterpret_cast<const Cell*>(buf->tail);
            }
            if (c != end) goto *by_type[static_cast<std::uint8_t>(c->type())];
            continue;
        word:
            mark_shaped<Shape::word, checked>(*c, seen, marks);
            goto none;
        cells:
            mark_shaped<Shape::cells, checked>(*c, seen, marks);
            goto none;
        nodes:
            mark_shaped<Shape::nodes, checked>(*c, seen, marks);
            goto none;
        node:
            mark_shaped<Shape::node, checked>(*c, seen, marks);
            goto none;
        function:
            mark_shaped<Shape::function, checked>(*c, seen, marks);
            goto none;
        object:
            mark_shaped<Shape::object, checked>(*c, seen, marks);
            goto none;
        context:
            mark_shaped<Shape::context, checked>(*c, seen, marks);
            goto none;
        general:
            mark_shaped<Shape::general, checked>(*c, seen, marks);
        none:
            if (++c != end) goto *by_type[static_cast<std::uint8_t>(c->type())];
        }
        if constexpr (std::is_same_v<Marks, Direct>) break;
        else if (!marks.flush()) break;  // the marks still queued may push more work
    }
    marks.store();
}

template <bool checked>
void drain_work() {
    if (state.live < queue_after) drain_with<checked, Direct>();
    else drain_with<checked, MarkQueue>();
}
void drain() { checking ? drain_work<true>() : drain_work<false>(); }

void run_root(const RootEntry& root) {
    if (root.fn != nullptr) root.fn();
    if (root.node != 0) mark_series_cells(root.node);
    drain();
}

void clear_fixed_marks() {
    memory::release_abandoned_fixed();
    for (SeriesBuffer* f : memory::fixed_buffers()) f->flags &= ~(memory::flag_marked | memory::flag_pinned);
}

// Clears the collecting flag however the collection ends.
struct CollectingScope {
    CollectingScope() {
        state.collecting = true;
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
    ~CollectingScope() {
        state.collecting = false;
        std::atomic_thread_fence(std::memory_order_seq_cst);
    }
};

// One line of the collection log (KIV_GC_LOG=1), sizes in KB.
void log_collection(std::size_t allocated, const compaction::MarkedBytes& stack, std::size_t live,
                    std::chrono::steady_clock::time_point start) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    std::fprintf(stderr,
                 "gc %llu: allocated %zu KB, kept by the stack alone %zu KB (%zu pins, %zu KB), live %zu KB, budget %zu KB, "
                 "mapped %zu KB, %lld us\n",
                 static_cast<unsigned long long>(state.cycles), allocated >> 10, stack.marked >> 10, stack.pinned,
                 stack.pinned_bytes >> 10, live >> 10, state.budget >> 10, compaction::mapped_bytes() >> 10,
                 static_cast<long long>(us.count()));
}

}  // namespace

void init() {
    const char* torture = std::getenv("KIV_GC_TORTURE");
    state.torture = torture != nullptr && std::strcmp(torture, "1") == 0;
    const char* log = std::getenv("KIV_GC_LOG");
    state.log = log != nullptr && std::strcmp(log, "1") == 0;
    compaction::init();
}

namespace {

__attribute__((noinline)) void collect_now() {
    {
        CollectingScope scope;
        const std::size_t allocated = state.log ? allocated_bytes() : 0;
        const auto start = state.log ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
        checking = debug_build || state.torture;
        memory::settle_fast_path();  // off until the heap is in order again
        state.wanted = false;
        // Mark. The native stack goes first: the words it holds must be read
        // before this function's own frame fills with buffer addresses of its
        // own, and a buffer it pins must have its cells marked like any root.
        // Then the precise roots in their fixed order, the scoped C++ roots and
        // the callbacks; each step drains the work list, so marking a deep
        // structure costs list entries, not native stack.
        // Logged, the stack's pins wait until the precise roots are marked,
        // so that the log tells what the stack alone kept.
        if (state.log) compaction::defer_stack_pins();
        compaction::scan_native_stack();
        drain();
        for (const RootEntry& root : roots) run_root(root);
        mark_scoped_roots();
        drain();
        for (std::size_t i = 0; i < callbacks.size(); ++i) {  // a callback may add another
            if (callbacks[i] != nullptr) callbacks[i]();
            drain();
        }
        compaction::MarkedBytes stack{};
        if (state.log) {
            const std::size_t precise = compaction::marked_bytes().marked;
            compaction::pin_deferred();
            drain();
            stack = compaction::marked_bytes();
            stack.marked -= precise;
        }
        // Sweep what refers to series without keeping them alive: handles whose
        // value is gone are finalised, and owner entries of dead series dropped.
        // An entry that survives may hold values of its own, so drain again.
        externals::sweep();
        if (sweep_owner_table_hook != nullptr) {
            sweep_owner_table_hook();
            drain();
        }
        // Compact. Marking is complete, so every unmarked, unpinned buffer is
        // garbage: compaction slides the live ones down (values reach them only
        // through their nodes, which it rewrites) and collects the dead nodes.
        memory::NodeSweep sweep;
        std::size_t live = compaction::compact_arenas(sweep);
        live += compaction::sweep_large_blocks(sweep);
        // Pace the next collection by what survived this one, and keep the
        // emptied pools and arenas that the allocations until then will need.
        state.live = live;
        state.allocated = 0;
        state.budget = state.pacing.budget_for(live, state.recent_live.high());
        state.recent_live.add(live);
        const bool released = sweep.finish(state.budget / min_buffer_bytes);
        if (released) ++state.node_cycles;
        if (released_nodes_hook != nullptr && released) released_nodes_hook();
        memory::trim_arenas(live + state.budget);
        // A big heap (past large live bytes, its budget held to live + large)
        // whose live size swings keeps the arenas of its recent larger need,
        // which hold more room than the budget: taking it costs the system no
        // page more, and spares collections until the need is forgotten. A
        // small heap keeps its pacing: its collections are cheap.
        if (live > state.pacing.large)
            state.budget = std::max(state.budget, memory::written_room());
        clear_fixed_marks();
        memory::choose_active_arena();
        ++state.cycles;
        if (state.log) log_collection(allocated, stack, live, start);
    }
    memory::refresh_fast_path();
    if (state.torture) memory::check_heap();
}

}  // namespace

// The native stack below is cleared first, so that the collection's own
// frames hold no word that the calls before left there, and again after,
// so that the addresses they held pin nothing later (compaction.h).
__attribute__((noinline)) void collect() {
    if (state.collecting) return;
    compaction::clear_dead_stack();
    collect_now();
    compaction::clear_dead_stack();
    memory::raise_deferred_release_error();
}

void set_root(RootStep step, MarkFn fn) { roots[static_cast<std::size_t>(step)].fn = fn; }
void set_root_node(RootStep step, NodeId node) { roots[static_cast<std::size_t>(step)].node = node; }

void add_mark_callback(MarkFn fn) { callbacks.push_back(fn); }
void remove_mark_callback(MarkFn fn) {
    for (MarkFn& f : callbacks)
        if (f == fn) f = nullptr;
}

bool mark_node(NodeId node) { return (checking ? set_mark<true>(node) : set_mark<false>(node)) != nullptr; }

void mark_series_cells(NodeId node) { checking ? mark_cells_later<true>(node) : mark_cells_later<false>(node); }

void mark_context(NodeId node) { mark_series_cells(node); }  // the context! cell, then its owner cell

void mark_cells(const Cell* first, const Cell* end) {
    NodeId seen = 0;
    Direct marks;
    if (checking)
        for (const Cell* c = first; c < end; ++c) mark_one<true>(*c, seen, marks);
    else
        for (const Cell* c = first; c < end; ++c) mark_one<false>(*c, seen, marks);
    marks.store();
}

void mark_cell(const Cell& cell) { mark_cells(&cell, &cell + 1); }

Root::Root(NodeId node) : node_(node), prev_(scoped_top) {
    if (prev_ != nullptr) prev_->next_ = this;
    scoped_top = this;
}

Root::Root(const Cell& cell) : cell_(cell), prev_(scoped_top) {
    if (prev_ != nullptr) prev_->next_ = this;
    scoped_top = this;
}

Root::~Root() {
    if (next_ != nullptr) next_->prev_ = prev_;
    else scoped_top = prev_;
    if (prev_ != nullptr) prev_->next_ = next_;
}

void mark_scoped_roots() {
    for (Root* r = scoped_top; r != nullptr; r = r->prev_) {
        if (r->node_ != 0) mark_series_cells(r->node_);
        mark_cell(r->cell_);
    }
}

}  // namespace kiv::collector
