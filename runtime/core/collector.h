// The garbage collector: stop-the-world mark and compact. It runs only at safe
// points (between expressions, `recycle`), never inside an allocation. Roots are
// precise (the runtime's root steps, mark callbacks, scoped C++ roots); buffers
// that native stack words point into are pinned for that collection (compaction.h).
#pragma once

#include "runtime/core/cell.h"
#include "runtime/core/memory.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kiv::collector {

// Pacing. Allocation counts the bytes of the buffers it hands out; once they
// pass the budget a collection is wanted at the next safe point. Each
// collection sets the budget from the live bytes it kept: max(floor, live *
// factor), though never more than live + large. A collection's work grows
// with the live data (it marks and may move all of it), so a budget in
// proportion keeps the collector's work per allocated byte bounded; factor 2
// spends half the collections of factor 1 for a heap of up to three times
// its live size. Past large live bytes the budget grows by the live size
// alone, as factor 1 would have it, so a big heap stays within about twice
// its live size plus large. Every collection marks the start-up heap (the
// library, about 1 MB): the floor is eight times that, so that a program
// whose own data is small does not pay for marking the library again every
// few makes. A heap whose live size fell keeps its arenas for a while
// (memory::trim_arenas): the budget is then the room they hold, if more,
// which the system has given already.
//
// A big heap whose live size jumps well past the highest of the last few
// collections' (by more than a quarter) may hold a one-off: a dead structure
// pinned for one collection by a stale word on the native stack, a burst
// dropped soon after. Paced by that live size, the heap would grow by twice
// the jump, and keep the arenas. So after such a jump the budget is what
// keeps the heap at the size the recent high allowed (its live bytes and
// budget), though never less than half the budget the live size asks for: a
// heap that truly grows pays a collection more per jump. The jump's live
// size counts in the recent high after, so a heap that stays up is paced by
// it from the next collection on.
struct Pacing {
    std::size_t floor = std::size_t{8} << 20;
    std::size_t factor = 2;
    std::size_t large = std::size_t{64} << 20;
    // The budget after a collection that kept live bytes.
    std::size_t budget_for(std::size_t live) const {
        return std::max(floor, std::min(live * factor, live + large));
    }
    // The same, given the highest live size of the collections before it.
    std::size_t budget_for(std::size_t live, std::size_t recent_high) const {
        const std::size_t budget = budget_for(live);
        if (live <= large || live * 4 <= recent_high * 5) return budget;
        const std::size_t held = recent_high + budget_for(recent_high);
        return std::max(budget / 2, held > live ? held - live : 0);
    }
};

// The live sizes of the last few collections, for Pacing's recent high.
class RecentLive {
public:
    static constexpr std::size_t window = 8;
    std::size_t high() const { return *std::max_element(lives_, lives_ + window); }
    void add(std::size_t live) {
        lives_[next_] = live;
        next_ = (next_ + 1) % window;
    }

private:
    std::size_t lives_[window] = {};
    std::size_t next_ = 0;
};

// Collector state. enabled is off while start-up builds the library; wanted is
// set by allocation once allocated passes budget; torture (environment
// KIV_GC_TORTURE=1) collects at every safe point and checks the heap after;
// log (environment KIV_GC_LOG=1) writes a line a collection to stderr: the
// bytes allocated since the last, those the native stack's words kept (with
// the buffers they pin), the live bytes, the next budget and the bytes mapped.
struct State {
    bool enabled = false;
    bool collecting = false;
    bool wanted = false;
    bool torture = false;
    std::uint64_t cycles = 0;     // collections done
    std::uint64_t node_cycles = 0;  // collections that gave nodes back to their pools
    Pacing pacing;
    RecentLive recent_live;
    std::size_t allocated = 0;    // buffer bytes allocated since the last collection
    std::size_t budget = Pacing{}.floor;
    std::size_t live = 0;         // buffer bytes the last collection kept
    bool log = false;
};
inline State state;

// Counts an allocation of bytes against the budget (the memory manager's
// general path; its fast path stops short of the budget and is counted late).
inline void note_allocation(std::size_t bytes) {
    state.allocated += bytes;
    if (state.allocated > state.budget) state.wanted = true;
}
// Buffer bytes allocated since the last collection, the fast path's included.
inline std::size_t allocated_bytes() { return state.allocated + memory::uncounted_bytes(); }

// Reads KIV_GC_TORTURE and records the native stack's top; called once at
// start-up after the memory manager.
void init();

// One full collection, whatever the enabled flag (`recycle`). Does nothing
// when a collection is already running.
void collect();
// Whether a safe point now collects: when enabled and wanted, or at every
// call under torture. A loop that holds pointers into buffers across its
// safe points tests it, to find them again after collect().
// A safe point: collects when collection_due.
// The interpreter calls it where it can loop or call: between the expressions of
// a block and at its ends (so at every function entry and return and every pass
// of a loop native). Whoever calls code that reaches one must hold its values on
// the argument stack or in a Root.
// wanted and torture are tested first, as one 16-bit word (one load and one
// branch at each of the evaluator's safe points): both are false at nearly
// every safe point, enabled true at all but start-up's.
inline bool wanted_or_torture() {
    static_assert(offsetof(State, torture) == offsetof(State, wanted) + 1, "wanted and torture side by side");
    std::uint16_t word;
    std::memcpy(&word, reinterpret_cast<const unsigned char*>(&state) + offsetof(State, wanted), sizeof word);
    return word != 0;
}
inline bool collection_due() { return wanted_or_torture() && state.enabled; }
inline void safe_point() {
    if (collection_due()) collect();
}

inline bool enabled() { return state.enabled; }
inline void set_enabled(bool on) { state.enabled = on; }
inline std::uint64_t collection_count() { return state.cycles; }

// --- Marking --------------------------------------------------------------

using MarkFn = void (*)();

// The root steps, marked in this order, then the mark callbacks. Each module
// installs its step at its own initialisation: a function, a node (marked
// with its cells when it holds cells), or both.
enum class RootStep : std::uint8_t {
    root_block,      // the root block and its cells
    symbol_index,    // the symbol table's word index (hash table)
    owner_table,     // the owner table (hash table)
    stacks,          // argument and frame stack buffers, argument cells base to top
    frames,          // the call frames
    global_context,
    take_scratch,    // the scratch block of `take`
    code_position,   // the block of the interpreter's current code position
    lexer_states,
    slot_pool,
};
inline constexpr int root_step_count = 10;

// Installs (or with nullptr / 0 removes) the marking step of a root.
void set_root(RootStep step, MarkFn fn);
void set_root_node(RootStep step, NodeId node);

// Appends fn to the mark callbacks; remove leaves an empty entry.
void add_mark_callback(MarkFn fn);
void remove_mark_callback(MarkFn fn);

// Sets the mark of the node's buffer; true when it was not marked before.
bool mark_node(NodeId node);
// Marks the node and, when newly marked, every cell from its head to its tail.
void mark_series_cells(NodeId node);
// Marks a context series (its context! cell and owner cell).
void mark_context(NodeId node);
// Marks what each cell of [first, end) refers to, by type.
void mark_cells(const Cell* first, const Cell* end);
void mark_cell(const Cell& cell);

// Hooks that other modules fill in at their initialisation. Until the hash
// table module installs mark_hashtable, a table is marked as a plain buffer.
inline void (*mark_hashtable_hook)(NodeId table) = nullptr;
// Sweeps the owner table's dead entries (after marking, before compaction).
inline void (*sweep_owner_table_hook)() = nullptr;
// Called when a collection has released the nodes of the buffers it found
// dead, before anything can take them again: side tables keyed by node
// forget those that memory::node_in_use no longer knows.
inline void (*released_nodes_hook)() = nullptr;
// The image's own mark step, after its buffer is marked.
inline void (*mark_image_hook)(const Cell& image) = nullptr;

// --- Scoped C++ roots -------------------------------------------------------

// Keeps a value alive while native code holds it across a call that may reach
// a safe point. Nodes never move, so the held node or cell stays valid.
//     collector::Root keep(node);  ... evaluate ...;  memory::buffer(keep.node())
class Root {
public:
    explicit Root(NodeId node);
    explicit Root(const Cell& cell);
    ~Root();
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;

    NodeId node() const { return node_; }
    const Cell& cell() const { return cell_; }
    Cell& cell() { return cell_; }   // may be rewritten; the new value is held
    void set(NodeId node) { node_ = node; }

private:
    friend void mark_scoped_roots();
    Cell cell_{};
    NodeId node_ = 0;
    Root* prev_;
    Root* next_ = nullptr;
};

// Marks every live Root (a collector step).
void mark_scoped_roots();

// Keeps a series alive while a call made in its scope runs, for a hot path
// where a Root costs too much, at the price of one register: the scan of the
// native stack pins (and so keeps) the buffer of each node table slot whose
// address it finds, and the barrier at the hold's end keeps the slot's
// address in a register, or on the native stack, until then.
class NodeHold {
public:
    explicit NodeHold(NodeId node) : slot_(&memory::node_table[node]) {}
    ~NodeHold() { asm volatile("" : : "r"(slot_)); }
    NodeHold(const NodeHold&) = delete;
    NodeHold& operator=(const NodeHold&) = delete;

private:
    SeriesBuffer* const* slot_;
};

}  // namespace kiv::collector
