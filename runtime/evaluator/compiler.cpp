// The compiler: the plan table, and the decoding of a block's expressions
// into steps (steps.h), each from the cells and the values their words hold
// when its position first runs. What a step is checked against when it runs
// is decided here; steps.cpp runs it.
#include "runtime/evaluator/steps.h"

#include "runtime/datatypes/hashtable.h"
#include "runtime/datatypes/symbol.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <iterator>
#include <new>
#include <type_traits>
#include <vector>

namespace kiv::interpreter {


// Makes o the word at of cells.
void decode_word(const Cell* cells, std::int32_t at, Operand& o) {
    const Cell& w = cells[at];
    o.kind = Operand::Kind::word;
    o.at = at;
    o.word = w;
    const Cell* const cc =
        w.word_context() != 0 ? reinterpret_cast<const Cell*>(memory::buffer(w.word_context())->head) : nullptr;
    o.on_stack = cc != nullptr && w.word_index() >= 0 && cc->context_on_stack();
    o.versioned = cc != nullptr && w.word_index() >= 0 && !cc->context_on_stack() && cc->context_values() != 0 &&
                  static_cast<context::Kind>(cc->context_kind()) != context::Kind::function;
    o.version = 0;
}

std::uint32_t stamp_wraps = 0;

PlanTable plan_table;

namespace {

// The places of the table no block holds, the lowest taken first (all of
// them at start-up).
constexpr std::array<std::uint16_t, plan_entries> all_places() {
    std::array<std::uint16_t, plan_entries> places{};
    for (std::uint32_t i = 0; i < plan_entries; ++i) places[i] = static_cast<std::uint16_t>(plan_entries - i);
    return places;
}
std::array<std::uint16_t, plan_entries> free_places = all_places();
std::uint32_t free_count = plan_entries;
std::uint32_t hand = 0;  // the next place free_at_hand gives up

std::uint32_t last_stamp = 0;

// The memory plans hold (their position tables and steps), and its bound:
// past it no step is decoded, and the next new plan empties the table first.
std::size_t plan_bytes = 0;
constexpr std::size_t plan_budget = std::size_t{64} << 20;
// What plans hold before new blocks take the places of old ones (take_entry).
constexpr std::size_t plan_soft_bytes = plan_budget / 4;

}  // namespace

std::uint64_t plan_deaths = 0;

namespace {

// Steps a plan of tail cells holds in its own allocation: about one for two
// cells, as most expressions take a cell or two and a call's arguments a step
// each; few, as a block run twice may not run all its positions again.
std::int32_t first_steps(std::int32_t tail) { return std::clamp((tail + 1) / 2, 2, 6); }

// What a plan's storage is aligned to: steps and operators alike.
constexpr std::size_t kept_align = std::max(alignof(Step), alignof(Infix));
static_assert(sizeof(Step) % kept_align == 0 && sizeof(Infix) % kept_align == 0,
              "kept steps and operators follow one another with no gap");

constexpr std::size_t aligned(std::size_t n) { return (n + kept_align - 1) / kept_align * kept_align; }

// Steps (504 bytes) and operators are copied whole, into new plans and from
// plan to plan, and the compiler copies a struct that large with a string
// instruction that moves 8 bytes a turn. Where the processor has 32-byte
// moves (read once, at start-up), an unrolled run of them does it instead.
// __builtin_cpu_init first: this initializer may run before the support
// library has read the processor.
#if defined(__x86_64__)
const bool wide_moves = (__builtin_cpu_init(), __builtin_cpu_supports("avx"));

template <std::size_t N>
__attribute__((target("avx"), noinline)) void copy_wide(void* to, const void* from) {
    static_assert(N % 8 == 0, "plan storage comes in words");
    auto* const t = static_cast<std::byte*>(to);
    const auto* const f = static_cast<const std::byte*>(from);
#pragma GCC unroll 32
    for (std::size_t at = 0; at + 32 <= N; at += 32)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(t + at), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(f + at)));
#pragma GCC unroll 4
    for (std::size_t at = N / 32 * 32; at < N; at += 8) __builtin_memcpy(t + at, f + at, 8);
}
#else
// Other processors: the plain copies only.
constexpr bool wide_moves = false;
template <std::size_t N>
void copy_wide(void* to, const void* from) { __builtin_memcpy(to, from, N); }
#endif

// A copy of from made in room, plan storage for a T.
template <typename T>
inline T* copy_into(void* room, const T& from) {
    static_assert(std::is_trivially_copyable_v<T>, "plan storage is copied as bytes");
    if (!wide_moves) return new (room) T(from);
    copy_wide<sizeof(T)>(room, &from);
    return std::launder(static_cast<T*>(room));
}

// The offset of a plan's first step in its allocation: after the plan and
// its position table.
std::size_t steps_offset(std::int32_t tail) {
    return aligned(sizeof(Plan) + static_cast<std::size_t>(tail) * sizeof(const Step*));
}

// Plans come and go by the thousand in programs that copy code as they run
// (an object's methods, copied with each object), and the allocator's path
// for blocks of a few kilobytes costs more than decoding a short step. So
// plan storage is taken in blocks whose sizes are powers of two, and a block
// given back waits on its size's list for the next plan, up to a bound;
// larger blocks go straight to the allocator.
constexpr std::size_t min_block = 512;
constexpr unsigned max_block_bits = 16;
constexpr std::size_t max_block = std::size_t{1} << max_block_bits;
// Plans of dead copies go by the thousand at each collection, and are made
// again by the thousand before the next: a quarter of what plans may hold
// waits for them.
constexpr std::size_t kept_blocks_budget = plan_budget / 4;

struct FreeBlock {
    FreeBlock* next;
};
FreeBlock* free_blocks[max_block_bits + 1] = {};
std::size_t kept_block_bytes = 0;  // what the lists hold

// A program that makes plans faster than its collections give them back (a
// method's loops and parens, copied for each new object) finds the lists
// empty, and would pay the allocator for each plan, a few hundred
// instructions: so new blocks are first cut in turn from one region, taken
// once, whose pages are written only as blocks are cut from them. A block
// of the region never goes back to the allocator: it waits on its list
// whatever the lists hold (as much as their bound at most). Past the region,
// the allocator's. What plans keep beside their steps (a loop's body) takes
// its storage from the lists too (take_plan_block), so that what the region
// keeps from the allocator is not asked of it again.
constexpr std::size_t region_bytes = kept_blocks_budget;
std::byte* region = nullptr;
std::byte* region_next = nullptr;  // the rest of the region, not cut yet

// The list of blocks of at least bytes (at most max_block), and their size.
unsigned block_class(std::size_t bytes, std::size_t& size) {
    const auto bits = static_cast<unsigned>(std::bit_width(std::max(bytes, min_block) - 1));
    size = std::size_t{1} << bits;
    return bits;
}

// A new block of size bytes (a list's), cut from the region while it has room.
__attribute__((noinline)) void* new_block(std::size_t size) {
    if (region == nullptr) region = region_next = static_cast<std::byte*>(::operator new(region_bytes));
    if (static_cast<std::size_t>(region + region_bytes - region_next) < size) return ::operator new(size);
    void* const p = region_next;
    region_next += size;
    return p;
}

// A block of at least bytes; bytes becomes its size.
void* take_block(std::size_t& bytes) {
    if (bytes > max_block) return ::operator new(bytes);
    FreeBlock*& list = free_blocks[block_class(bytes, bytes)];
    if (list == nullptr) return new_block(bytes);
    FreeBlock* const b = list;
    list = b->next;
    kept_block_bytes -= bytes;
    return b;
}

// Gives back a block of bytes, its size as take_block gave it.
void give_block(void* p, std::size_t bytes) {
    const bool cut = std::less_equal<>{}(region, static_cast<std::byte*>(p)) &&
                     std::less<>{}(static_cast<std::byte*>(p), region_next);
    if (!cut && (bytes > max_block || kept_block_bytes + bytes > kept_blocks_budget)) {
        ::operator delete(p);
        return;
    }
    std::size_t size;
    FreeBlock*& list = free_blocks[block_class(bytes, size)];
    list = new (p) FreeBlock{list};
    kept_block_bytes += bytes;
}

// A chunk of steps after a plan's first: a link to the next and its size.
struct Chunk {
    Chunk* next;
    std::size_t bytes;
};

// The offset of a chunk's room: after its header.
constexpr std::size_t chunk_offset = aligned(sizeof(Chunk));

// A new chunk for keep_room, as large as the steps so far (4 to 64 of
// them), taking the place of the newest.
__attribute__((noinline)) void new_chunk(Plan& plan, std::size_t bytes) {
    std::size_t size = chunk_offset + std::max(bytes, static_cast<std::size_t>(std::clamp(plan.step_count, 4, 64)) *
                                                         sizeof(Step));
    auto* const raw = static_cast<std::byte*>(take_block(size));
    plan.chunks = new (raw) Chunk{static_cast<Chunk*>(plan.chunks), size};
    plan.room = plan.spare = raw + chunk_offset;
    plan.spare_end = raw + size;
    plan.bytes += size;
    plan_bytes += size;
}

// Room for bytes (a multiple of kept_align) among plan's steps, which never
// moves: a new chunk when the newest is full.
inline void* keep_room(Plan& plan, std::size_t bytes) {
    if (static_cast<std::size_t>(plan.spare_end - plan.spare) < bytes) [[unlikely]]
        new_chunk(plan, bytes);
    void* const p = plan.spare;
    plan.spare += bytes;
    return p;
}

}  // namespace

namespace {

// A new plan of code (tail cells) made under stamp, its positions not
// decoded, with room for room bytes of steps in its own allocation.
// blank: its positions set to none decoded (else left for the caller).
Plan* plan_with_room(NodeId code, std::uint32_t stamp, std::int32_t tail, std::size_t room, bool blank = true) {
    static_assert(std::is_trivially_destructible_v<Step> && std::is_trivially_destructible_v<Infix>,
                  "a plan frees its steps without running them down");
    const std::size_t offset = steps_offset(tail);
    std::size_t bytes = offset + room;
    auto* const raw = static_cast<std::byte*>(take_block(bytes));
    Plan* const plan = new (raw) Plan;
    plan->code = code;
    plan->stamp = stamp;
    plan->tail = tail;
    plan->at = reinterpret_cast<const Step**>(raw + sizeof(Plan));
    if (blank) std::fill_n(plan->at, tail, nullptr);
    plan->room = plan->spare = raw + offset;
    plan->spare_end = raw + bytes;
    plan->bytes = bytes;
    plan->own_bytes = bytes;
    plan_bytes += bytes;
    return plan;
}

}  // namespace

void* take_plan_block(std::size_t bytes) { return take_block(bytes); }

void give_plan_block(void* p, std::size_t bytes) {
    std::size_t size = bytes;
    if (bytes <= max_block) block_class(bytes, size);
    give_block(p, size);
}

Plan* new_plan(NodeId code, std::uint32_t stamp, std::int32_t tail) {
    return plan_with_room(code, stamp, tail, static_cast<std::size_t>(first_steps(tail)) * sizeof(Step));
}

const Step* keep_step(Plan& plan, const Step& s) {
    ++plan.step_count;
    return copy_into(keep_room(plan, sizeof(Step)), s);
}

Step& start_step(Plan& plan) {
    ++plan.step_count;
    return *new (keep_room(plan, sizeof(Step))) Step;
}

void drop_step(Plan& plan, Step& s) {
    auto* const at = reinterpret_cast<std::byte*>(&s);
    if (std::less_equal<>{}(plan.room, at) && std::less<>{}(at, plan.spare_end)) plan.spare = at;
}

// The operators of a step are kept one alone, or room for max_infix once a
// second comes; those of a decode that fails stay unused until the plan goes.
Infix& add_infix(Plan& plan, Step& s) {
    if (s.infix_count == 1) {
        auto* const room = static_cast<Infix*>(keep_room(plan, max_infix * sizeof(Infix)));
        copy_into(room, s.infix[0]);
        s.infix = room;
    }
    Infix* const f = s.infix_count == 0 ? static_cast<Infix*>(keep_room(plan, sizeof(Infix))) : s.infix + s.infix_count;
    if (s.infix_count == 0) s.infix = f;
    ++s.infix_count;
    return *new (f) Infix;
}

void delete_plan(Plan* plan) {
    plan_bytes -= plan->bytes;
    ++plan_deaths;
    // A PlanRef may take it at once: it could point at another plan soon.
    if (plan->trusted_at == memory::stamp_drops) ++memory::stamp_drops;
    for (Chunk* chunk = static_cast<Chunk*>(plan->chunks); chunk != nullptr;) {
        Chunk* const next = chunk->next;
        give_block(chunk, chunk->bytes);
        chunk = next;
    }
    const std::size_t own = plan->own_bytes;
    plan->~Plan();
    give_block(plan, own);
}

namespace {

void release_plan(Plan* plan) {
    if (plan == nullptr) return;
    if (plan->users > 0) plan->orphan = true;
    else delete_plan(plan);
}

// The plan of a block of a family of copies that its other copies copy
// (shared_plan): the block of the copy that made or copied it last, with
// the stamp of that copy's cells and its contexts. Found by family and
// block; a slot that another takes is only a plan not shared.
struct Donor {
    std::uint32_t family = 0;
    std::int32_t block = -1;
    NodeId code = 0;
    std::uint32_t stamp = 0;
    NodeId contexts[2] = {};
};
constexpr std::uint32_t donor_bits = 12;
Donor donors[1u << donor_bits];

Donor& donor_of(std::uint32_t family, std::int32_t block) {
    const std::uint32_t key = family * 31u + static_cast<std::uint32_t>(block);
    return donors[(key * 2654435761u) >> (32 - donor_bits)];
}

// The plan the copies of a method filled from one template's result share
// for the first run of a block (first_run_plan): one per family and block,
// found as a donor is.
struct FamilyPlan {
    std::uint32_t family = 0;
    std::int32_t block = -1;
    Plan* plan = nullptr;
    // The copies that ran the block a second time by the plan, and those of
    // them that came back for a run past shared_runs.
    std::uint16_t again = 0;
    std::uint16_t more = 0;
    bool settles = false;  // a copy settles at its second run
};
FamilyPlan family_plans[1u << donor_bits];

FamilyPlan& family_plan_of(std::uint32_t family, std::int32_t block) {
    const std::uint32_t key = family * 31u + static_cast<std::uint32_t>(block);
    return family_plans[(key * 2654435761u) >> (32 - donor_bits)];
}

// The first runs of a family block walked, and how many of those copies came
// back for a second run; found by family and block as a donor is.
struct FirstWalks {
    std::uint32_t family = 0;
    std::int32_t block = -1;
    std::uint16_t walked = 0;
    std::uint16_t back = 0;
};
FirstWalks first_walks[1u << donor_bits];

// The copies of a family block that walk their first run before it is judged.
constexpr std::uint16_t first_walks_tried = 2;
// PlanEntry::early of a copy's block whose first run walked, and of one
// that came back since (a block entry's runs by its family's plan count at
// most to shared_runs): such a block takes a plan of its own, not the
// family's, by whatever way it comes back.
constexpr std::uint8_t walked_first = 0x80, walked_back = 0x81;

FirstWalks& first_walks_of(std::uint32_t family, std::int32_t block) {
    const std::uint32_t key = family * 31u + static_cast<std::uint32_t>(block);
    return first_walks[(key * 2654435761u) >> (32 - donor_bits)];
}

void drop_plans() {
    for (PlanEntry& e : plan_table.entries) {
        release_plan(e.plan);
        plan_table.slots[e.code] = 0;
        e = PlanEntry{};
    }
    free_places = all_places();
    free_count = plan_entries;
    hand = 0;
    std::fill(std::begin(donors), std::end(donors), Donor{});
    std::fill(std::begin(first_walks), std::end(first_walks), FirstWalks{});
    for (FamilyPlan& f : family_plans) {
        release_plan(f.plan);
        f = FamilyPlan{};
    }
}

// The collector released the nodes of dead blocks: their plans go now, and
// their places in the table with them, so code made and dropped in a loop
// leaves nothing behind. The table is read whole, a few thousand entries: a
// collection of a heap that is mostly garbage releases far more nodes than
// that.
void forget_dead_plans() {
    ++memory::stamp_drops;  // a node a PlanRef trusts may be another block's soon
    for (std::uint32_t place = 1; place <= plan_entries; ++place) {
        PlanEntry& e = plan_table.entries[place];
        if (e.code == 0 || memory::node_in_use(e.code)) continue;
        release_plan(e.plan);
        plan_table.slots[e.code] = 0;
        e = PlanEntry{};
        free_places[free_count++] = static_cast<std::uint16_t>(place);
    }
}

constexpr std::uint32_t hand_lead = 8;  // make_room frees four places a call

// The place at the hand, which goes round the table, given up: its block's
// plan released (the oldest first, but for places given again).
void free_at_hand() {
    if (hand == 0 || hand > plan_entries) hand = 1;
    const std::uint32_t place = hand++;
    // The hand reaches the oldest plans, long out of the cache: the plan a
    // few places ahead is fetched now, for a later call to free.
    if (place + hand_lead <= plan_entries)
        if (const Plan* const ahead = plan_table.entries[place + hand_lead].plan) __builtin_prefetch(ahead, 1);
    PlanEntry& e = plan_table.entries[place];
    if (e.code == 0) return;  // free already
    release_plan(e.plan);
    plan_table.slots[e.code] = 0;
    e = PlanEntry{};
    free_places[free_count++] = static_cast<std::uint16_t>(place);
}

// Frees a place for take_entry when none is, and while plans hold more than
// plan_soft_bytes, a few places at the hand: code copied as it runs (an
// object's methods, each copy planned) keeps the plans of its dead copies
// until a collection, and those of its older copies go first.
__attribute__((noinline)) void make_room() {
    if (plan_bytes > plan_soft_bytes)
        for (int i = 0; i < 4; ++i) free_at_hand();
    while (free_count == 0) free_at_hand();
}

// The entry of code, its plan released, for the caller to fill: its own,
// else a free place (which holds no plan).
inline PlanEntry& take_entry(NodeId code) {
    std::uint16_t& slot = plan_table.slots[code];
    if (slot != 0) {
        PlanEntry& e = plan_table.entries[slot];
        release_plan(e.plan);
        return e;
    }
    if (free_count == 0 || plan_bytes > plan_soft_bytes) [[unlikely]] make_room();
    const std::uint16_t place = free_places[--free_count];
    slot = place;
    return plan_table.entries[place];
}

std::uint32_t new_stamp() {
    if (++last_stamp == 0) {  // wrapped: no stamp given before may be trusted again
        drop_plans();
        ++stamp_wraps;
        last_stamp = 1;
    }
    return last_stamp;
}

}  // namespace

namespace {

// --- Plans shared among the copies of a method ------------------------------------------
//
// Copying an object copies its methods, each body with the blocks nested in
// it, and a copy's blocks would each be planned on their own, from their
// second run. Copies filled from one template's result (object.cpp) are one
// family: the cells of a copy's block are those of the same block of any
// other copy but for the nodes of their own blocks and two contexts, the
// function's and the object's, as long as neither was changed since it was
// filled (copied_blocks gives all the blocks of a copy one stamp, and any
// change of a block's cells takes it away). So a plan of one copy's block,
// its words of those two contexts and its paths renamed, is a plan of
// another copy's: its steps read the other copy's words. They were decoded
// from the values the first copy's words held, and check them as every step
// does; a function! a step calls is taken from the new copy's word when it
// is a copy of the same spec. A block of a family runs by a copy of the
// donor's plan from its first run; the family's second run of a block makes
// the first plan.

// Node ids of one copy and those in their place in another, n at most.
template <int n>
struct Renamed {
    NodeId from[n];  // the first count of each are set
    NodeId to[n];
    int count = 0;

    // Takes from as renamed to; false when from is renamed otherwise, or
    // there is no room.
    bool add(NodeId f, NodeId t) {
        for (int i = 0; i < count; ++i)
            if (from[i] == f) return to[i] == t;
        if (count == n) return false;
        from[count] = f;
        to[count++] = t;
        return true;
    }
    // Renames id; false for one not taken.
    bool rename(NodeId& id) const {
        for (int i = 0; i < count; ++i)
            if (from[i] == id) {
                id = to[i];
                return true;
            }
        return false;
    }
};

// The renaming of one copy's block into another's. Copies filled from a
// template's result know their two contexts, and the cells are the same
// but for those and the nodes of the copy's own blocks: the renaming takes
// the contexts as known, every other one as it is, and the node of a path
// an operand keeps from its place in the two blocks' cells (PlanCopy, made
// with them). Functions made from one body are copies of a body that may
// have changed between them: their renaming is found by reading the two
// blocks side by side (same_but_renamed), and a context it did not meet is
// none of its.
struct Renaming {
    Renamed<8> contexts;
    Renamed<16> nodes;
    std::uint32_t from_stamp = 0;  // the donor's cells' stamp
    std::uint32_t to_stamp = 0;
};

bool is_path_kind(TypeId t) {
    return t == TypeId::path || t == TypeId::set_path || t == TypeId::get_path || t == TypeId::lit_path;
}

// Whether the count cells from and to read the same but for a renaming,
// which r takes on; nested: the paths among them are read too, and must be
// unchanged since their copy was filled (a step keeps a path's stamp).
bool same_but_renamed(const Cell* from, const Cell* to, std::int32_t count, Renaming& r, bool nested) {
    for (std::int32_t k = 0; k < count; ++k) {
        Cell c = from[k];
        const TypeId t = c.type();
        if (t >= TypeId::word && t <= TypeId::refinement) {
            if (!r.contexts.add(c.word_context(), to[k].word_context())) return false;
            c.set_word_context(to[k].word_context());
        } else if (is_any_block_type(t)) {
            const NodeId a = c.series_node(), b = to[k].series_node();
            if (!r.nodes.add(a, b)) return false;
            c.set_series_node(b);
            if (nested && is_path_kind(t) && a != b) {
                if (memory::buffer(a)->stamp != r.from_stamp || memory::buffer(b)->stamp != r.to_stamp) return false;
                const std::int32_t n = tail_of(a);
                if (n != tail_of(b) || !same_but_renamed(cell_at(a, 0), cell_at(b, 0), n, r, false)) return false;
            }
        }
        if (std::memcmp(&c, &to[k], sizeof(Cell)) != 0) return false;
    }
    return true;
}

// c, a call step whose function's word was renamed into another object:
// a method of that object, the object's own, when it is a copy of the one
// decoded (the same spec, so the same shape).
void take_own_method(Step& c) {
    if (!c.fn.is(TypeId::function)) return;
    const Cell* const v = value_cell(c.target.word);
    if (v != nullptr && v->is(TypeId::function) && v->code_spec() == c.fn.code_spec() &&
        v->function_trace_flags() == c.fn.function_trace_flags()) {
        c.fn = *v;
        c.callee = no_callee;  // what it kept was the other method's
    }
}

Plan* copied_plan(const Plan& from, const Donor& d, const PlanEntry& e, std::int32_t tail);

// How a PlanCopy renames: by a renaming found by reading two blocks side by
// side (found); by a known one, two copies of a template (known); or, for
// a family's shared plan, each operand that names what is the copy's own
// as its cells name it (settled).
enum class CopyMode { found, known, settled };

// A plan's steps copied into another copy's block, renamed as mode says: by
// r (found); for a known renaming, the two contexts and the paths by their
// places in the two blocks' cells, from_cells and to_cells; or settled to
// own_cells, the copy's cells. Each mode is a class of its own, so that a
// step's copy tests nothing of the others'.
template <CopyMode mode>
class PlanCopy {
public:
    // found
    PlanCopy(Plan& into, const Renaming& r) : into_(into), r_(r) {}
    // settled
    PlanCopy(Plan& into, const Renaming& r, const Cell* own_cells) : into_(into), r_(r), own_cells_(own_cells) {}
    // known
    PlanCopy(Plan& into, const Renaming& r, const Cell* from_cells, const Cell* to_cells, const NodeId* from_contexts,
             const NodeId* to_contexts)
        : into_(into), r_(r), from_cells_(from_cells), to_cells_(to_cells),
          from_contexts_{from_contexts[0], from_contexts[1]}, to_contexts_{to_contexts[0], to_contexts[1]} {}
    bool ok() const { return ok_; }

    // The plan of c's paren copied from the donor's (known), for a plan
    // made from an image (plan_from_image).
    void paren_plan(Step& c) { copy_paren_plan(c); }

    // s kept in the new plan, renamed.
    const Step* copy(const Step* s) {
        if (s == nullptr || s == &no_step) return s;
        return &copy_step(*s);
    }

private:
    Step& copy_step(const Step& from) {
        const Step* const s = &from;
        ++into_.step_count;
        Step& c = *copy_into(keep_room(into_, sizeof(Step)), *s);
        if constexpr (mode == CopyMode::settled) {
            if (c.kind == StepKind::path_call && (c.target.own & Operand::own_path) != 0) {
                const Cell& path = own_cells_[c.target.at];  // the copy's own, which names the frame
                if (is_path_kind(path.type()) && tail_of(path.series_node()) > 0) c.label = path_label(path.series_node());
            }
            if (c.kind == StepKind::own_set) c.kind = c.shared_kind;  // its set-word bound now
        }
        rename(c.target);
        rename(c.head);
        rename(c.after);
        if constexpr (mode != CopyMode::settled) rename_word(c.label);  // a shared plan's label is its own or none
        c.plans[0] = c.plans[1] = PlanRef{};
        if (c.kind == StepKind::paren) {
            if (c.parens != nullptr) c.parens = new (keep_room(into_, sizeof(ParenHeld))) ParenHeld;
        } else if (c.held != nullptr) {
            c.held = new (keep_room(into_, sizeof(BranchHeld))) BranchHeld;
        }
        c.leaf_declined = false;
        if constexpr (mode != CopyMode::settled)  // a settled plan's stamp is its family's, as its steps'
            if (c.stamp == r_.from_stamp) c.stamp = r_.to_stamp;
        // Most steps hold no argument step: one test for the four.
        static_assert(max_arguments == 4);
        if ((reinterpret_cast<std::uintptr_t>(c.args[0]) | reinterpret_cast<std::uintptr_t>(c.args[1]) |
             reinterpret_cast<std::uintptr_t>(c.args[2]) | reinterpret_cast<std::uintptr_t>(c.args[3])) != 0)
            for (const Step*& a : c.args)
                if (a != nullptr && a != &no_step) a = &copy_step(*a);
        if (c.infix_count > 0) {
            // A copy is never decoded further: its operators take their own room alone.
            auto* const f = static_cast<Infix*>(keep_room(into_, c.infix_count * sizeof(Infix)));
            for (std::int32_t i = 0; i < c.infix_count; ++i) {
                Infix& g = *copy_into(f + i, s->infix[i]);
                g.int_literal = false;  // another block's cells: read them
                rename(g.oper);
                rename(g.right);
                if (g.operand != nullptr) g.operand = copy(g.operand);
            }
            c.infix = f;
        }
        if (c.target.word.word_context() != s->target.word.word_context()) take_own_method(c);
        if constexpr (mode == CopyMode::known)
            if (c.kind == StepKind::paren && c.arg_at >= 0) copy_paren_plan(c);
        return c;
    }

    // c, a paren operand's step (decode_evaluated) of the copy, holding the
    // plan of its paren copied now from the donor's, when the donor has one
    // and the copy's paren has not run yet. A chain computes such parens
    // with no frame once it holds their plans (pure_paren): else its first
    // run in each copy would enter every paren, look its plan up and copy
    // it there, a loop body's parens first of all.
    void copy_paren_plan(Step& c) {
        const Cell& from = from_cells_[c.arg_at];
        const Cell& to = to_cells_[c.arg_at];
        if (!from.is(TypeId::paren) || !to.is(TypeId::paren) || from.series_head() != to.series_head() ||
            from.series_node() == to.series_node() || paren_depth_ >= max_paren_depth || plan_bytes > plan_budget)
            return;
        const NodeId fnode = from.series_node(), tnode = to.series_node();
        const Plan* const fp = made_plan_of(fnode);
        if (fp == nullptr || fp->family != 0) return;
        const PlanEntry& de = entry_of(fnode);
        PlanEntry& e = entry_of(tnode);
        // The two parens the same block of two copies of the family whose
        // blocks these are, the copy's not run yet.
        if (e.code != tnode || e.stamp != memory::buffer(tnode)->stamp || e.plan != nullptr || !e.fresh ||
            e.family != de.family || e.block != de.block || e.contexts[0] != to_contexts_[0] ||
            e.contexts[1] != to_contexts_[1] || de.contexts[0] != from_contexts_[0] ||
            de.contexts[1] != from_contexts_[1])
            return;
        const Donor d{de.family, static_cast<std::int32_t>(de.block), fnode, de.stamp, {de.contexts[0], de.contexts[1]}};
        ++paren_depth_;
        Plan* const plan = copied_plan(*fp, d, e, tail_of(tnode));
        --paren_depth_;
        if (plan == nullptr) return;
        e.plan = plan;
        e.fresh = false;
        c.plans[0].plan = plan;
        c.plans[0].deaths = plan_deaths;
        c.plans[0].code = tnode;
    }

    void rename_word(Cell& w) {
        const TypeId t = w.type();
        if (t < TypeId::word || t > TypeId::refinement) return;
        NodeId ctx = w.word_context();
        if constexpr (mode == CopyMode::known) {  // the two contexts, every other kept
            if (ctx == from_contexts_[0]) w.set_word_context(to_contexts_[0]);
            else if (ctx == from_contexts_[1]) w.set_word_context(to_contexts_[1]);
        } else {
            if (!r_.contexts.rename(ctx)) ok_ = false;
            w.set_word_context(ctx);
        }
    }
    void rename(Operand& o) {
        o.seen = nullptr;
        o.values = 0;
        o.version = 0;
        if constexpr (mode == CopyMode::settled) {
            settle(o);
        } else {
            const NodeId was = o.word.word_context();
            rename_word(o.word);
            if (o.word.word_context() != was) o.versioned = false;
            if (o.path == 0) return;
            const NodeId path = o.path;
            if (!(mode == CopyMode::known ? rename_path(o) : r_.nodes.rename(o.path))) ok_ = false;
            // A path both blocks hold (a block copied shallow) keeps its own stamp.
            if (mode == CopyMode::found && o.path == path) return;
            if (o.path_stamp != r_.from_stamp) ok_ = false;
            o.path_stamp = r_.to_stamp;
        }
    }

    // Renames o's path, the path cell at its index in the donor's cells, to
    // the one in its place in the copy's; false when it is not there.
    bool rename_path(Operand& o) const {
        const Cell& from = from_cells_[o.at];
        const Cell& to = to_cells_[o.at];
        if (!is_path_kind(from.type()) || from.series_node() != o.path || to.type() != from.type()) return false;
        o.path = to.series_node();
        return true;
    }

    // o, of a shared plan, bound as the copy's own cells bind it.
    void settle(Operand& o) {
        if ((o.own & Operand::own_words) != 0) {
            const Cell& w = relative_word(o, own_cells_);
            o.word.set_word(w.word_context(), o.word.word_symbol(), w.word_index());
            o.on_stack = (o.own & Operand::own_function) != 0;
        }
        if ((o.own & Operand::own_path) != 0) o.path = own_cells_[o.at].series_node();
        o.own = 0;
    }

    Plan& into_;
    const Renaming& r_;
    const Cell* own_cells_ = nullptr;
    const Cell* from_cells_ = nullptr;
    const Cell* to_cells_ = nullptr;
    NodeId from_contexts_[2] = {};
    NodeId to_contexts_[2] = {};
    bool ok_ = true;
    // Parens nested in parens copied with their plans (copy_paren_plan), at most so deep.
    static constexpr int max_paren_depth = 8;
    static inline int paren_depth_ = 0;
};

// --- Plan images: a family block's plan copied whole, then patched ------------------------
//
// A plan copied into a copy of a method (copied_plan, settled_plan) is
// renamed step by step, operand by operand: a few hundred instructions a
// step, paid for every block a fresh copy's loops run (NBody's advance, in
// each new system, copies a hundred steps). Yet two copies of one family
// block made from sources of the same steps differ only where the renaming
// wrote: the words of the copy's two contexts, the nodes of its paths, the
// pointers from step to step, a call's method taken from the copy's object,
// a paren's plan. So a copy made step by step is kept as an image, its
// bytes from the position table to its last step, with those places noted;
// the next copies of the block are the image copied whole and patched. An
// image serves while its source (the donor's plan, the family's shared
// plan) has the steps it had, no collection gave nodes back (the node ids
// it keeps, a called function's, a global context's, name what they named)
// and the stamps did not go round.

static_assert(std::is_trivially_copyable_v<Step> && std::is_trivially_copyable_v<Infix> &&
                  std::is_trivially_copyable_v<BranchHeld>,
              "a plan's steps are copied as bytes");

struct PlanImage {
    std::uint32_t family = 0;
    std::int32_t block = -1;
    std::int32_t tail = 0;
    std::uint32_t stamp = 0;
    std::uint32_t wraps = 0;
    std::uint64_t cycles = 0;
    std::int32_t source_steps = -1;  // the step count of the plan it was copied from
    std::int32_t steps = 0;          // its own
    std::vector<std::byte> bytes;    // from the position table on
    // The places patched, each an offset from the plan's start, a list for
    // each kind of patch: a pointer to a step, operators or a branch's held
    // room of the plan, kept as its offset from the plan; a word of the
    // copy's function context, of its object's; an operand's path, the
    // copy's cell at the operand's index (of the type noted in path_types);
    // a settled path call's frame word, its path's last; a call step whose
    // function's word was renamed (take_own_method); a paren step whose
    // paren's plan is copied too (copy_paren_plan).
    std::vector<std::uint32_t> pointers, contexts[2], paths, labels, methods, parens;
    std::vector<TypeId> path_types;

    void clear() {
        bytes.clear();
        pointers.clear();
        contexts[0].clear();
        contexts[1].clear();
        paths.clear();
        path_types.clear();
        labels.clear();
        methods.clear();
        parens.clear();
    }
};

// The images of family blocks, by family and block as donors are: one
// table for copies of a donor's plan, one for plans settled from the
// family's. Made at the first image, never freed.
constexpr std::uint32_t image_bits = 10;
PlanImage* plan_images = nullptr;

PlanImage& image_of(bool settled, std::uint32_t family, std::int32_t block) {
    if (plan_images == nullptr) plan_images = new PlanImage[2u << image_bits];
    const std::uint32_t key = family * 31u + static_cast<std::uint32_t>(block);
    return plan_images[(settled ? 1u << image_bits : 0u) + ((key * 2654435761u) >> (32 - image_bits))];
}

// Whether t is an image of e's block (tail cells) still to be trusted.
bool image_fits(const PlanImage& t, const PlanEntry& e, std::int32_t tail) {
    return t.family == e.family && t.block == e.block && t.tail == tail && t.stamp == e.stamp &&
           t.wraps == stamp_wraps && t.cycles == collector::state.node_cycles && !t.bytes.empty();
}

// The bytes a step copy of s takes among a plan's steps (PlanCopy::copy_step).
std::size_t copy_bytes(const Step& s) {
    std::size_t n = sizeof(Step);
    if (s.held != nullptr) n += sizeof(BranchHeld);
    for (const Step* a : s.args)
        if (a != nullptr && a != &no_step) n += copy_bytes(*a);
    if (s.infix_count > 0) {
        n += s.infix_count * sizeof(Infix);
        for (std::int32_t i = 0; i < s.infix_count; ++i)
            if (s.infix[i].operand != nullptr && s.infix[i].operand != &no_step) n += copy_bytes(*s.infix[i].operand);
    }
    return n;
}

// The bytes a copy of from's steps takes, and an operator's room besides.
std::size_t copy_bytes(const Plan& from) {
    std::size_t n = sizeof(Infix);
    for (std::int32_t pos = 0; pos < from.tail; ++pos)
        if (from.at[pos] != nullptr && from.at[pos] != &no_step) n += copy_bytes(*from.at[pos]);
    return n;
}

// Makes t the image of plan, a copy just made step by step for e's block
// from a plan of source_steps steps, when all of it lies in its first
// allocation; else t is left empty.
class ImageRecord {
public:
    ImageRecord(PlanImage& t, const Plan& plan, const PlanEntry& e, bool settled)
        : t_(t), plan_(plan), base_(reinterpret_cast<const std::byte*>(&plan)), cells_(cell_at(plan.code, 0)),
          contexts_{e.contexts[0], e.contexts[1]}, settled_(settled) {}

    void record(const PlanEntry& e, std::int32_t source_steps) {
        t_.clear();
        if (plan_.chunks != nullptr) return;
        for (std::int32_t pos = 0; pos < plan_.tail && ok_; ++pos) {
            const Step* const s = plan_.at[pos];
            if (s == nullptr || s == &no_step) continue;
            pointer(&plan_.at[pos], s);
            step(*s);
        }
        if (!ok_) {
            t_.clear();
            return;
        }
        t_.bytes.assign(base_ + sizeof(Plan), static_cast<const std::byte*>(plan_.spare));
        std::byte* const image = t_.bytes.data() - sizeof(Plan);  // offsets are from the plan's start
        for (const std::uint32_t off : t_.pointers) {
            std::uintptr_t v;
            std::memcpy(&v, image + off, sizeof v);
            v -= reinterpret_cast<std::uintptr_t>(base_);
            std::memcpy(image + off, &v, sizeof v);
        }
        // A paren's plan is the copy's own: the image holds none.
        const PlanRef none{};
        for (const std::uint32_t off : t_.parens) std::memcpy(image + off + plans_offset(), &none, sizeof none);
        t_.family = e.family;
        t_.block = e.block;
        t_.tail = plan_.tail;
        t_.stamp = e.stamp;
        t_.wraps = stamp_wraps;
        t_.cycles = collector::state.node_cycles;
        t_.source_steps = source_steps;
        t_.steps = plan_.step_count;
    }

private:
    static std::uint32_t plans_offset() {
        static const Step probe{};
        return static_cast<std::uint32_t>(reinterpret_cast<const std::byte*>(&probe.plans[0]) -
                                          reinterpret_cast<const std::byte*>(&probe));
    }
    std::uint32_t offset(const void* p) const {
        return static_cast<std::uint32_t>(static_cast<const std::byte*>(p) - base_);
    }
    void pointer(const void* field, const void* to) {
        const auto* const t = static_cast<const std::byte*>(to);
        if (t < base_ + sizeof(Plan) || t >= plan_.spare) ok_ = false;
        t_.pointers.push_back(offset(field));
    }
    // Notes w when it is a word of one of the copy's contexts; true then.
    bool word(const Cell& w) {
        const TypeId t = w.type();
        if (t < TypeId::word || t > TypeId::refinement || w.word_context() == 0) return false;
        const int k = w.word_context() == contexts_[0] ? 0 : w.word_context() == contexts_[1] ? 1 : -1;
        if (k < 0) return false;
        t_.contexts[k].push_back(offset(&w));
        return true;
    }
    bool operand(const Operand& o) {
        const bool own = word(o.word);
        if (o.path != 0) {
            const Cell& c = cells_[o.at];
            if (o.at < 0 || o.at >= plan_.tail || !is_path_kind(c.type()) || c.series_node() != o.path) ok_ = false;
            t_.paths.push_back(offset(&o));
            t_.path_types.push_back(c.type());
        }
        return own;
    }
    void step(const Step& s) {
        const bool renamed = operand(s.target);
        operand(s.head);
        operand(s.after);
        word(s.label);
        if (settled_ && s.kind == StepKind::path_call && s.target.path != 0)
            t_.labels.push_back(offset(&s));
        if (s.held != nullptr) pointer(&s.held, s.held);
        for (const Step* const& a : s.args)
            if (a != nullptr && a != &no_step) {
                pointer(&a, a);
                step(*a);
            }
        if (s.infix_count > 0) {
            pointer(&s.infix, s.infix);
            for (std::int32_t i = 0; i < s.infix_count; ++i) {
                const Infix& f = s.infix[i];
                operand(f.oper);
                operand(f.right);
                if (f.operand != nullptr && f.operand != &no_step) {
                    pointer(&f.operand, f.operand);
                    step(*f.operand);
                }
            }
        }
        if (renamed && s.fn.is(TypeId::function)) t_.methods.push_back(offset(&s));
        if (!settled_ && s.kind == StepKind::paren && s.arg_at >= 0) t_.parens.push_back(offset(&s));
    }

    PlanImage& t_;
    const Plan& plan_;
    const std::byte* base_;
    const Cell* cells_;
    NodeId contexts_[2];
    bool settled_;
    bool ok_ = true;
};

// Copies n bytes, a multiple of 8, two lines at a time: the library's copy
// of a few kilobytes moves them a byte an instruction.
inline void copy_image_narrow(std::byte* to, const std::byte* from, std::size_t n) {
    const std::byte* const end = from + n;
    for (; end - from >= 128; from += 128, to += 128) {
        __builtin_memcpy(to, from, 128);
        asm("" : "+r"(from));  // a loop of its own, never made a call of the library's
    }
    for (; from != end; from += 8, to += 8) __builtin_memcpy(to, from, 8);
}

#if defined(__x86_64__)
// copy_image_narrow with 32-byte moves, eight a turn (wide_moves): an image
// is mostly steps of 504 bytes each, a few kilobytes a plan. The compiler
// splits a plain copy into 16-byte moves whatever the target, hence the
// intrinsics.
__attribute__((target("avx"), noinline)) void copy_image_wide(std::byte* to, const std::byte* from, std::size_t n) {
    const std::byte* const end = from + n;
    const auto* f = reinterpret_cast<const __m256i*>(from);
    auto* t = reinterpret_cast<__m256i*>(to);
    for (; end - reinterpret_cast<const std::byte*>(f) >= 256; f += 8, t += 8) {
        const __m256i a = _mm256_loadu_si256(f), b = _mm256_loadu_si256(f + 1), c = _mm256_loadu_si256(f + 2),
                      d = _mm256_loadu_si256(f + 3), e = _mm256_loadu_si256(f + 4), g = _mm256_loadu_si256(f + 5),
                      h = _mm256_loadu_si256(f + 6), i = _mm256_loadu_si256(f + 7);
        _mm256_storeu_si256(t, a);
        _mm256_storeu_si256(t + 1, b);
        _mm256_storeu_si256(t + 2, c);
        _mm256_storeu_si256(t + 3, d);
        _mm256_storeu_si256(t + 4, e);
        _mm256_storeu_si256(t + 5, g);
        _mm256_storeu_si256(t + 6, h);
        _mm256_storeu_si256(t + 7, i);
    }
    for (; end - reinterpret_cast<const std::byte*>(f) >= 32; ++f, ++t) _mm256_storeu_si256(t, _mm256_loadu_si256(f));
    from = reinterpret_cast<const std::byte*>(f);
    to = reinterpret_cast<std::byte*>(t);
    for (; from != end; from += 8, to += 8) __builtin_memcpy(to, from, 8);
}
#else
inline void copy_image_wide(std::byte* to, const std::byte* from, std::size_t n) { copy_image_narrow(to, from, n); }
#endif

inline void copy_image(std::byte* to, const std::byte* from, std::size_t n) {
    if (wide_moves) copy_image_wide(to, from, n);
    else copy_image_narrow(to, from, n);
}

// The plan of e's block (tail cells) made from the image t: its bytes
// copied and patched for the copy's cells and contexts; for a copy of a
// donor's plan (donor_cells, with the donor's contexts), its parens' plans
// copied from the donor's parens'. Null, with nothing made, when a path
// the image names is not in its place in the copy's cells.
Plan* plan_from_image(const PlanImage& t, const PlanEntry& e, std::int32_t tail, const Cell* donor_cells,
                      const NodeId* donor_contexts) {
    const std::size_t table = steps_offset(tail) - sizeof(Plan);
    Plan* const plan = plan_with_room(e.code, e.stamp, tail, t.bytes.size() - table, false);
    auto* const base = reinterpret_cast<std::byte*>(plan);
    copy_image(base + sizeof(Plan), t.bytes.data(), t.bytes.size());
    plan->spare = base + sizeof(Plan) + t.bytes.size();
    plan->step_count = t.steps;
    const Cell* const cells = cell_at(e.code, 0);
    const auto moved = reinterpret_cast<std::uintptr_t>(base);
    for (const std::uint32_t off : t.pointers) {
        std::uintptr_t v;
        std::memcpy(&v, base + off, sizeof v);
        v += moved;
        std::memcpy(base + off, &v, sizeof v);
    }
    for (int k = 0; k < 2; ++k)
        for (const std::uint32_t off : t.contexts[k]) reinterpret_cast<Cell*>(base + off)->set_word_context(e.contexts[k]);
    for (std::size_t i = 0; i < t.paths.size(); ++i) {
        Operand& o = *reinterpret_cast<Operand*>(base + t.paths[i]);
        const Cell& c = cells[o.at];
        if (c.type() != t.path_types[i]) [[unlikely]] {
            delete_plan(plan);
            return nullptr;
        }
        o.path = c.series_node();
    }
    for (const std::uint32_t off : t.labels) {
        Step& c = *reinterpret_cast<Step*>(base + off);
        const Cell& path = cells[c.target.at];
        if (is_path_kind(path.type()) && tail_of(path.series_node()) > 0) c.label = path_label(path.series_node());
    }
    for (const std::uint32_t off : t.methods) take_own_method(*reinterpret_cast<Step*>(base + off));
    if (donor_cells != nullptr && !t.parens.empty()) {
        const Renaming none{};
        PlanCopy<CopyMode::known> parens(*plan, none, donor_cells, cells, donor_contexts, e.contexts);
        for (const std::uint32_t off : t.parens) parens.paren_plan(*reinterpret_cast<Step*>(base + off));
    }
    return plan;
}

// The plan of e's block (tail cells) copied from from, the plan of the same
// block of the donor d, another copy of the family; null when the two do
// not read the same but for a renaming.
Plan* copied_plan(const Plan& from, const Donor& d, const PlanEntry& e, std::int32_t tail) {
    if (from.tail != tail) return nullptr;
    Renaming r;
    r.from_stamp = d.stamp;
    r.to_stamp = e.stamp;
    const Cell* const a = cell_at(from.code, 0);
    const Cell* const b = cell_at(e.code, 0);
    const bool known = e.contexts[0] != 0;  // two copies of a template's
    if (!known && !same_but_renamed(a, b, tail, r, true)) return nullptr;
    PlanImage* const image = known ? &image_of(false, e.family, e.block) : nullptr;
    if (image != nullptr && image_fits(*image, e, tail) &&
        (from.step_count == image->steps || from.step_count == image->source_steps)) {
        if (Plan* const plan = plan_from_image(*image, e, tail, a, d.contexts)) return plan;
    }
    // Room for the donor's steps and an operator in the plan's own
    // allocation; a copy to be kept as an image, all it takes there.
    const std::size_t room = image != nullptr ? copy_bytes(from)
                                              : static_cast<std::size_t>(from.step_count) * sizeof(Step) + sizeof(Infix);
    Plan* const plan = plan_with_room(e.code, e.stamp, tail, room);
    bool ok;
    if (known) {
        PlanCopy<CopyMode::known> copy(*plan, r, a, b, d.contexts, e.contexts);
        for (std::int32_t pos = 0; pos < tail && copy.ok(); ++pos)
            if (from.at[pos] != nullptr) plan->at[pos] = copy.copy(from.at[pos]);
        ok = copy.ok();
        if (ok) ImageRecord(*image, *plan, e, false).record(e, from.step_count);
    } else {
        PlanCopy<CopyMode::found> copy(*plan, r);
        for (std::int32_t pos = 0; pos < tail && copy.ok(); ++pos)
            if (from.at[pos] != nullptr) plan->at[pos] = copy.copy(from.at[pos]);
        ok = copy.ok();
    }
    if (ok) return plan;
    delete_plan(plan);
    return nullptr;
}

// The plan of the donor of e's block, live, or null.
const Plan* donor_plan(const Donor& d) {
    if (d.code == 0 || !memory::node_in_use(d.code) || memory::buffer(d.code)->stamp != d.stamp) return nullptr;
    // The copies of a template share their family's stamp: a node of a dead
    // donor taken by another copy of the family bears it too, under other
    // contexts.
    const PlanEntry& de = entry_of(d.code);
    return de.code == d.code && de.stamp == d.stamp && de.contexts[0] == d.contexts[0] &&
                   de.contexts[1] == d.contexts[1]
               ? de.plan
               : nullptr;
}

// The plan of e, a block of a family of copies: a copy of the donor's plan
// when it has one, else, from the block's second run (not first), a new
// plan, which the next copies copy. Null for a first run with no donor.
Plan* shared_plan(PlanEntry& e, std::int32_t tail, bool first) {
    Donor& d = donor_of(e.family, e.block);
    // The two alike: filled from one template's result (its stamp the
    // family), or made from one body (its node the family).
    if (d.family == e.family && d.block == e.block && (d.contexts[0] != 0) == (e.contexts[0] != 0))
        if (const Plan* const from = donor_plan(d)) e.plan = copied_plan(*from, d, e, tail);
    if (e.plan == nullptr) {
        if (first) return nullptr;
        e.plan = new_plan(e.code, e.stamp, tail);
    }
    d = Donor{e.family, e.block, e.code, e.stamp, {e.contexts[0], e.contexts[1]}};
    return e.plan;
}

// --- One plan for the first runs of every copy ---------------------------------------
//
// Most copies of a method run each of their blocks once or twice (objects
// made for a computation and dropped), and a plan copied for each costs more
// than the run it serves. So the copies of a family filled from one
// template's result, whose blocks all bear the family's stamp while their
// cells are unchanged, run a block the first time by one plan of the
// family's, decoded from whichever copy first reached each position. Its
// operands that name what is each copy's own (a word of the copy's function
// context or object, any path) are read through the running copy's cells
// (Operand::own); their words are kept unbound, so that a read that does not
// go through the cells finds nothing and gives way. A step that names a
// copy's own where the runner reads no cells (a call of the copy's own
// method, an operator or a lit-word of its own) is not shared: the family's
// plan is given up (its stamp changed, so that the runs holding it give way
// at their next expression) and the family copies plans as before. A copy's
// block run a second time gets a plan of its own, the family's settled to
// its cells, whose reads are the quicker ones of any plan.

// Whether w is bound to one of own's two contexts (a copy's function
// context and its object's), and which: Operand::own_function or own_object.
std::uint8_t own_binding(const Cell& w, const NodeId* own) {
    const TypeId t = w.type();
    if (t < TypeId::word || t > TypeId::refinement || w.word_context() == 0) return 0;
    if (w.word_context() == own[0]) return Operand::own_function;
    return w.word_context() == own[1] ? Operand::own_object : 0;
}

// The marks of a step decoded in a family's shared plan from cells, the
// code of the copy with the contexts own: checked whole first (check), then
// made (mark), so that a step that cannot be shared is left as decoded.
class OwnMarks {
public:
    // never: a node alive while any copy is, that never bears the stamp of
    // their blocks (the function's spec, which the copies share).
    OwnMarks(const Cell* cells, const NodeId* own, NodeId never) : cells_(cells), own_(own), never_(never) {}

    // Whether s and the steps it holds can be shared.
    bool check(const Step& s) {
        mark_ = false;
        return step(const_cast<Step&>(s));
    }
    // Marks s, checked, and the steps it holds.
    void mark(Step& s) {
        mark_ = true;
        step(s);
    }

private:
    bool step(Step& s) {
        // A target read or stored through the cells: a set-word's, a path's
        // head; a call's names its frame, which the cells are not read for.
        const bool stored = s.kind == StepKind::set_word || s.kind == StepKind::set_call ||
                            s.kind == StepKind::set_operators || s.kind == StepKind::set_chain ||
                            s.kind == StepKind::chain || s.kind == StepKind::set_field_word ||
                            s.kind == StepKind::counter || s.target.kind == Operand::Kind::path ||
                            s.target.kind == Operand::Kind::index;
        // A set-word that names a frame (all but set_word's and a counter's):
        // the own steps' runner binds it as the running copy does.
        const bool labelled = s.kind == StepKind::set_call || s.kind == StepKind::set_operators ||
                              s.kind == StepKind::set_chain || s.kind == StepKind::set_field_word;
        const std::uint8_t target_own = own_binding(s.target.word, own_);
        if (!operand(s.target, stored) || !operand(s.head, true) || !operand(s.after, true)) return false;
        // A path call's frame is named by its path's field word: each copy's own.
        if (own_binding(s.label, own_) != 0 && s.kind != StepKind::path_call) return false;
        if (mark_ && s.kind == StepKind::path_call) s.label.set_word_context(0);
        if (mark_) s.plans[0].family = s.plans[1].family = true;
        if (labelled && target_own != 0 && mark_) {
            s.shared_kind = s.kind;
            s.kind = StepKind::own_set;
        }
        for (const Step* a : s.args)
            if (a != nullptr && a != &no_step && !step(const_cast<Step&>(*a))) return false;
        for (std::int32_t i = 0; i < s.infix_count; ++i) {
            Infix& f = s.infix[i];
            if (!operand(f.oper, false) || !operand(f.right, true)) return false;
            if (f.operand != nullptr && !step(const_cast<Step&>(*f.operand))) return false;
        }
        return true;
    }

    // Marks o; false when it names a copy's own where that cannot be read
    // through the cells (word_ok: its word may be the copy's own).
    bool operand(Operand& o, bool word_ok) {
        if ((o.own & Operand::own_path) == 0 && o.path != 0) {
            const Cell& c = cells_[o.at];
            if (!is_path_kind(c.type()) || c.series_node() != o.path || memory::buffer(never_)->stamp == o.path_stamp)
                return false;
            if (mark_) {
                o.own |= Operand::own_path;
                o.path = never_;  // every check of the path's stamp fails, and looks for own_path
            }
        }
        if ((o.own & Operand::own_words) != 0) return true;  // an argument kept at its own position too
        const std::uint8_t which = own_binding(o.word, own_);
        if (which == 0) return true;
        if (!word_ok || o.kind == Operand::Kind::quoted) return false;
        // The cells must name the word where the run will look for it.
        const Cell& r = relative_word(o, cells_);
        if (r.type() < TypeId::word || r.type() > TypeId::refinement || r.word_context() != o.word.word_context() ||
            r.word_index() != o.word.word_index() || r.word_symbol() != o.word.word_symbol())
            return false;
        if (!mark_) return true;
        o.own |= which;
        o.word.set_word_context(0);
        o.on_stack = false;
        o.versioned = false;
        o.version = 0;
        o.seen = nullptr;
        o.values = 0;
        return true;
    }

    const Cell* cells_;
    const NodeId* own_;
    NodeId never_;
    bool mark_ = false;
};

// The runs of a copy's block by its family's shared plan, before it takes
// one of its own: at most three. A copy run a few times and dropped (an
// object made for a computation) then never pays for a plan of its own
// (settled_plan: about a thousand instructions for a block of a few steps,
// the slow reads of two to four runs of it); but a copy run again and again pays for a slow run more (Bounce's balls, each
// bounced fifty times, paid 3.7% for eight slow runs each). So each family
// block watches its copies: once most of those run a second time come back
// for a run past shared_runs (at least two of them), its copies settle at
// their second run.
constexpr std::uint8_t shared_runs = 3;

// Notes that a copy of e's family came back for a run of e's block past
// shared_runs, having run it so often by the family's plan.
__attribute__((noinline)) void note_run_past_shared(const PlanEntry& e) {
    FamilyPlan& f = family_plan_of(e.family, e.block);
    if (f.family != e.family || f.block != e.block || f.settles) return;
    if (f.more < 0xFFFF) ++f.more;
    if (f.more >= 2 && f.more > f.again / 2) f.settles = true;
}

// Whether e's block, run a second time, settles now (its family's copies
// mostly come back for a run past shared_runs); else the run is noted.
__attribute__((noinline)) bool settles_at_second_run(const PlanEntry& e) {
    FamilyPlan& f = family_plan_of(e.family, e.block);
    if (f.family != e.family || f.block != e.block) return false;
    if (f.settles) return true;
    if (f.again < 0xFFFF) ++f.again;
    return false;
}

// --- First runs walked where a copy runs a block once ---------------------------------
//
// A block that a copy's own plan enters (a branch or a paren of a copy's
// plan, not the family's) takes a plan of its own at its first run, copied
// from another copy's. Where most copies run such a block once (a branch
// taken once in a copy's loop, an object made for one computation), that
// copy costs more than the walker's run: each family block watches whether
// the copies whose first run walked come back for another, and while fewer
// than half do, its copies walk their first run. One that copies come back
// to takes its plan at the first run again, as before. Loops and expression
// natives look their blocks up once for many runs, and copy at once.

// Whether the first run of e's block walks: the family's first two do, and
// the rest while fewer than half of those came back.
__attribute__((noinline)) bool walks_first_run(const PlanEntry& e) {
    FirstWalks& w = first_walks_of(e.family, e.block);
    if (w.family != e.family || w.block != e.block) w = FirstWalks{e.family, e.block, 0, 0};
    if (w.walked >= first_walks_tried && w.back * 2 >= w.walked) return false;
    if (w.walked == 0xFFFF) {  // halved, so that the ratio stays
        w.walked /= 2;
        w.back /= 2;
    }
    ++w.walked;
    return true;
}

// Notes that a copy whose first run of e's block walked came back.
__attribute__((noinline)) void walked_copy_back(const PlanEntry& e) {
    FirstWalks& w = first_walks_of(e.family, e.block);
    if (w.family == e.family && w.block == e.block && w.back < w.walked) ++w.back;
}

// The plan of e's block for its first runs, the family's (made now when the
// family has none); null when the family's copies copy their plans.
Plan* first_run_plan(const PlanEntry& e, std::int32_t tail) {
    FamilyPlan& f = family_plan_of(e.family, e.block);
    if (f.family != e.family || f.block != e.block) {
        release_plan(f.plan);
        f = FamilyPlan{e.family, e.block, nullptr};
    }
    if (f.plan == nullptr) {
        f.plan = new_plan(e.code, e.stamp, tail);
        f.plan->family = e.family;
        f.plan->family_block = e.block;
    }
    return f.plan->tail == tail ? f.plan : nullptr;
}

// The plan of its own for e's block, settled from its family's shared plan;
// null when the family has none.
Plan* settled_plan(const PlanEntry& e, std::int32_t tail) {
    const FamilyPlan& f = family_plan_of(e.family, e.block);
    if (f.family != e.family || f.block != e.block || f.plan == nullptr || f.plan->tail != tail) return nullptr;
    const Plan& from = *f.plan;
    PlanImage& image = image_of(true, e.family, e.block);
    if (image_fits(image, e, tail) && from.step_count == image.source_steps)
        if (Plan* const plan = plan_from_image(image, e, tail, nullptr, nullptr)) return plan;
    Plan* const plan = plan_with_room(e.code, e.stamp, tail, copy_bytes(from));
    Renaming none;
    PlanCopy<CopyMode::settled> copy(*plan, none, cell_at(e.code, 0));
    // A position the family's plan leaves to the walker is decoded again:
    // what a copy's own plan reads may be read there.
    for (std::int32_t pos = 0; pos < tail; ++pos)
        if (from.at[pos] != nullptr && from.at[pos] != &no_step) plan->at[pos] = copy.copy(from.at[pos]);
    ImageRecord(image, *plan, e, true).record(e, from.step_count);
    return plan;
}

// s, just decoded in plan, a family's shared plan, at a position of code,
// a copy's block: marked (OwnMarks) for every copy to run; else the
// walker's, for every copy's first runs.
const Step* shared_step(Plan& plan, NodeId code, const Step* s) {
    if (s == &no_step) return s;
    const FamilyPlan& f = family_plan_of(plan.family, plan.family_block);
    const PlanEntry& e = entry_of(code);
    if (e.code == code && e.family == plan.family && e.block == plan.family_block && e.contexts[0] != 0 &&
        e.stamp == memory::buffer(code)->stamp && f.plan == &plan) {
        const Cell* const fn = context::owner(e.contexts[0]);
        if (fn->is(TypeId::function)) {
            OwnMarks marks(cell_at(code, 0), e.contexts, fn->code_spec());
            if (marks.check(*s)) {
                marks.mark(const_cast<Step&>(*s));
                return s;
            }
        }
    }
    return &no_step;
}

}  // namespace

void copied_blocks(const CopyOf& copy, const NodeId* nodes, const bool* runs, std::int32_t count) {
    if (!compiling || count <= 0 || count > 0xFFFF) return;
    // A template's copies bear the family's stamp, so that one plan may
    // serve them all (first_run_plan); copies of a body, one of their own.
    const std::uint32_t stamp = copy.fn_ctx != 0 ? copy.family : new_stamp();
    for (std::int32_t b = 0; b < count; ++b) {
        memory::set_first_stamp(memory::buffer(nodes[b]), stamp);  // a fresh copy
        if (!runs[b]) continue;
        PlanEntry& e = take_entry(nodes[b]);
        e = PlanEntry{nodes[b], stamp, nullptr, copy.family, static_cast<std::uint16_t>(b), true, 0,
                      {copy.fn_ctx, copy.obj_ctx}};
    }
}

std::uint32_t copies_stamp(std::uint32_t family, std::uint32_t wraps) {
    return compiling && wraps == stamp_wraps ? family : 0;
}

void copied_code_blocks(const CopyOf& copy, const NodeId* nodes, const std::uint8_t* code, std::int32_t count) {
    for (std::int32_t i = 0; i < count; ++i) {
        const NodeId node = nodes[code[i]];
        PlanEntry& e = take_entry(node);
        e = PlanEntry{node, copy.family, nullptr, copy.family, code[i], true, 0, {copy.fn_ctx, copy.obj_ctx}};
    }
}

// --- Plans of a spec block bound again ------------------------------------------------
//
// A spec made again from one prototype (`make proto [x: i]` in a function or
// a loop) is bound to each new object in turn, and would be decoded anew
// for each. When binding renamed one object's context into the next and
// changed nothing else (context::rebind_renamed), its plans are renamed in
// place instead: every step reads the new object where it read the old
// one, and checks what it reads as every step does. The series of the tree
// get new stamps all the same, so that whatever else was made from them
// (paths a step of other code keeps, parse's tables, method templates)
// sees them changed.

namespace {

// Renames, in place, a plan's steps from one context to another and its
// series' stamps to their new ones (olds[i] to news[i] of nodes[i]).
// Renaming a step twice (an argument also kept at its own position) leaves
// it as once.
class PlanRename {
public:
    PlanRename(NodeId from, NodeId to, const NodeId* nodes, const std::uint32_t* olds, const std::uint32_t* news,
               std::int32_t count)
        : from_(from), to_(to), nodes_(nodes), olds_(olds), news_(news), count_(count) {}

    void plan(Plan& p, std::uint32_t old_stamp, std::uint32_t new_stamp) {
        p.stamp = new_stamp;
        p.loop_body.reset();  // collected from the steps as they read before
        for (std::int32_t pos = 0; pos < p.tail; ++pos)
            if (p.at[pos] != nullptr && p.at[pos] != &no_step) step(*p.at[pos], old_stamp, new_stamp);
    }

private:
    // The steps of a plan were made in its own storage, never const.
    void step(const Step& kept, std::uint32_t old_stamp, std::uint32_t new_stamp) {
        Step& s = const_cast<Step&>(kept);
        const bool renamed = operand(s.target);
        operand(s.head);
        operand(s.after);
        word(s.label);
        if (s.stamp == old_stamp) s.stamp = new_stamp;
        for (const Step* a : s.args)
            if (a != nullptr && a != &no_step) step(*a, old_stamp, new_stamp);
        for (std::int32_t i = 0; i < s.infix_count; ++i) {
            s.infix[i].int_literal = false;  // another block's cells: read them
            operand(s.infix[i].oper);
            operand(s.infix[i].right);
            if (s.infix[i].operand != nullptr) step(*s.infix[i].operand, old_stamp, new_stamp);
        }
        if (renamed) take_own_method(s);
    }
    // Renames w when it is a word of from; true then.
    bool word(Cell& w) const {
        const TypeId t = w.type();
        if (t < TypeId::word || t > TypeId::refinement || w.word_context() != from_) return false;
        w.set_word_context(to_);
        return true;
    }
    // Renames o's word (true when it was from's) and its path's stamp.
    bool operand(Operand& o) const {
        const bool renamed = word(o.word);
        if (renamed) {
            o.seen = nullptr;
            o.values = 0;
            o.version = 0;
            o.versioned = false;  // another context's word: read as it holds now
        }
        if (o.path == 0) return renamed;
        for (std::int32_t i = 0; i < count_; ++i)
            if (nodes_[i] == o.path && o.path_stamp == olds_[i]) {
                o.path_stamp = news_[i];
                break;
            }
        return renamed;
    }

    NodeId from_, to_;
    const NodeId* nodes_;
    const std::uint32_t* olds_;
    const std::uint32_t* news_;
    std::int32_t count_;
};

// The most blocks of a tree renamed_blocks renames.
constexpr std::int32_t renamed_most = 64;

// The plan entry of node when it holds a plan made under the node's stamp now.
PlanEntry* planned(NodeId node) {
    PlanEntry& e = entry_of(node);
    const std::uint32_t stamp = memory::buffer(node)->stamp;
    return e.code == node && e.stamp == stamp && stamp != 0 ? &e : nullptr;
}

// renamed_blocks of a tree a block of which has a plan (at most
// renamed_most blocks).
__attribute__((noinline)) bool renamed_plans(const NodeId* nodes, std::int32_t count, NodeId from, NodeId to) {
    constexpr std::int32_t most = renamed_most;
    PlanEntry* entries[most];
    bool plans = false;
    for (std::int32_t i = 0; i < count; ++i) {
        PlanEntry* const e = entries[i] = planned(nodes[i]);
        if (e == nullptr || e->plan == nullptr) continue;
        if (e->plan->users > 0) return false;  // running: its steps are in use as they read now
        plans = true;
    }
    std::uint32_t olds[most], news[most];
    const std::uint32_t wraps = stamp_wraps;
    for (std::int32_t i = 0; i < count; ++i) {
        SeriesBuffer* const buf = memory::buffer(nodes[i]);
        olds[i] = buf->stamp;
        news[i] = new_stamp();
        memory::set_stamp(buf, news[i]);
        if (entries[i] != nullptr) entries[i]->stamp = news[i];
    }
    if (stamp_wraps != wraps) return false;  // every plan went with the old stamps: touched
    if (!plans) return true;
    PlanRename rename(from, to, nodes, olds, news, count);
    for (std::int32_t i = 0; i < count; ++i)
        if (entries[i] != nullptr && entries[i]->plan != nullptr) rename.plan(*entries[i]->plan, olds[i], news[i]);
    return true;
}

}  // namespace

bool renamed_blocks(const NodeId* nodes, std::int32_t count, NodeId from, NodeId to) {
    if (count > renamed_most) return false;
    for (std::int32_t i = 0; i < count; ++i) {
        const PlanEntry& e = entry_of(nodes[i]);
        if (e.code == nodes[i] && e.plan != nullptr) return renamed_plans(nodes, count, from, to);
    }
    // No plan to rename (a spec bound again, most often, which is run as
    // plain sets): new stamps, an entry that noted a first run under the
    // old one kept for the new.
    const std::uint32_t wraps = stamp_wraps;
    for (std::int32_t i = 0; i < count; ++i) {
        SeriesBuffer* const buf = memory::buffer(nodes[i]);
        PlanEntry& e = entry_of(nodes[i]);
        const bool noted = e.code == nodes[i] && e.stamp == buf->stamp && buf->stamp != 0;
        const std::uint32_t stamp = new_stamp();
        memory::set_stamp(buf, stamp);
        if (noted) e.stamp = stamp;
    }
    return stamp_wraps == wraps;  // else every plan went with the old stamps: touched
}

CopySource copy_sources[copy_source_slots];

namespace {

template <bool shared, bool walks>
Plan* copy_first_run(const Cell& blk, bool& family);

// plan_for, and for entry_plan_for (shared), the plan its family shares
// for a copy's first runs.
// family: set when the plan is a family's (shared only).
// walks: a block entry a copy's own plan makes, whose first run may walk
// (walks_first_run).
template <bool shared, bool walks = false>
__attribute__((always_inline)) inline Plan* plan_lookup(const Cell& blk, bool& family) {
    const TypeId t = blk.type();
    if ((t != TypeId::block && t != TypeId::paren) || blk.series_head() < 0 || !compiling) return nullptr;
    const NodeId code = blk.series_node();
    SeriesBuffer* const buf = memory::buffer(code);
    PlanEntry& e = entry_of(code);
    if (e.code == code && e.stamp == buf->stamp && e.stamp != 0) {
        if (e.plan == nullptr) {
            const std::int32_t tail = tail_of(code);
            if (tail > max_plan_cells) return nullptr;
            if (plan_bytes > plan_budget) {
                drop_plans();
                return nullptr;
            }
            if (e.family != 0) {
                const bool first = e.fresh;  // a copy's block, run the first time
                e.fresh = false;
                if (e.contexts[0] != 0) {  // a template's copy
                    if (walks && first) {
                        if (walks_first_run(e)) {
                            e.early = walked_first;
                            return nullptr;
                        }
                    } else if (e.early == walked_first) {  // back, by whatever way in
                        e.early = walked_back;
                        walked_copy_back(e);
                    }
                    if (shared && e.early < shared_runs && (e.early != 1 || !settles_at_second_run(e))) {
                        if (Plan* const first_runs = first_run_plan(e, tail)) {
                            ++e.early;
                            ++first_runs->users;
                            family = true;
                            return first_runs;
                        }
                    } else {
                        if (e.early == shared_runs) [[unlikely]] note_run_past_shared(e);
                        e.plan = settled_plan(e, tail);
                    }
                }
                // A template's copy's block run other than by a block entry (a
                // loop's passes, an expression native's) takes a plan of its own
                // from its first run: such runs come many to a copy, and the
                // family's reads the copy's words the slow way.
                if (e.plan == nullptr && shared_plan(e, tail, first && (shared || e.contexts[0] == 0)) == nullptr)
                    return nullptr;
            } else {
                e.plan = new_plan(code, e.stamp, tail);
            }
        }
        ++e.plan->users;
        return e.plan;
    }
    return copy_first_run<shared, walks>(blk, family);
}

// plan_lookup of a block met for the first time (or since it changed):
// only stamped and remembered, but for a copy of code (note_copy), which
// is one family with its source's other copies from its first run, as a
// function's body copied from a source is. Out of line, so that the
// lookups of planned blocks keep no register for it.
template <bool shared, bool walks>
__attribute__((noinline)) Plan* copy_first_run(const Cell& blk, bool& family) {
    const NodeId code = blk.series_node();
    SeriesBuffer* const buf = memory::buffer(code);
    if (buf->stamp == 0) memory::set_first_stamp(buf, new_stamp());
    PlanEntry& n = take_entry(code);
    n = PlanEntry{code, buf->stamp, nullptr, 0, 0, false, 0, {}};
    CopySource& c = copy_sources[code & (copy_source_slots - 1)];
    if (c.copy != code) return nullptr;
    n.family = c.source;
    n.fresh = true;
    c.copy = 0;
    return plan_lookup<shared, walks>(blk, family);
}

}  // namespace

// The plan of blk for this run, held until leave_plan, or null: a block met
// for the first time (or since it changed) is only stamped and remembered,
// since most code runs once; the second run makes the plan. A block of a
// method's copy may run by a plan of another copy's from its first run
// (shared_plan).
Plan* plan_for(const Cell& blk) {
    bool family = false;
    return plan_lookup<false>(blk, family);
}

Plan* entry_plan_for(const Cell& blk) {
    bool family = false;
    return plan_lookup<true>(blk, family);
}

Plan* entry_plan_for(const Cell& blk, const PlanRef& ref, bool shared) {
    bool family = false;
    Plan* const plan = shared ? plan_lookup<true>(blk, family) : plan_lookup<false, true>(blk, family);
    ref.plan = plan;
    ref.deaths = plan_deaths;
    ref.drops = 0;
    ref.code = family ? 0 : blk.series_node();  // a family's plan is held for no block (family_first_run)
    return plan;
}

bool family_first_run(const Cell& blk, const PlanRef& ref) {
    if (tracing::state.on || !compiling || !blk.is(TypeId::block) || blk.series_head() < 0) return false;
    const NodeId code = blk.series_node();
    PlanEntry& e = entry_of(code);
    // A first run (e.early, counted to shared_runs) of a template's copy's
    // block with no plan of its own, as plan_lookup takes it.
    if (e.code != code || e.plan != nullptr || e.early >= shared_runs || e.contexts[0] == 0 ||
        memory::buffer(code)->stamp != e.stamp || plan_bytes > plan_budget)
        return false;
    // The plan held, read only while no plan died since it was taken, or
    // while it is the one the family of e's block has (an address compared).
    Plan* const f = ref.plan;
    if (ref.deaths != plan_deaths) {
        const FamilyPlan& fp = family_plan_of(e.family, e.block);
        if (fp.family != e.family || fp.block != e.block || fp.plan != f) return false;
        ref.deaths = plan_deaths;
    }
    if (f->orphan || f->family != e.family || f->family_block != e.block || f->stamp != e.stamp ||
        f->tail != tail_of(code))
        return false;
    // A copy's second run is left to plan_lookup where its family settles there.
    if (e.early == 1 && settles_at_second_run(e)) return false;
    e.fresh = false;
    ++e.early;
    return true;
}

Plan* made_plan(const Cell& blk) {
    if ((!blk.is(TypeId::block) && !blk.is(TypeId::paren)) || blk.series_head() < 0) return nullptr;
    Plan* const plan = made_plan_of(blk.series_node());
    if (plan != nullptr) ++plan->users;
    return plan;
}

namespace {

// The last path whose field a decode read, and the field's value cell (or
// null). A decode runs no code, and the shapes it tries for an expression
// read the same path again (as a call's head, then as a value): within one
// decode_step, the field a path names stays what it was. Building a shape
// allocates, so it forgets.
const Cell* path_read = nullptr;
const Cell* path_read_field = nullptr;

// path_field of path, read once for a decode_step.
const Cell* field_now(const Cell& path) {
    if (&path != path_read) {
        path_read_field = path_field(path);
        path_read = &path;
    }
    return path_read_field;
}

}  // namespace

// The shape of the native, action or function! fn for a step decoded or run
// before its first call (a loop body planned on its first pass, a branch not
// taken before, a method of an object just copied), built now as that call
// would build it. A spec that fails here (0) raises its error at the call.
__attribute__((noinline)) NodeId decoded_shape(const Cell& fn) {
    NodeId cache = built_shape(fn);
    if (cache != 0) return cache;
    path_read = nullptr;
    stack::ErrorCatchScope scope;  // the stacks stay as they are
    try {
        cache = build_cache(fn);
    } catch (const LanguageError&) {
        cache = 0;
    }
    return cache;
}

void build_call_shape(const Cell& fn) { decoded_shape(fn); }

namespace {

// Keeps the path pnode with o, and its stamp (giving it one): the path may
// change apart from the code, and a step then gives way.
void keep_path(Operand& o, NodeId pnode) {
    SeriesBuffer* const buf = memory::buffer(pnode);
    if (buf->stamp == 0) memory::set_first_stamp(buf, new_stamp());
    o.path = pnode;
    o.path_stamp = buf->stamp;
}

// Makes o the path at of cells: an object path, read through object_field,
// with a cache of its own for the two-word paths `word/field`. The path's
// node and stamp are kept for every path of words.
void decode_path(const Cell* cells, std::int32_t at, Operand& o) {
    const Cell& c = cells[at];
    const NodeId pnode = c.series_node();
    const std::int32_t head = c.series_head();
    const std::int32_t tail = tail_of(pnode);
    const Cell* const pc = cell_at(pnode, 0);
    bool words = head >= 0 && tail >= head + 2;
    for (std::int32_t i = head; words && i < tail; ++i) words = pc[i].is(TypeId::word);
    if (words) {
        decode_word(pc, head, o);
        if (tail == head + 2) o.field_sym = pc[head + 1].word_symbol();
        keep_path(o, pnode);
    }
    o.kind = Operand::Kind::path;
    o.at = at;
}

// Whether the paren of a path computes what pure_paren_value reads, as far
// as its cells tell: no store, no word holding a function other than an
// operator, no path naming one, parens of the same. Its value is read at
// every run, and a paren outside these would only make each run give way.
bool reading_paren(const Cell& paren, int depth) {
    const NodeId node = paren.series_node();
    const std::int32_t tail = tail_of(node);
    if (paren.series_head() < 0 || paren.series_head() >= tail || depth > 2) return false;
    const Cell* const pc = cell_at(node, 0);
    for (std::int32_t i = paren.series_head(); i < tail; ++i) {
        const Cell& c = pc[i];
        const Cell* v = nullptr;
        if (c.is(TypeId::word) || c.is(TypeId::get_word)) v = peek_word_value(c);
        else if (c.is(TypeId::path)) v = field_now(c);
        else if (c.is(TypeId::paren)) {
            if (!reading_paren(c, depth + 1)) return false;
            continue;
        } else if (!inert_argument(c.type())) {
            return false;
        }
        if (v != nullptr && is_function_type(v->type()) && !v->is(TypeId::op)) return false;
    }
    return true;
}

// Whether a path's index element that has no value to read now is a paren
// whose block has no plan yet (its runs by the walk make one) that reads a
// value pure_paren_value computes, of a series index_read takes by such a
// value: the step reads it once the plan is made.
bool unplanned_index(const Cell& series, const Cell& element) {
    switch (series.type()) {
    case TypeId::block: case TypeId::paren: case TypeId::hash: case TypeId::string: case TypeId::binary:
    case TypeId::vector: case TypeId::map:
        break;
    default:
        return false;
    }
    return element.is(TypeId::paren) && element.series_head() >= 0 && made_plan_of(element.series_node()) == nullptr &&
           reading_paren(element, 0);
}

// Makes o the path at of cells when it is an index path, `word/1` or
// `word/:i`, whose word holds a series that index_read takes and whose index
// is an integer or a get-word holding one now, read as a plain value (right:
// an integer, an integer operator's right operand), or `word/(i + 1)`,
// whose paren pure_paren_value computes (unplanned_index before its first
// plan: not as a right operand, whose value must be known); the path's node
// and stamp are kept (the path may change apart from the code).
bool decode_index(const Cell* cells, std::int32_t at, bool right, Operand& o) {
    const Cell& c = cells[at];
    const NodeId pnode = c.series_node();
    const std::int32_t head = c.series_head();
    // A path taken far past its head (its index cell beyond what a step
    // keeps) is the walker's.
    if (head < 0 || head >= INT16_MAX || tail_of(pnode) != head + 2) return false;
    const Cell* const pc = cell_at(pnode, 0);
    if (!pc[head].is(TypeId::word)) return false;
    Cell scratch;
    const Cell* const index = selector_index(pc[head + 1], scratch);
    const Cell* const series = peek_word_value(pc[head]);
    Cell value;
    if (series == nullptr ||
        (index == nullptr ? right || !unplanned_index(*series, pc[head + 1])
                          : !index_read(*series, *index, value) ||
                                (right ? !value.is(TypeId::integer) : !plain_value(value.type()))))
        return false;
    decode_word(pc, head, o);
    o.kind = Operand::Kind::index;
    o.at = at;
    o.selector = head + 1;
    keep_path(o, pnode);
    return true;
}

// o as the path at of cells, pnode from head, read or stored through its
// selectors in one pass: an index operand whose selector, -1 - head, says so.
void selector_operand(Operand& o, std::int32_t at, NodeId pnode, std::int32_t head) {
    o.kind = Operand::Kind::index;
    o.at = at;
    o.selector = -1 - head;
    keep_path(o, pnode);
}

// Makes o the path at of cells when it is a path of three or more
// selectors (selector_read) that reads a plain value now (right: an
// integer); the path's node and stamp are kept, as for an index path.
bool decode_selectors(const Cell* cells, std::int32_t at, bool right, Operand& o) {
    const Cell& c = cells[at];
    const NodeId pnode = c.series_node();
    const std::int32_t head = c.series_head();
    Cell value;
    if (head < 0 || tail_of(pnode) < head + 3 || !selector_read(pnode, head, value) ||
        (right ? !value.is(TypeId::integer) : !plain_value(value.type())))
        return false;
    selector_operand(o, at, pnode, head);
    return true;
}

// Makes o the set-path at of cells when it stores through three or more
// selectors (selector_store), the last an integer or a get-word, or a word
// after an index (a/1/value:; a path of words alone is an object path,
// decode_path's); the path's node and stamp are kept, as for an index path.
bool decode_store_selectors(const Cell* cells, std::int32_t at, Operand& o) {
    const NodeId pnode = cells[at].series_node();
    const std::int32_t head = cells[at].series_head();
    const std::int32_t tail = tail_of(pnode);
    if (head < 0 || tail < head + 3) return false;
    const Cell* const pc = cell_at(pnode, 0);
    if (!index_element(pc[tail - 1]) &&
        !(pc[tail - 1].is(TypeId::word) && std::any_of(pc + head + 1, pc + tail - 1, index_element)))
        return false;
    selector_operand(o, at, pnode, head);
    return true;
}

// The target of the set-path at of cells: an index path (decode_index), a
// store through selectors (decode_store_selectors), else a path (decode_path).
void decode_set_target(const Cell* cells, std::int32_t at, Operand& o) {
    if (!decode_index(cells, at, false, o) && !decode_store_selectors(cells, at, o)) decode_path(cells, at, o);
}

// The operands a simple value's operators take: integers, and floats after a float.
bool number(const Cell& c) { return c.is(TypeId::integer) || c.is(TypeId::float_); }

// The types whose operators a chain computes with no frame besides numbers
// (typed_operator): scalars that, as literals, evaluate to themselves.
inline bool typed_scalar(TypeId t) {
    return t == TypeId::pair || t == TypeId::tuple || t == TypeId::date || t == TypeId::money;
}

// Decodes an operand of a simple value: the head (any value that evaluates
// to itself, a word or get-word holding a plain value, or an object path) or
// an operator's right operand. Writes nothing when the cell is none of these.
// now: the value it holds now, null when that is not known here (an index
// path's, which decode_index has read).
bool decode_operand(const Cell* cells, std::int32_t at, bool right, Operand& out, const Cell*& now) {
    const Cell& c = cells[at];
    now = nullptr;
    // A get-word holding a plain value gives what a word holding it gives,
    // read through the same binding: it is decoded as one.
    if (c.is(TypeId::word) || (!right && c.is(TypeId::get_word))) {
        const Cell* v = value_cell(c);
        if (v == nullptr || (right ? !number(*v) : !plain_value(v->type()))) return false;
        decode_word(cells, at, out);
        now = v;
        return true;
    }
    if (right) {
        if (c.is(TypeId::path)) {
            if (decode_index(cells, at, true, out) || decode_selectors(cells, at, true, out)) return true;
            const Cell* v = field_now(c);  // an object's field
            if (v == nullptr || !number(*v)) return false;
            decode_path(cells, at, out);
            now = v;
            return true;
        }
        if (!number(c)) return false;
    } else if (c.is(TypeId::path)) {
        const Cell* v = field_now(c);
        if (v == nullptr || !plain_value(v->type()))
            return decode_index(cells, at, false, out) || decode_selectors(cells, at, false, out);
        decode_path(cells, at, out);
        now = v;
        return true;
    } else if (!inert_argument(c.type()) && !typed_scalar(c.type())) {
        return false;
    }
    out.kind = Operand::Kind::literal;
    out.at = at;
    now = &c;
    return true;
}

// Decodes the right operand of a char! head's comparison (current = #"a"),
// which char_infix computes: a char! as it stands, or a word that holds one
// now, or none (a field not set yet, as when an object's method first runs:
// char_infix gives way while it holds no char!). Writes nothing when the
// cell is none of these.
bool decode_char_operand(const Cell* cells, std::int32_t at, Operand& out, const Cell*& now) {
    const Cell& c = cells[at];
    if (c.is(TypeId::char_)) {
        out.kind = Operand::Kind::literal;
        out.at = at;
        now = &c;
        return true;
    }
    const Cell* const v = c.is(TypeId::word) ? value_cell(c) : nullptr;
    if (v == nullptr || !(v->is(TypeId::char_) || v->is(TypeId::none))) return false;
    decode_word(cells, at, out);
    now = v;
    return true;
}

// Whether an operator of a simple value computes as one does with a left
// operand that is a float! (floats: the head is one) and a right operand
// that holds right now: integers all along (integer_operators), or a float! head
// and arithmetic with integers and floats, the last operator maybe a
// comparison (float_infix; decode_value checks that it is the last). Any
// other mix (an integer's operator taking a float) is a chain's.
bool simple_numbers(bool floats, const Cell* right) {
    return floats || right == nullptr || !right->is(TypeId::float_);
}

// Whether an operand that held now when decoded (null: not known there) is
// one whose operators compute in place, with no frame: a number.
bool frameless_value(const Cell* now) {
    return now == nullptr || now->is(TypeId::integer) || now->is(TypeId::float_) || now->is(TypeId::char_);
}

// Whether a chain's operand that held now when decoded is one whose
// arithmetic may compute in place (number_operator): a number, or a pair!,
// tuple!, date! or money!, whose usual cases are their datatypes' own
// (math_exact), or a logic! (and, or, xor, = and <> of two: logic_operator).
bool frameless_chain_value(const Cell* now) {
    return frameless_value(now) || typed_scalar(now->type()) || now->is(TypeId::word) || now->is(TypeId::logic);
}

// Decodes the simple value at pos into s (head, operators, the word after),
// as simple_value would compute it with the values the words hold now. A
// head that is no simple value's leaves s as it was.
bool decode_value(Plan& plan, const Cell* cells, std::int32_t pos, std::int32_t tail, Step& s) {
    const Cell* now;
    if (pos >= tail) return false;
    if (cells[pos].is(TypeId::lit_word)) {
        // Its value is its word!, bound as the lit-word is: the step keeps it.
        s.head.kind = Operand::Kind::quoted;
        s.head.word = cells[pos];
        s.head.word.set_type(TypeId::word);
        s.head.at = pos;
        now = &s.head.word;
    } else if (!decode_operand(cells, pos, false, s.head, now)) {
        return false;
    }
    const bool floats = now != nullptr && now->is(TypeId::float_);
    bool chars = now != nullptr && now->is(TypeId::char_);
    // Operators after a head of another type (a date!, a money!, a pair!)
    // are a chain's, which calls them: run_value computes numbers only.
    bool others = now != nullptr && !frameless_value(now);
    bool compared = false;  // a float! or char! head's comparison, which only the last operator may be
    std::int32_t at = pos + 1;
    while (at < tail && cells[at].is(TypeId::word)) {
        const Cell* value = peek_word_value(cells[at]);
        if (value == nullptr || !value->is(TypeId::op)) break;
        // A word that holds none now (a field not set yet, as when an
        // object's method first runs) is decoded as a number's or a char!'s,
        // whichever its operators take: run_value gives way while it holds
        // neither.
        if (others) [[unlikely]] {
            if (!now->is(TypeId::none) || s.head.kind != Operand::Kind::word) return false;
            chars = true;
            others = false;
        }
        if (compared || s.infix_count == max_infix || at + 1 >= tail) return false;
        Infix& f = add_infix(plan, s);
        f.op = *value;
        decode_word(cells, at, f.oper);
        f.k = fast_op(*value);
        if (f.k == FastOp::none) return false;
        // A char! head compares with a char! (char_infix) as its one operator.
        const bool char_compare = chars && s.infix_count == 1 && !arithmetic(f.k);
        if (!(decode_operand(cells, at + 1, true, f.right, now) ||
              (char_compare && decode_char_operand(cells, at + 1, f.right, now))) ||
            !simple_numbers(floats, now))
            return false;
        if (f.right.kind == Operand::Kind::literal && cells[f.right.at].is(TypeId::integer)) {
            f.int_literal = true;
            f.literal = cells[f.right.at].int_value();
        }
        compared = (floats || chars) && !arithmetic(f.k);
        at += 2;
    }
    if (at < tail && cells[at].is(TypeId::word)) decode_word(cells, at, s.after);
    s.next = at;
    return true;
}

std::int32_t decode_call(Plan& plan, const Cell* cells, std::int32_t pos, const Cell& fn, Step& s);
bool decodes_blocks(const Cell& fn);
bool decode_chain(Plan& plan, const Cell* cells, std::int32_t pos, Step& s);
void decode_paren(const Cell* cells, std::int32_t pos, Plan& plan, Step& s);
bool decode_path_call(Plan& plan, const Cell* cells, std::int32_t pos, Step& s, std::int32_t& next);
bool decode_refined_call(Plan& plan, const Cell* cells, std::int32_t pos, Step& s);

// Whether the word at pos holds a native, action or function! that takes
// no argument now (its shape plain), or the path there names an object's
// function! that does, and the word after it an operator: the call heads an
// operator chain then, whose operators take its value.
bool bare_head(const Cell* cells, std::int32_t pos, std::int32_t tail) {
    if (pos + 1 >= tail || !cells[pos + 1].is(TypeId::word)) return false;
    const Cell* v = nullptr;
    if (cells[pos].is(TypeId::word)) {
        v = peek_word_value(cells[pos]);
        if (v == nullptr || !(is_native_type(v->type()) || v->is(TypeId::function))) return false;
    } else if (cells[pos].is(TypeId::path)) {
        v = field_now(cells[pos]);
        if (v == nullptr || !v->is(TypeId::function)) return false;
    } else {
        return false;
    }
    const Cell* const op = peek_word_value(cells[pos + 1]);
    if (op == nullptr || !op->is(TypeId::op)) return false;
    const NodeId cache = decoded_shape(*v);
    return cache != 0 && shape_at(cache).plain && shape_at(cache).positional == 0;
}

// Whether body, of two cells or more, may be the whole body of a function!
// that is one call of a kernel (KernelHead::whole): two to five cells, its
// first a word that holds a native or an action with a leaf.
bool whole_kernel_candidate(const Cell& body) {
    if (tail_of(body.series_node()) - body.series_head() > 1 + max_arguments) return false;
    const Cell* const v = peek_word_value(*cell_at(body.series_node(), body.series_head()));
    if (v == nullptr) return false;
    if (v->is(TypeId::native)) return natives::leaf(static_cast<std::int32_t>(v->code_entry())) != nullptr;
    return v->is(TypeId::action) && actions::leaf_reads_only(static_cast<Action>(v->code_entry()));
}

// Whether fn may be a function! that first tries a kernel (KernelHead), by
// a look at its body's first cells, before its slot of kernel_heads is
// looked at: decodes meet many functions, of many copies, that are not.
bool kernel_candidate(const Cell& fn) {
    if (!fn.is(TypeId::function)) return false;
    const Cell& body = *cell_at(fn.code_extra(), function::extra_body);
    if (function::body_pending(body)) return true;  // recheck_kernel fills it in
    if (!body.is(TypeId::block) || body.series_head() < 0 || tail_of(body.series_node()) - body.series_head() < 2)
        return false;
    const Cell* const cells = cell_at(body.series_node(), body.series_head());
    if (cells[0].is(TypeId::word)) return whole_kernel_candidate(body);
    if (!cells[0].is(TypeId::set_word) || !cells[1].is(TypeId::word)) return false;
    const Cell* const v = peek_word_value(cells[1]);
    return v != nullptr && v->is(TypeId::native);
}

// Makes s, a call step just decoded, a kernel_call when it is a direct call
// of a function! that first tries a kernel (KernelHead): a statement, a
// call's argument, a chain's operand, a set-word's value. A function whose
// whole body is its kernel's call (KernelHead::whole) is one too: the
// kernel's leaf on the call's arguments (kernel_step_value) is cheaper
// than a run of the body's lone leaf call, even with no frame.
void mark_kernel_call(Step& s) {
    if (s.kind != StepKind::call || !s.direct || !kernel_candidate(s.fn)) return;
    if (kernel_head(s.fn) != nullptr) s.kind = StepKind::kernel_call;
}

// Decodes the call at pos, when there is one, into s: a word holding a
// function, a method through a `word/field` path, or a word's function
// through a path of refinements. next: the index after its arguments, -1
// when not all were decoded (a refined call's are the walker's). A call that
// heads a chain (bare_head) is none: the chain is decoded instead. When it
// finds no call, s is left as it was, or blank.
bool decode_any_call(Plan& plan, const Cell* cells, std::int32_t pos, Step& s, std::int32_t& next) {
    const Cell& c = cells[pos];
    if (c.is(TypeId::word)) {
        if (bare_head(cells, pos, plan.tail)) return false;
        const Cell* v = peek_word_value(c);
        if (v == nullptr || !is_function_type(v->type())) return false;
        next = decode_call(plan, cells, pos, *v, s);
        return true;
    }
    if (!c.is(TypeId::path) || bare_head(cells, pos, plan.tail)) return false;
    if (decode_path_call(plan, cells, pos, s, next)) return true;
    s = Step{};
    next = -1;
    return decode_refined_call(plan, cells, pos, s);
}

// Decodes the argument at pos, a set-word's expression (append x: copy [] i,
// if x: find s y [...]), into s.args: the step a statement there would be,
// which run_call_step runs, pushing the value it stores. Its end is known
// where it stores a simple value (run_set_word checks the word after it);
// for another, only once it has run. Not in a family's shared plan, whose
// steps are marked for every copy as statements.
const Step* decode_step_in(Plan& plan, NodeId code, std::int32_t pos);
std::int32_t decode_set_argument(Plan& plan, std::int32_t pos, Step& s, bool& known) {
    if (plan.family != 0) return -1;
    const Step* const set = decode_step_in(plan, plan.code, pos);
    if (set == &no_step) return -1;
    const StepKind k = set->kind;
    if (k != StepKind::set_word && k != StepKind::set_call && k != StepKind::set_chain &&
        k != StepKind::set_field_word && k != StepKind::set_operators)
        return -1;
    Step& a = const_cast<Step&>(*set);  // kept among the plan's steps, as start_step gives them
    a.arg_at = pos;
    s.args[s.argc++] = &a;
    const std::int32_t next = k == StepKind::set_word ? a.next : -1;
    if (next < 0) known = false;
    return next;
}

// Decodes the argument at pos into s.args: a simple value or a call or a
// chain, a step of its own. Returns the index after it, or -1 when it is
// not decoded (no room left; a literal block unless blocks is set, which
// the walker's fetch pushes as it stands). known
// is cleared when that index is only what the step's run gives when no
// operator follows (a call's last argument takes any), or not known at all
// (-1: a call whose arguments were not all decoded, a chain whose end its
// run finds). The arguments after one that ends where no operator follows
// are decoded there, and run only where it did end there (run_argument
// checks each one's index). leaf_calls (a refined call's): a direct pure
// call is known to end there, as its run with no frame checks its last
// argument's word after it (chained_value).
template <bool leaf_calls = false>
std::int32_t decode_argument(Plan& plan, const Cell* cells, std::int32_t pos, Step& s, bool& known,
                             bool blocks = false) {
    if (s.argc == max_arguments || pos >= plan.tail || (!blocks && cells[pos].is(TypeId::block))) return -1;
    if (cells[pos].is(TypeId::set_word)) return decode_set_argument(plan, pos, s, known);
    Step& a = start_step(plan);  // blank until a decode fails past its first cell
    std::int32_t next;
    if (decode_any_call(plan, cells, pos, a, next)) {
        mark_kernel_call(a);
        if (next >= 0 && next < plan.tail && cells[next].is(TypeId::word) && !(leaf_calls && a.pure && a.direct))
            known = false;
    } else if (cells[pos].is(TypeId::paren)) {
        if (decode_chain(plan, cells, pos, a)) {  // (a + b) * c, operands of any type
            next = a.next;
        } else {  // run_paren takes the operators after it
            decode_paren(cells, pos, plan, a = Step{});
            next = pos + (a.infix_count != 0 ? 3 : 1);
            if (next < plan.tail && cells[next].is(TypeId::word)) {
                // A lone paren ends there while the word after it holds no
                // operator, which a call computing it with no frame checks
                // (run_chained_call); run_paren takes any operator there.
                if (a.infix_count == 0) decode_word(cells, next, a.after);
                else known = false;
            }
        }
    } else if (decode_value(plan, cells, pos, plan.tail, a)) {
        a.kind = StepKind::simple;
        next = a.next;
    } else if (decode_chain(plan, cells, pos, a = Step{})) {
        next = a.next;
    } else {
        drop_step(plan, a);
        return -1;
    }
    a.arg_at = pos;
    s.args[s.argc++] = &a;
    if (next < 0) known = false;
    return next;
}

// Decodes a get or literal argument at pos into s.args: the cell as
// fetch_plain_argument fetches it, as it stands, which a literal's step
// (a simple value whose head is that cell) gives to a direct call's
// arguments (a loop native's, repeat i n [...]); the calls that fetch
// their arguments one by one take none of it (quoted_at). Returns the index after it,
// or -1 when the cell is one that the fetch evaluates (a paren, a get-word,
// a get-path) or there is none: the arguments after it are not decoded.
std::int32_t decode_quoted(Plan& plan, const Cell* cells, std::int32_t pos, Step& s) {
    if (s.argc == max_arguments || pos >= plan.tail) return -1;
    const TypeId t = cells[pos].type();
    if (t == TypeId::paren || t == TypeId::get_word || t == TypeId::get_path) return -1;
    Step& a = start_step(plan);
    a.kind = StepKind::simple;
    a.head.kind = Operand::Kind::literal;  // no operator after it is taken
    a.head.at = pos;
    a.next = pos + 1;
    a.arg_at = quoted_at(pos);
    s.args[s.argc++] = &a;
    return pos + 1;
}

// Decodes the leading arguments of a call whose function has the shape
// cache (0: not built yet), from pos, each a step of its own (a get or
// literal one a place held), up to the first that is not decoded. Returns the index after the last argument when
// all were decoded and their ends known, else -1. blocks: literal blocks
// are decoded too (decode_argument).
std::int32_t decode_arguments(Plan& plan, const Cell* cells, std::int32_t pos, NodeId cache, Step& s,
                              bool blocks = false) {
    if (cache == 0 || !shape_at(cache).fetchable) return -1;
    const std::int32_t positional = shape_at(cache).positional;
    bool known = true;
    for (std::int32_t i = 0; i < positional && pos >= 0; ++i) {
        if (arg_kind(shape_cells(cache)[i]) == ArgKind::evaluated)
            pos = decode_argument(plan, cells, pos, s, known, blocks);
        else pos = decode_quoted(plan, cells, pos, s);
    }
    return known ? pos : -1;
}

// The shape index of the refinement of shape cache that the word w names,
// the first of that name as the walk finds it; the shape's cell count when
// none does (the walk raises no-refine).
std::int32_t refinement_at(NodeId cache, const Cell& w) {
    const symbol::SymbolId name = symbol::resolve_alias(w.word_symbol());
    const Cell* const cells = shape_cells(cache);
    std::int32_t at = shape_at(cache).positional;  // the leading cells are arguments
    while (at < shape_at(cache).cells &&
           !(cells[at].is(TypeId::refinement) && symbol::resolve_alias(cells[at].word_symbol()) == name))
        ++at;
    return at;
}

// The refinements of a call of s.fn (shape cache) that the path of words
// pc[head + 1..tail) names, into s.blocks and s.refinements, when they can be
// resolved now: the shape is plain, each word names one of its refinements
// (as the walk finds it), none twice, at most two, and every argument they
// take is evaluated. Else s.refinements stays 0 and the walk resolves them.
void resolve_refinements(NodeId cache, const Cell* pc, std::int32_t head, std::int32_t tail, Step& s) {
    const CallShape& shape = shape_at(cache);
    const Cell* const cells = shape_cells(cache);
    const std::int32_t count = tail - head - 1;
    if (!shape.plain || count > static_cast<std::int32_t>(std::size(s.blocks))) return;
    for (std::int32_t j = 0; j < count; ++j) {
        const std::int32_t at = refinement_at(cache, pc[head + 1 + j]);
        if (at == shape.cells || (j == 1 && s.blocks[0] == at)) return;  // no-refine, dup-refine: the walk raises them
        for (std::int32_t i = at + 1; i < shape.cells && cells[i].is(TypeId::typeset) &&
                                      arg_kind(cells[i]) != ArgKind::return_type;
             ++i)
            if (arg_kind(cells[i]) != ArgKind::evaluated) return;
        s.blocks[j] = at;
    }
    s.refinements = static_cast<std::uint8_t>(count);
}

// Decodes the arguments from pos of a call of s.fn through the path of
// refinements pc[head..tail) (words), in the order the path walk fetches
// them (fetch_i): the positional ones, then each refinement's, in the order
// the path names them; up to the first that is not an evaluated argument,
// is not decoded or ends where that is not known. The refinements are
// resolved first (resolve_refinements). Returns the index after the last
// argument when all were decoded and their ends are known, else -1.
std::int32_t decode_refined_arguments(Plan& plan, const Cell* cells, std::int32_t pos, const Cell* pc,
                                      std::int32_t head, std::int32_t tail, Step& s) {
    const NodeId cache = decoded_shape(s.fn);
    if (cache == 0) return -1;
    resolve_refinements(cache, pc, head, tail, s);
    // The shape's cells are read again after each argument: decoding one may
    // build a shape, which may move them.
    const auto evaluated = [cache](std::int32_t i) {
        return arg_kind(shape_cells(cache)[i]) == ArgKind::evaluated;
    };
    const auto is_argument = [cache](std::int32_t i) {
        return shape_cells(cache)[i].is(TypeId::typeset) && arg_kind(shape_cells(cache)[i]) != ArgKind::return_type;
    };
    bool known = true;  // the arguments' ends are only guessed: each runs where the one before ended
    const bool blocks = decodes_blocks(s.fn);
    for (std::int32_t i = 0; i < shape_at(cache).positional; ++i) {
        if (!is_argument(i)) continue;
        if (!evaluated(i) || (pos = decode_argument<true>(plan, cells, pos, s, known, blocks)) < 0) return -1;
    }
    for (std::int32_t j = head + 1; j < tail; ++j) {
        const std::int32_t at = refinement_at(cache, pc[j]);
        if (at == shape_at(cache).cells) return -1;  // the walker raises no-refine
        for (std::int32_t i = at + 1; i < shape_at(cache).cells && is_argument(i); ++i)
            if (!evaluated(i) || (pos = decode_argument<true>(plan, cells, pos, s, known, blocks)) < 0) return -1;
    }
    return known ? pos : -1;
}

// The typesets of the arguments of a refined call (shape cache, its
// refinements resolved), in the order they are fetched, as type bits into
// s.types; false unless they are the step's argc decoded ones (a call of
// more than max_arguments never is).
bool decode_refined_types(NodeId cache, Step& s) {
    const CallShape& shape = shape_at(cache);
    const Cell* const cells = shape_cells(cache);
    std::int32_t d = 0;
    for (std::int32_t i = 0; i < shape.positional; ++i, ++d)
        if (d < max_arguments) s.types[d] = type_bits(cells[i]);
    for (std::int32_t r = 0; r < s.refinements; ++r)
        for (std::int32_t i = s.blocks[r] + 1;
             i < shape.cells && cells[i].is(TypeId::typeset) && arg_kind(cells[i]) != ArgKind::return_type; ++i, ++d)
            if (d < max_arguments) s.types[d] = type_bits(cells[i]);
    return d == s.argc;
}

}  // namespace

// Specs repeat a few typesets (the default one above all): the last ones met
// are kept with their bits, so that most take no pass over the types.
std::uint64_t type_bits(const Cell& ts) {
    struct Known {
        std::uint32_t masks[3];
        std::uint64_t bits;
    };
    static Known known[4] = {};
    static std::uint32_t next_slot = 0;
    const std::uint32_t m0 = ts.typeset_mask(0), m1 = ts.typeset_mask(1), m2 = ts.typeset_mask(2);
    for (const Known& k : known)
        if (k.bits != 0 && k.masks[0] == m0 && k.masks[1] == m1 && k.masks[2] == m2) return k.bits;
    std::uint64_t bits = 0;
    for (std::size_t t = 0; t < type_count; ++t)
        if (typeset::contains(ts, static_cast<TypeId>(t))) bits |= type_bit(static_cast<TypeId>(t));
    known[next_slot++ % 4] = Known{{m0, m1, m2}, bits};
    return bits;
}

namespace {

// The typesets of the first count positional arguments of shape cache, as
// type bits, into s.types.
void decode_types(NodeId cache, std::int32_t count, Step& s) {
    for (std::int32_t i = 0; i < count; ++i) s.types[i] = type_bits(shape_cells(cache)[i]);
}

// Makes s, a call of fn whose types are decoded, a direct call (its
// arguments computed before anything is pushed, direct_arguments) when
// every argument was decoded as a simple value (next >= 0: all were).
void decode_direct(const Cell& fn, std::int32_t next, Step& s) {
    s.fn = fn;
    if (next < 0) return;
    for (std::int32_t i = 0; i < s.argc; ++i)
        if (s.args[i]->kind != StepKind::simple) return;
    for (std::int32_t i = 0; i < s.argc; ++i) {
        const Step& a = *s.args[i];
        // The next argument's head word is read as a plain value, which no
        // operator is: the check after this one would repeat it.
        const bool read_next = i + 1 < s.argc && s.args[i + 1]->head.kind == Operand::Kind::word &&
                               s.args[i + 1]->head.at == a.next;
        if (a.after.kind == Operand::Kind::word && !read_next) s.after_checks |= static_cast<std::uint8_t>(1u << i);
    }
    s.next = next;
    s.direct = true;
}

// Marks s, the native call of fn taking positional arguments whose decoded
// ones end at next, pure (Step::pure) when it is.
void decode_pure(const Cell& fn, std::int32_t positional, std::int32_t next, Step& s) {
    if (s.leaf == nullptr || next < 0 || s.argc != positional || !leaf_reads_only(fn))
        return;
    for (std::int32_t i = 0; i < s.argc; ++i) {
        const Step& a = *s.args[i];
        // A direct call of a function! is computed with no frame while its
        // body is a lone value that changes nothing (pure_function_value),
        // a kernel_call's by its kernel's leaf (kernel_step_value).
        if (a.kind != StepKind::simple && a.kind != StepKind::kernel_call &&
            !(a.kind == StepKind::call && (a.pure || (a.direct && !a.native_call))))
            return;
    }
    s.pure = true;
    s.next = next;
}

// Whether the decoded argument a of a native call is a chain that may be
// computed with no frame (pure_chain_run), its end known: its operators
// those of numbers, or made from a function! that first tries a kernel
// (KernelHead: i // 7).
bool pure_chain_argument(const Step& a) {
    if ((a.kind != StepKind::chain && a.kind != StepKind::paren_chain) || a.frameless == Frameless::never || a.next < 0)
        return false;
    for (std::int32_t i = 0; i < a.infix_count; ++i) {
        const Cell& op = a.infix[i].op;
        if (op.op_source() != TypeId::function) continue;
        const Cell& fn = *function::extra_cell(op, function::extra_op);
        if (!kernel_candidate(fn) || kernel_head(fn) == nullptr) return false;
    }
    return true;
}

// Whether run_leaf_arguments may take s, a native call step that is not
// direct, taking positional arguments: it has a leaf, and its arguments are
// all decoded, each a simple value or a call that pure_call computes (a
// pure call, a direct call of a function!), or (mixed: set then, for
// mixed_leaf_call) a chain pure_chain_run may compute (pure_chain_argument)
// or a kernel_call.
bool leaf_arguments_call(std::int32_t positional, const Step& s, bool& mixed) {
    if (s.leaf == nullptr || s.argc == 0 || s.argc != positional) return false;
    for (std::int32_t i = 0; i < s.argc; ++i) {
        const Step& a = *s.args[i];
        if (a.kind == StepKind::simple || (a.kind == StepKind::call && (a.pure || (a.direct && !a.native_call))))
            continue;
        if (a.kind != StepKind::kernel_call && !pure_chain_argument(a)) return false;
        mixed = true;
    }
    return true;
}

// Makes s, the call of the native, action or routine fn (shape cache, plain;
// a native's or an action's may be fetchable, some argument taken as it stands)
// whose decoded arguments end at next (-1: not all were decoded), a native
// call (run_native_call) when the entry exists (a missing one raises
// not-done through the walker) and the arguments are few enough, and a
// direct call besides when every argument was decoded as a simple value.
// A routine is called as the walker's call_routine calls it: its code on
// the arguments at the frame's base.
// Whether the call s of make takes as its first argument a word that holds
// the datatype block! or string! now (make_leaf's types).
bool series_make(const Step& s) {
    if (s.argc == 0 || s.args[0]->kind != StepKind::simple || s.args[0]->infix_count != 0 ||
        s.args[0]->head.kind != Operand::Kind::word)
        return false;
    const Cell* const v = peek_word_value(s.args[0]->head.word);
    return v != nullptr && v->is(TypeId::datatype) &&
           (v->datatype_id() == TypeId::block || v->datatype_id() == TypeId::string);
}

void decode_native(const Cell& fn, NodeId cache, std::int32_t next, Step& s) {
    const std::int32_t positional = shape_at(cache).positional;
    if (positional > max_arguments) return;
    if (fn.is(TypeId::native)) {
        s.native_entry = natives::entry(static_cast<std::int32_t>(fn.code_entry()));
        if (s.native_entry == nullptr) return;
        s.leaf = natives::leaf(static_cast<std::int32_t>(fn.code_entry()));
        // A while's direct call runs its iterations with no frame where it can
        // (steps.cpp, while_call), a switch's its block (switch_call).
        const auto native = static_cast<natives::Native>(fn.code_entry());
        if (native == natives::Native::while_ || native == natives::Native::switch_) s.native = native;
    } else if (fn.is(TypeId::routine)) {
        // A routine that takes its argument cells under a frame of its own
        // (the maker's), a host's, or one with slots past its arguments goes
        // through run_call as before.
        const Cell& id = *function::extra_cell(fn, function::extra_code);
        const routine::Entry* const entry = id.is(TypeId::integer) ? routine::entry(id.int_value()) : nullptr;
        if (entry == nullptr || entry->code == nullptr || fn.routine_maker_flag() ||
            shape_at(cache).refinements != 0 || shape_at(cache).locals != 0)
            return;
        s.native_entry = call_routine_entry;
        s.leaf = entry->leaf;
    } else {
        s.action_entry = actions::entry(static_cast<Action>(fn.code_entry()));
        if (s.action_entry == nullptr) return;
        s.leaf = actions::leaf(static_cast<Action>(fn.code_entry()));
        // make's leaf only where its first argument is a word that holds
        // block! or string! now (make block! n): every other make (of an
        // object, from a prototype) keeps its call as it was.
        if (fn.code_entry() == static_cast<std::uint32_t>(Action::make) && !series_make(s)) s.leaf = nullptr;
    }
    decode_types(cache, positional, s);
    s.native_call = true;
    decode_direct(fn, next, s);
    decode_pure(fn, positional, next, s);
    bool mixed = false;
    if (!s.direct && !leaf_arguments_call(positional, s, mixed)) s.leaf_misses = leaf_tries;
    // A direct call with neither a leaf nor code of its own (while_call,
    // switch_call) goes to its frame at once: run_direct_call tests one byte.
    if (s.direct && s.leaf == nullptr && s.native != natives::Native::while_ && s.native != natives::Native::switch_)
        s.leaf_misses = leaf_tries;
    s.mixed_arguments = mixed;
}

std::int32_t branch_blocks(const Cell& fn);

// Whether blk may be a block that a branch computes with no frame: a word
// that holds no called value (n), a number, a char or a string, or one
// value that an operator follows (n * 2).
bool simple_looking(const Cell& blk) {
    if (!blk.is(TypeId::block) || blk.series_head() < 0) return false;
    const std::int32_t count = tail_of(blk.series_node()) - blk.series_head();
    const Cell* const cells = cell_at(blk.series_node(), blk.series_head());
    if (count == 1) {
        if (!cells[0].is(TypeId::word))
            return cells[0].is(TypeId::integer) || cells[0].is(TypeId::float_) || cells[0].is(TypeId::char_) ||
                   cells[0].is(TypeId::string);
        const Cell* const v = peek_word_value(cells[0]);
        return v == nullptr || !context::calls_through(*v);  // a function's argument has no value yet
    }
    if (count != 3 || !cells[1].is(TypeId::word)) return false;
    const Cell* const op = peek_word_value(cells[1]);
    return op != nullptr && op->is(TypeId::op);
}

// Whether the body of fn, a function!, may be one branch with a block that
// is computed with no frame (Step::held), by a look at its cells: a
// word that holds if, unless or either now first, the branch's blocks
// last, one of them simple_looking.
bool branch_body_candidate(const Cell& fn) {
    const Cell& body = *cell_at(fn.code_extra(), function::extra_body);
    if (!body.is(TypeId::block) || body.series_head() < 0) return false;
    const std::int32_t count = tail_of(body.series_node()) - body.series_head();
    if (count < 3) return false;
    const Cell* const cells = cell_at(body.series_node(), body.series_head());
    if (!cells[0].is(TypeId::word)) return false;
    const Cell* const v = peek_word_value(cells[0]);
    if (v == nullptr || !v->is(TypeId::native)) return false;
    const std::int32_t blocks = branch_blocks(*v);
    if (blocks == 0 || count < blocks + 2) return false;
    for (std::int32_t i = count - blocks; i < count; ++i)
        if (simple_looking(cells[i])) return true;
    return false;
}

// Makes s, the call of the function! fn (shape cache, plain) whose decoded
// arguments end at next, a direct call (run_direct_function) when every
// argument was decoded as a simple value and fn leaves tracing alone.
void decode_function(Plan& plan, const Cell& fn, NodeId cache, std::int32_t next, Step& s) {
    // A function that switches tracing takes the call_function_i path (run_call).
    if (shape_at(cache).positional != s.argc || fn.function_trace_flags() != 0) return;
    decode_direct(fn, next, s);
    if (s.direct) decode_types(cache, s.argc, s);
    if (s.direct && branch_body_candidate(fn)) s.held = new (keep_room(plan, sizeof(BranchHeld))) BranchHeld;
}

// Whether the decoded argument a of a call may be computed with no frame
// before anything is pushed (run_chained_call): a simple value, a chain
// that may be computed so (pure_chain_value: o/x * 2.0 + 1.0, (a * b) + c,
// i // 7), or a lone paren (pure_paren) whose end is known. leaf_calls (a
// refined call's): also a direct pure call (length? b, make block! 4), whose
// leaf declines where the call would raise and changes nothing.
bool chained_argument(const Step& a, bool leaf_calls) {
    switch (a.kind) {
    case StepKind::call: return leaf_calls && a.pure && a.direct;
    case StepKind::simple: return true;
    case StepKind::chain:
    case StepKind::paren_chain:
        // An operator a function! makes is called with a frame, but for
        // one that first tries a kernel (//), pure_chain_argument's.
        return pure_chain_argument(a);
    case StepKind::paren: return a.infix_count == 0;
    default: return false;
    }
}

// Marks s, a call whose arguments were all decoded, chained
// (chained_call_bit) when every argument is one that may be computed with
// no frame (chained_argument); its after_checks then as a direct call's: a
// simple value or a paren followed by a word that no later argument's read
// rules out as an operator is checked there (a chain checks its own, a call
// its last argument's).
bool mark_chained(Step& s, bool leaf_calls = false) {
    for (std::int32_t i = 0; i < s.argc; ++i)
        if (!chained_argument(*s.args[i], leaf_calls)) return false;
    s.after_checks = chained_call_bit;
    for (std::int32_t i = 0; i < s.argc; ++i) {
        const Step& a = *s.args[i];
        if (a.kind != StepKind::simple && a.kind != StepKind::paren) continue;
        const bool read_next = i + 1 < s.argc && s.args[i + 1]->kind == StepKind::simple &&
                               s.args[i + 1]->head.kind == Operand::Kind::word && s.args[i + 1]->head.at == a.next;
        if (a.after.kind == Operand::Kind::word && !read_next) s.after_checks |= static_cast<std::uint8_t>(1u << i);
    }
    return true;
}

// Makes s, the call of the function! fn (shape cache, plain) whose decoded
// arguments end at next and that decode_function left framed because some
// argument is a chain or a paren, a chained call (chained_call_bit) when every
// argument is one run_chained_call computes with no frame (chained_call_bit).
// Its types and after_checks are decoded as a direct call's: a simple value
// or a paren followed by a word that no later argument's read rules out as
// an operator is checked there (a chain checks its own).
__attribute__((noinline)) void decode_chained(const Cell& fn, NodeId cache, std::int32_t next, Step& s) {
    if (s.direct || next < 0 || s.argc == 0 || shape_at(cache).positional != s.argc ||
        fn.function_trace_flags() != 0)
        return;
    if (!mark_chained(s)) return;
    decode_types(cache, s.argc, s);
    s.fn = fn;
    s.next = next;
}

// Decodes the operand of a chain at pos that is an expression of its own:
// a paren, or (right: an operator's right operand) a call, of a word, a
// method or a word's function through a path of refinements, as a step at
// pos (step: null when the walker evaluates it).
// Returns the index after it, or -1 when that is known only once it has run
// (a call whose arguments were not all decoded, or any other expression:
// the walker's). The walker takes no operator after a right operand, which a
// call step would: one runs only while its function takes arguments, as the
// last one takes every operator after it (run_operand).
std::int32_t decode_evaluated(Plan& plan, const Cell* cells, std::int32_t pos, bool right, Operand& o,
                              const Step*& step) {
    o = Operand{};
    o.kind = Operand::Kind::evaluated;
    o.at = pos;
    Step e;
    std::int32_t next = -1;
    if (cells[pos].is(TypeId::paren)) {
        e.kind = StepKind::paren;
        next = pos + 1;
    } else if (cells[pos].is(TypeId::word) && (right || bare_head(cells, pos, plan.tail))) {
        const Cell* const v = peek_word_value(cells[pos]);
        if (v == nullptr || !is_function_type(v->type())) return -1;
        next = decode_call(plan, cells, pos, *v, e);  // a call of no argument: run_bare_call
    } else if (!right && cells[pos].is(TypeId::path) && bare_head(cells, pos, plan.tail)) {
        if (!decode_path_call(plan, cells, pos, e, next)) return -1;  // a method of no argument
    } else if (!right) {
        return -1;
    } else if (cells[pos].is(TypeId::path) && bare_head(cells, pos, plan.tail)) {
        // A method of no argument with an operator after it, which the
        // operand takes none of (decode_any_call leaves such a call to the
        // chain it would head).
        if (!decode_path_call(plan, cells, pos, e, next)) return -1;
    } else if (!decode_any_call(plan, cells, pos, e, next) ||
               (e.kind != StepKind::call && e.kind != StepKind::path_call && e.kind != StepKind::refined_call)) {
        return -1;
    }
    mark_kernel_call(e);
    stamp_step(plan, e);
    e.arg_at = pos;
    step = keep_step(plan, e);
    return next;
}

// Whether an operand's call step e (decode_evaluated) may be computed with
// no frame: a method's (method_value, whose misses stop its tries, as each
// object's may differ), or a direct call of a function! whose body is short
// enough to be a lone value (a + b, x > limit), which only such a call is
// worth trying (pure_function_value).
bool frameless_call(const Step& e) {
    if (e.kind == StepKind::path_call) return true;
    if (e.kind != StepKind::call || !e.direct || e.native_call || !e.fn.is(TypeId::function)) return false;
    const Cell& body = *function::extra_cell(e.fn, function::extra_body);
    return body.is(TypeId::block) && tail_of(body.series_node()) - body.series_head() <= 6;
}

// Decodes an operator chain at pos that decode_value leaves (an operator
// other than the integer ones, or an operand that is not an integer): a head
// and operators whose op! comes from a native or an action of two evaluated
// arguments. An operand is plain (decode_operand) or evaluated: a paren, a
// call (decode_evaluated). The chain ends at the first word that holds no
// operator now, or after an operand whose end is not known yet (s.next is
// then -1). Run by run_chain.
bool decode_chain(Plan& plan, const Cell* cells, std::int32_t pos, Step& s) {
    if (pos >= plan.tail) return false;
    std::int32_t at = pos + 1;
    const Cell* now;
    bool numbers, paren = false;  // what s.frameless is made of
    if (cells[pos].is(TypeId::lit_word)) {  // 'red = x/color: its value is its word!, kept as decode_value keeps it
        s.head.kind = Operand::Kind::quoted;
        s.head.word = cells[pos];
        s.head.word.set_type(TypeId::word);
        s.head.at = pos;
        numbers = true;
    } else if (decode_operand(cells, pos, false, s.head, now)) {
        numbers = frameless_chain_value(now);
    } else {  // a paren, or a call of no argument
        if (!cells[pos].is(TypeId::paren) && !bare_head(cells, pos, plan.tail)) return false;
        if ((at = decode_evaluated(plan, cells, pos, false, s.head, s.args[0])) < 0) return false;
        // a paren, or a method of no argument (method_value)
        numbers = s.args[0]->kind == StepKind::paren || s.args[0]->kind == StepKind::path_call;
        paren = numbers;
    }
    while (at < plan.tail && cells[at].is(TypeId::word)) {
        const Cell* const value = peek_word_value(cells[at]);
        if (value == nullptr || !value->is(TypeId::op)) break;
        if (s.infix_count == max_infix || at + 1 >= plan.tail) return false;
        // The value the operator calls: a native or action, or the function! it was made from
        const TypeId source = value->op_source();
        Cell fn = *value;
        if (source == TypeId::function) fn = *function::extra_cell(*value, function::extra_op);
        else if (is_native_type(source)) fn.set_type(source);
        else return false;
        const NodeId cache = decoded_shape(fn);
        if (cache == 0 || !shape_at(cache).plain || shape_at(cache).positional != 2) return false;
        Infix& f = add_infix(plan, s);
        f.op = *value;
        decode_word(cells, at, f.oper);
        f.k = fast_op(*value);
        if (fn.is(TypeId::native)) f.native = natives::entry(static_cast<std::int32_t>(fn.code_entry()));
        else if (fn.is(TypeId::action)) f.action = actions::entry(static_cast<Action>(fn.code_entry()));
        if (decode_operand(cells, at + 1, false, f.right, now)) {
            numbers = numbers && frameless_chain_value(now);
            at += 2;
        } else if (cells[at + 1].is(TypeId::lit_word)) {  // x/color = 'red
            f.right.kind = Operand::Kind::quoted;
            f.right.word = cells[at + 1];
            f.right.word.set_type(TypeId::word);
            f.right.at = at + 1;
            at += 2;
        } else if ((at = decode_evaluated(plan, cells, at + 1, true, f.right, f.operand)) < 0) {
            numbers = false;  // a call's
            break;
        } else {  // a paren, a call its leaf computes (pure_call), a function's or a method's (method_value)
            const Step& e = *f.operand;
            numbers = numbers && (e.kind == StepKind::paren || e.pure || frameless_call(e) ||
                                  e.kind == StepKind::kernel_call);
            paren = true;
        }
    }
    if (s.infix_count == 0) return false;
    if (at >= 0 && at < plan.tail && cells[at].is(TypeId::word)) decode_word(cells, at, s.after);
    s.frameless = !numbers ? Frameless::never : paren ? Frameless::pushed : Frameless::stored;
    s.kind = s.frameless == Frameless::pushed ? StepKind::paren_chain : StepKind::chain;
    stamp_step(plan, s);
    s.next = at;
    return true;
}

// Whether a call of the routine fn gets a leaf (decode_native): a type's
// test (none? x), whose leaf only reads.
bool leaf_routine(const Cell& fn) {
    const Cell& id = *function::extra_cell(fn, function::extra_code);
    const routine::Entry* const entry = id.is(TypeId::integer) ? routine::entry(id.int_value()) : nullptr;
    return entry != nullptr && entry->code != nullptr && entry->leaf != nullptr && !fn.routine_maker_flag();
}

// Marks s, the call at pos of fn, pure (Step::pure) when fn is `all` or
// `any` and its block a literal one, at blocks[0]: when the block's own
// steps are pure, its value is computed with no frame (pure_any_all).
// Whether the block blk holds, by what its words and paths name now,
// nothing pure_any_all is sure to give way at: no store, no method's call,
// no call of a native, an action or a routine with no leaf that only reads.
bool reading_block(const Cell& blk) {
    const NodeId node = blk.series_node();
    const std::int32_t tail = tail_of(node);
    const Cell* const bc = cell_at(node, 0);
    for (std::int32_t i = std::max(blk.series_head(), 0); i < tail; ++i) {
        const Cell& c = bc[i];
        if (c.is(TypeId::set_word) || c.is(TypeId::set_path)) return false;
        if (c.is(TypeId::path)) {
            const Cell* const v = field_now(c);
            if (v != nullptr && is_function_type(v->type())) return false;
        } else if (c.is(TypeId::word)) {
            const Cell* const v = peek_word_value(c);
            if (v == nullptr) continue;
            if (v->is(TypeId::native)) {
                const auto n = static_cast<natives::Native>(v->code_entry());
                if (n != natives::Native::all && n != natives::Native::any &&
                    natives::leaf(static_cast<std::int32_t>(v->code_entry())) == nullptr)
                    return false;
            } else if (v->is(TypeId::action)) {
                const auto a = static_cast<Action>(v->code_entry());
                if (actions::leaf(a) == nullptr || !actions::leaf_reads_only(a)) return false;
            } else if (v->is(TypeId::routine)) {
                if (!leaf_routine(*v)) return false;
            }
        }
    }
    return true;
}

void decode_any_all(const Cell& fn, const Cell* cells, std::int32_t pos, std::int32_t tail, Step& s) {
    if (!fn.is(TypeId::native) || pos + 1 >= tail || !cells[pos + 1].is(TypeId::block)) return;
    const auto native = static_cast<natives::Native>(fn.code_entry());
    if (native != natives::Native::all && native != natives::Native::any) return;
    s.fn = fn;
    s.native = native;
    s.blocks[0] = pos + 1;
    s.next = pos + 2;
    s.pure = true;
    // A block that is sure to give way is not tried where it is a condition
    // or one expression among others (decode_branch, run_pure_any_all); the
    // whole of a block tries it as before (decode_step clears this).
    if (!reading_block(cells[pos + 1])) s.frameless_misses = pure_tries;
}

// Whether a call of fn takes its literal block arguments as decoded values
// (pushed as the walker's fetch pushes them, with no fetch): a native's or
// an action's, but not the block of `all`, `any` or `case`, which the step
// computes itself (decode_any_all, decode_case).
bool decodes_blocks(const Cell& fn) {
    if (fn.is(TypeId::action)) return true;
    if (!fn.is(TypeId::native)) return false;
    const auto native = static_cast<natives::Native>(fn.code_entry());
    return native != natives::Native::all && native != natives::Native::any && native != natives::Native::case_;
}

// Marks s, the call at pos of fn, a case (run_case) when fn is `case` and
// a literal block follows.
void decode_case(const Cell& fn, const Cell* cells, std::int32_t pos, std::int32_t tail, Step& s) {
    if (!fn.is(TypeId::native) || pos + 1 >= tail || !cells[pos + 1].is(TypeId::block) ||
        static_cast<natives::Native>(fn.code_entry()) != natives::Native::case_)
        return;
    s.fn = fn;
    s.native = natives::Native::case_;
    s.blocks[0] = pos + 1;
    s.next = pos + 2;
}

// Decodes the call at pos of fn, which the word there holds, into s.
// Returns the index after its arguments when all were decoded, else -1.
std::int32_t decode_call(Plan& plan, const Cell* cells, std::int32_t pos, const Cell& fn, Step& s) {
    s.kind = StepKind::call;
    decode_word(cells, pos, s.target);
    stamp_step(plan, s);
    const NodeId cache = decoded_shape(fn);
    const std::int32_t next = decode_arguments(plan, cells, pos + 1, cache, s, decodes_blocks(fn));
    if (cache != 0 && shape_at(cache).plain) {
        if (is_native_type(fn.type()) || fn.is(TypeId::routine)) decode_native(fn, cache, next, s);
        else if (fn.is(TypeId::function)) decode_function(plan, fn, cache, next, s), decode_chained(fn, cache, next, s);
    } else if (cache != 0 && shape_at(cache).fetchable && is_native_type(fn.type())) {
        decode_native(fn, cache, next, s);  // repeat i n [...]: its word taken as it stands
    }
    decode_any_all(fn, cells, pos, plan.tail, s);
    decode_case(fn, cells, pos, plan.tail, s);
    return next;
}

// The blocks the native fn takes when it is `if`, `unless` (1) or `either`
// (2); 0 for any other.
std::int32_t branch_blocks(const Cell& fn) {
    const auto native = static_cast<natives::Native>(fn.code_entry());
    return native == natives::Native::either                                     ? 2
           : native == natives::Native::if_ || native == natives::Native::unless ? 1
                                                                                  : 0;
}

// Decodes `if cond [...]`, `unless cond [...]` or `either cond [...] [...]`
// at pos (fn the native its word holds): literal blocks, and a simple
// condition or a call (a step of its own, args[0], whose arguments all were
// decoded) with the first block right after it.
// Inline: a call out of line cost the decode of every branch on its own.
__attribute__((always_inline)) inline bool decode_branch(Plan& plan, const Cell& fn, const Cell* cells,
                                                         std::int32_t pos, std::int32_t tail, Step& s) {
    const auto native = static_cast<natives::Native>(fn.code_entry());
    const std::int32_t count = branch_blocks(fn);
    if (count == 0) return false;
    std::int32_t at;
    if (decode_value(plan, cells, pos + 1, tail, s)) {
        if (s.after.kind != Operand::Kind::none) return false;
        at = s.next;
    } else {
        s = Step{};
        if (pos + 1 >= tail) return false;
        Step& cond = start_step(plan);
        if (!decode_any_call(plan, cells, pos + 1, cond, at)) at = decode_chain(plan, cells, pos + 1, cond) ? cond.next : -1;
        // `all [...]` or `any [...]`: its block is no decoded argument, but
        // its end is known, after the block (decode_any_all).
        if (at < 0 && cond.kind == StepKind::call && cond.pure && cond.leaf == nullptr && cond.frameless_misses == 0)
            at = cond.next;
        if (at < 0) {
            drop_step(plan, cond);
            return false;
        }
        cond.arg_at = pos + 1;
        if (cond.kind == StepKind::path_call) cond.next = at;  // where a condition computed with no frame ends
        s.args[0] = &cond;
        s.argc = 1;
        stamp_step(plan, s);
        using Condition = Step::Condition;
        s.condition = cond.kind == StepKind::path_call ? Condition::method
                      : cond.kind != StepKind::call ? (cond.frameless != Frameless::never ? Condition::chain : Condition::none)
                      : cond.leaf != nullptr && cond.direct ? Condition::leaf
                      : cond.pure                           ? Condition::pure
                      : cond.direct && !cond.native_call    ? Condition::function
                                                            : Condition::none;
    }
    const NodeId cache = decoded_shape(fn);
    if (cache == 0) return false;
    decode_types(cache, 1, s);  // the types the condition takes
    for (std::int32_t i = 0; i < count; ++i, ++at) {
        if (at >= tail || !cells[at].is(TypeId::block)) return false;
        s.blocks[i] = at;
    }
    if (at < tail && cells[at].is(TypeId::word)) decode_word(cells, at, s.after);
    s.fn = fn;
    s.native = native;
    s.next = at;
    return true;
}

// Decodes again the call at pos whose value something takes (`x: either c
// [a] [b]`), s as decode_any_call made it, into a branch step as one
// standing alone would be, when it is a call of if, unless or either that
// decode_branch takes; else false, s as it was.
bool branch_value(Plan& plan, const Cell* cells, std::int32_t pos, Step& s) {
    if (s.kind != StepKind::call || !s.fn.is(TypeId::native) || branch_blocks(s.fn) == 0) return false;
    Step b;
    if (!decode_branch(plan, s.fn, cells, pos, plan.tail, b)) return false;
    b.kind = StepKind::branch;
    decode_word(cells, pos, b.target);
    s = b;  // the call's argument steps stay unused until the plan goes
    return true;
}

// Whether the cell at of cells, before tail, is a word that holds an operator now.
bool operator_at(const Cell* cells, std::int32_t at, std::int32_t tail) {
    if (at >= tail || !cells[at].is(TypeId::word)) return false;
    const Cell* const v = peek_word_value(cells[at]);
    return v != nullptr && v->is(TypeId::op);
}

// Whether the paren p holds, by what its words and paths name now, no call
// and no store: words of values and operators, paths of fields that hold no
// function, literals. A chain computes the operators between such parens
// with no frame (pure_paren), where a paren step would call them.
bool reading_paren(const Cell& p) {
    const NodeId node = p.series_node();
    const std::int32_t tail = tail_of(node);
    if (p.series_head() < 0 || p.series_head() >= tail) return false;
    const Cell* const pc = cell_at(node, 0);
    for (std::int32_t i = p.series_head(); i < tail; ++i) {
        const Cell& c = pc[i];
        if (c.is(TypeId::word)) {
            const Cell* const v = value_cell(c);
            if (v == nullptr || is_function_type(v->type())) return false;  // an op! is none
        } else if (c.is(TypeId::path)) {
            const Cell* const v = field_now(c);
            if (v == nullptr || is_function_type(v->type())) return false;
        } else if (!inert_argument(c.type()) || c.is(TypeId::block)) {
            return false;
        }
    }
    return true;
}

// Decodes a paren at pos, and an integer operator after it whose right
// operand is a paren too ((f a) + (f b)); the rest of the expression is the
// walker's.
void decode_paren(const Cell* cells, std::int32_t pos, Plan& plan, Step& s) {
    s.kind = StepKind::paren;
    stamp_step(plan, s);
    s.next = pos + 1;
    s.parens = new (keep_room(plan, sizeof(ParenHeld))) ParenHeld;
    if (pos + 2 >= plan.tail || !cells[pos + 1].is(TypeId::word) || !cells[pos + 2].is(TypeId::paren)) return;
    const Cell* value = peek_word_value(cells[pos + 1]);
    if (value == nullptr || !value->is(TypeId::op) || fast_op(*value) == FastOp::none) return;
    Infix& f = add_infix(plan, s);
    f.op = *value;
    decode_word(cells, pos + 1, f.oper);
    f.k = fast_op(*value);
    s.next = pos + 3;
}

// Decodes the value of the set-word at pos when it is a simple head (no
// operator taken) followed by an operator whose right operand is a paren:
// the head into s (made blank first), s.next the operator's index.
bool set_operators(const Cell* cells, std::int32_t pos, std::int32_t tail, Step& s) {
    if (pos + 3 >= tail || !cells[pos + 2].is(TypeId::word) || !cells[pos + 3].is(TypeId::paren)) return false;
    s = Step{};
    const Cell* now;
    if (!decode_operand(cells, pos + 1, false, s.head, now)) return false;
    const Cell* const op = peek_word_value(cells[pos + 2]);
    if (op == nullptr || !op->is(TypeId::op)) return false;
    s.next = pos + 2;
    return true;
}

}  // namespace

const Step no_step{};

namespace {

const Step* decode_step_in(Plan& plan, NodeId code, std::int32_t pos);

}  // namespace

// The step at pos, decoded (no_step when the walker keeps it, or when plans
// hold all the memory they may).
namespace {

// decode_step in a family's shared plan: the step marked for every copy.
__attribute__((noinline)) const Step* decode_shared_step(Plan& plan, NodeId code, std::int32_t pos) {
    return shared_step(plan, code, decode_step_in(plan, code, pos));
}

}  // namespace

__attribute__((noinline)) const Step* decode_step(Plan& plan, NodeId code, std::int32_t pos) {
    if (plan_bytes > plan_budget) return &no_step;
    path_read = nullptr;  // code has run since the last decode
    if (plan.family != 0) [[unlikely]] return decode_shared_step(plan, code, pos);
    return decode_step_in(plan, code, pos);
}

namespace {

// Decodes a method call at pos: a path of words (`word/field`, `a/b/field`)
// whose last one names an object's field holding a function! now, with its
// arguments as a call step's. The path walk would reach that field and call
// it, its frame named by the field's word.
bool decode_path_call(Plan& plan, const Cell* cells, std::int32_t pos, Step& s, std::int32_t& next) {
    const Cell* const v = field_now(cells[pos]);
    if (v == nullptr || !v->is(TypeId::function)) return false;
    const Cell fn = *v;
    decode_path(cells, pos, s.target);
    if (s.target.path == 0) return false;  // not all words: the walker's
    s.label = path_label(s.target.path);  // the field's word names the frame
    s.kind = StepKind::path_call;
    stamp_step(plan, s);
    const NodeId cache = decoded_shape(fn);
    next = decode_arguments(plan, cells, pos + 1, cache, s);
    // Arguments that are all simple values make the call direct, as a word's
    // call of the function would be (decode_function): computed before the
    // frame is pushed (run_method_direct), the method found then in s.fn.
    if (cache != 0 && shape_at(cache).plain && shape_at(cache).positional == s.argc && fn.function_trace_flags() == 0) {
        decode_direct(fn, next, s);
        if (s.direct) decode_types(cache, s.argc, s);
    }
    return true;
}

// Decodes a call through a path at pos: a word holding a native, action or
// function! now, then only words, the refinements it is called with. The
// path walk would call that value with them; the arguments are the walker's.
bool decode_refined_call(Plan& plan, const Cell* cells, std::int32_t pos, Step& s) {
    const Cell& c = cells[pos];
    const NodeId pnode = c.series_node();
    const std::int32_t head = c.series_head();
    const std::int32_t tail = tail_of(pnode);
    if (head < 0 || tail - head < 2) return false;
    const Cell* const pc = cell_at(pnode, 0);
    for (std::int32_t i = head; i < tail; ++i)
        if (!pc[i].is(TypeId::word)) return false;
    const Cell* const v = peek_word_value(pc[head]);
    if (v == nullptr || !(is_native_type(v->type()) || v->is(TypeId::function))) return false;
    decode_word(pc, head, s.target);
    s.target.at = pos;  // the path, whose head is the word
    keep_path(s.target, pnode);
    s.label = pc[head];
    s.fn = *v;
    s.kind = StepKind::refined_call;
    stamp_step(plan, s);
    const std::int32_t next = decode_refined_arguments(plan, cells, pos + 1, pc, head, tail, s);
    // A function! whose refinements resolved, its arguments all simple
    // values, is called as a direct call is (run_refined_function): the
    // arguments computed before anything is pushed, then laid into its slots.
    if (s.fn.is(TypeId::function) && s.fn.function_trace_flags() == 0 && s.refinements != 0 && next >= 0) {
        const NodeId cache = decoded_shape(s.fn);
        const std::int32_t kept_next = s.next;
        decode_direct(s.fn, next, s);
        if (s.direct && (cache == 0 || !decode_refined_types(cache, s))) {
            s.direct = false;
            s.after_checks = 0;
            s.next = kept_next;
        }
        // Else, when every argument may be computed with no frame (a chain,
        // a paren: f/add (i) 2), chained as a word's call is (decode_chained):
        // run_refined_chained.
        if (!s.direct && s.argc != 0 && cache != 0 && decode_refined_types(cache, s) && mark_chained(s, true))
            s.next = next;
        if ((s.direct || s.after_checks != 0) && branch_body_candidate(s.fn))
            s.held = new (keep_room(plan, sizeof(BranchHeld))) BranchHeld;  // run_refined_branch
    }
    // The entry of a native or an action, which call_refined calls while
    // the word holds the value decoded (a missing one raises not-done
    // through the walker's fetch)
    if (s.fn.is(TypeId::native)) s.native_entry = natives::entry(static_cast<std::int32_t>(s.fn.code_entry()));
    else if (s.fn.is(TypeId::action)) s.action_entry = actions::refined_entry(static_cast<Action>(s.fn.code_entry()));
    // Such a call whose arguments were all decoded (their ends known or
    // not: each runs where the one before ended), with the refinements
    // resolved, has their types taken from its typesets (native_call:
    // refined_native_call), and is direct when they are all simple values,
    // their ends known (run_refined_native): computed and checked before the
    // frame is pushed.
    if ((s.native_entry != nullptr || s.action_entry != nullptr) && s.refinements != 0) {
        const NodeId cache = decoded_shape(s.fn);
        if (cache != 0 && decode_refined_types(cache, s)) {
            s.native_call = true;
            decode_direct(s.fn, next, s);
            // Else chained as a function!'s (run_refined_native<true>)
            if (!s.direct && next >= 0 && s.argc != 0 && mark_chained(s, true)) s.next = next;
        }
    }
    return true;
}

const Step* decode_step_in(Plan& plan, NodeId code, std::int32_t pos) {
    const Cell* const cells = cell_at(code, 0);
    const Cell& c = cells[pos];
    Step& s = start_step(plan);
    bool made = false;
    std::int32_t next = 0;
    switch (c.type()) {
    case TypeId::set_word:
        if (c.word_context() != 0 && c.word_index() >= 0 && decode_value(plan, cells, pos + 1, plan.tail, s)) {
            decode_word(cells, pos, s.target);
            if (reinterpret_cast<const Cell*>(memory::buffer(c.word_context())->head)->context_kind() ==
                static_cast<std::uint32_t>(context::Kind::object)) {
                s.kind = StepKind::set_field_word;  // a method's or a make spec's field
                s.counts = s.head.kind == Operand::Kind::word && s.infix_count == 1 && arithmetic(s.infix[0].k) &&
                           s.head.word.word_context() == c.word_context() && s.head.word.word_index() == c.word_index();
            } else {
                s.kind = StepKind::set_word;
                if (s.head.kind == Operand::Kind::word && s.infix_count == 1 && arithmetic(s.infix[0].k) &&
                    s.head.word.word_context() == c.word_context() && s.head.word.word_index() == c.word_index())
                    s.kind = StepKind::counter;
            }
            made = true;
        } else if (pos + 1 < plan.tail) {
            Step& value = start_step(plan);
            const bool called = decode_any_call(plan, cells, pos + 1, value, next);
            if (called && branch_value(plan, cells, pos + 1, value)) {
                s = Step{};
                s.kind = StepKind::set_call;  // run_set_call stores the value the branch step pushes
                s.target.word = c;
                s.target.at = pos;
                s.args[0] = &value;
                made = true;
            } else if (called) {
                mark_kernel_call(value);
                s = Step{};
                s.kind = StepKind::set_call;
                s.target.word = c;
                s.target.at = pos;
                // a direct call whose leaf may compute it with no frame (set_leaf_call),
                // or a function's kernel (set_kernel_call)
                s.native_call = (value.kind == StepKind::call && value.direct && value.leaf != nullptr) ||
                                value.kind == StepKind::kernel_call;
                if (value.kind == StepKind::call && value.direct && !value.native_call && plain_slot_word(c)) {
                    // a direct call of a function! into a plain slot: run_set_value_call
                    decode_word(cells, pos, s.target);
                    s.next = value.next;
                    value.arg_at = pos + 1;  // where the lone run finds the call
                }
                s.args[0] = &value;
                made = true;
            } else {
                drop_step(plan, value);
            }
        }
        if (!made && pos + 1 < plan.tail && (cells[pos + 1].is(TypeId::set_word) || cells[pos + 1].is(TypeId::set_path))) {
            const Step* const value = decode_step_in(plan, code, pos + 1);  // a: b: 0
            if (value != &no_step) {
                s = Step{};
                s.kind = StepKind::set_call;
                s.target.word = c;
                s.target.at = pos;
                s.args[0] = value;
                made = true;
            }
        }
        if (!made) {
            Step& value = start_step(plan);
            if (decode_chain(plan, cells, pos + 1, value)) {
                s = Step{};
                s.kind = StepKind::set_call;  // run_set_call runs any step that pushes its value
                if (value.frameless != Frameless::never && plain_slot_word(c)) {
                    s.kind = StepKind::set_chain;  // run_set_chain stores a number straight into the slot
                    decode_word(cells, pos, value.target);
                }
                s.target.word = c;
                s.target.at = pos;
                s.args[0] = &value;
                made = true;
            } else {
                drop_step(plan, value);
            }
        }
        if (!made && set_operators(cells, pos, plan.tail, s = Step{})) {  // operators the chain does not take
            s.kind = StepKind::set_operators;
            s.target.word = c;
            s.target.at = pos;
            made = true;
        }
        if (!made && pos + 1 < plan.tail && cells[pos + 1].is(TypeId::paren)) {
            // x: (a * b), a paren no chain takes: its paren step, which
            // takes any operators after it as run_paren does, so that the
            // walker does not look the paren's plan up at every run.
            Step& value = start_step(plan);
            decode_paren(cells, pos + 1, plan, value);
            s = Step{};
            s.kind = StepKind::set_call;
            s.target.word = c;
            s.target.at = pos;
            s.args[0] = &value;
            made = true;
        }
        break;
    case TypeId::set_path:
        if (decode_value(plan, cells, pos + 1, plan.tail, s)) {
            s.kind = StepKind::set_path;
            decode_set_target(cells, pos, s.target);
            if (s.head.kind == Operand::Kind::path && s.infix_count == 1 && arithmetic(s.infix[0].k) &&
                s.head.field_sym != 0 && s.head.field_sym == s.target.field_sym &&
                s.head.word.word_context() == s.target.word.word_context() &&
                s.head.word.word_index() == s.target.word.word_index())
                s.kind = StepKind::field_counter;
            made = true;
        } else if (Step value; pos + 1 < plan.tail && (decode_any_call(plan, cells, pos + 1, value, next) ||
                                                       decode_chain(plan, cells, pos + 1, value = Step{}))) {
            value.arg_at = pos + 1;
            s = Step{};
            s.kind = StepKind::set_path_call;
            decode_set_target(cells, pos, s.target);  // where it stores (store_set_path)
            stamp_step(plan, s);
            s.argc = 1;
            s.args[0] = keep_step(plan, value);
            made = true;
        }
        break;
    case TypeId::paren:
        decode_paren(cells, pos, plan, s);
        // (a + b) * c; and (a * o/x) + (b * o/y) + c, whose operators after
        // the second paren, or on values of other types than integers, the
        // paren step leaves to the walker. (f a) + (f b) stays a paren step,
        // which runs its two calls as the walker does.
        if (Step chain; (s.infix_count == 0 || operator_at(cells, pos + 3, plan.tail) ||
                         (reading_paren(cells[pos]) && reading_paren(cells[pos + 2]))) &&
                        decode_chain(plan, cells, pos, chain))
            s = chain;
        made = true;
        break;
    case TypeId::path:
        made = (bare_head(cells, pos, plan.tail) && decode_chain(plan, cells, pos, s)) ||  // o/size + 1
               decode_path_call(plan, cells, pos, s = Step{}, next) || decode_refined_call(plan, cells, pos, s = Step{}) ||
               decode_value(plan, cells, pos, plan.tail, s = Step{}) || decode_chain(plan, cells, pos, s = Step{});
        break;
    case TypeId::word: {
        const Cell* v = value_cell(c);
        if (v == nullptr) break;
        const TypeId t = v->type();
        if (t == TypeId::native && decode_branch(plan, *v, cells, pos, plan.tail, s)) {
            s.kind = StepKind::branch;
            decode_word(cells, pos, s.target);
            made = true;
        } else if (is_function_type(t)) {
            // s is blank but after a branch that was not decoded, or a chain
            if (t == TypeId::native && branch_blocks(*v) != 0) s = Step{};
            const bool head = bare_head(cells, pos, plan.tail);
            if (!head || !decode_chain(plan, cells, pos, s)) {
                decode_call(plan, cells, pos, *v, head ? s = Step{} : s);
                mark_kernel_call(s);
            }
            made = true;
        } else {
            made = decode_value(plan, cells, pos, plan.tail, s) || decode_chain(plan, cells, pos, s = Step{});
        }
        break;
    }
    default:
        made = decode_value(plan, cells, pos, plan.tail, s) || decode_chain(plan, cells, pos, s = Step{});
        break;
    }
    if (!made) {
        drop_step(plan, s);
        return &no_step;
    }
    if (s.kind == StepKind::none) s.kind = StepKind::simple;
    s.lone = lone_of(s, plan.tail);
    if (s.lone != Step::Lone::no && s.pure) s.frameless_misses = 0;  // a lone all or any (decode_any_all)
    s.bare = bare_of(s);
    return &s;
}

}  // namespace

void forget_plans_of_dead_blocks() { collector::released_nodes_hook = forget_dead_plans; }

std::size_t plan_memory() { return plan_bytes; }

std::uint32_t give_stamp(SeriesBuffer* buf) {
    memory::set_first_stamp(buf, new_stamp());
    return buf->stamp;
}

}  // namespace kiv::interpreter

// --- Functions that first try a kernel (KernelHead) -------------------------------------------

namespace kiv::interpreter {

KernelHead kernel_heads[kernel_head_slots];
Cell kernel_literals[kernel_head_slots][max_arguments];

namespace {

// The value of word, a word of a plain context with values of its own
// (whose stores move the bindings version), when it is the native n; else null.
const Cell* versioned_native(const Cell& word, natives::Native n) {
    if (!word.is(TypeId::word)) return nullptr;
    Operand o;
    decode_word(&word, 0, o);
    const Cell* const v = peek_word_value(word);
    if (!o.versioned || v == nullptr || !v->is(TypeId::native)) return nullptr;
    return n == natives::Native{} || static_cast<natives::Native>(v->code_entry()) == n ? v : nullptr;
}

// Whether c is a word of fn's context at index (any index when index < 0).
bool own_word_at(const Cell& c, NodeId fctx, std::int32_t index) {
    return c.is(TypeId::word) && c.word_context() == fctx && c.word_index() >= 0 &&
           (index < 0 || c.word_index() == index);
}

// Whether c, a kernel's argument in a body's head, is a word or a get-word
// of fn's context: either gives the argument's value as the frame holds it,
// a get-word one of the called types too (which the kernel then declines).
bool own_argument(const Cell& c, NodeId fctx) {
    Cell w = c;
    if (w.is(TypeId::get_word)) w.set_type(TypeId::word);
    return own_word_at(w, fctx, -1);
}

// The node of blk, a block of code, given a stamp when it has none, that a
// change of its cells drops.
NodeId stamped(const Cell& blk) {
    SeriesBuffer* const buf = memory::buffer(blk.series_node());
    if (buf->stamp == 0) memory::set_first_stamp(buf, new_stamp());
    return blk.series_node();
}

// The value of word, a word of a plain context with values of its own,
// when it is a native with a leaf or an action whose leaf only reads; else null.
const Cell* versioned_leaf_callee(const Cell& word) {
    if (!word.is(TypeId::word)) return nullptr;
    Operand o;
    decode_word(&word, 0, o);
    const Cell* const v = peek_word_value(word);
    if (!o.versioned || v == nullptr) return nullptr;
    if (v->is(TypeId::native)) return natives::leaf(static_cast<std::int32_t>(v->code_entry())) != nullptr ? v : nullptr;
    return v->is(TypeId::action) && actions::leaf_reads_only(static_cast<Action>(v->code_entry())) ? v : nullptr;
}

// Whether a literal value of a body may stand as a kernel's argument: it
// evaluates to itself and is no series a leaf could be given to change.
bool kernel_literal(const Cell& c) {
    return c.is(TypeId::integer) || c.is(TypeId::float_) || c.is(TypeId::char_);
}

// Whether the whole of a body, its n cells from cells, is one call of a
// kernel whose arguments are fn's (of fctx, plain, positional of them) or
// literals (kernel_literal, kept into literals), kept into k as kernel_body
// keeps it.
bool whole_kernel_body(const Cell* cells, std::int32_t n, NodeId fctx, std::int32_t positional, KernelHead& k,
                       Cell* literals) {
    const Cell* const kernel = versioned_leaf_callee(cells[0]);
    if (kernel == nullptr) return false;
    const NodeId kcache = decoded_shape(*kernel);
    if (kcache == 0) return false;
    const CallShape& ks = shape_at(kcache);
    const std::int32_t argc = ks.positional;
    if (!ks.plain || argc < 1 || argc > max_arguments || n != 1 + argc) return false;
    for (std::int32_t i = 0; i < argc; ++i) {
        const Cell& a = cells[1 + i];
        if (kernel_literal(a)) {
            literals[i] = a;
            k.from[i] = kernel_literal_arg;
        } else if (own_word_at(a, fctx, -1) && a.word_index() < positional) {
            k.from[i] = static_cast<std::uint8_t>(a.word_index());
        } else {
            return false;
        }
        k.types[i] = type_bits(shape_cells(kcache)[i]) & ~called_types;
    }
    k.leaf = kernel->is(TypeId::native) ? natives::leaf(static_cast<std::int32_t>(kernel->code_entry()))
                                        : actions::leaf(static_cast<Action>(kernel->code_entry()));
    k.argc = static_cast<std::uint8_t>(argc);
    k.whole = true;
    return true;
}

// Whether fn's body begins as a KernelHead's does, or is a whole body's
// kernel call, kept into k (not its fn, nodes, stamps, version nor cycle)
// and its literals into literals.
bool kernel_body(const Cell& fn, const Cell& body, KernelHead& k, Cell* literals) {
    const NodeId fcache = decoded_shape(fn);
    if (fcache == 0) return false;
    const CallShape& fs = shape_at(fcache);
    if (!fs.plain || fs.positional > max_arguments) return false;
    k.fn_argc = static_cast<std::uint8_t>(fs.positional);
    for (std::int32_t i = 0; i < fs.positional; ++i) k.fn_types[i] = type_bits(shape_cells(fcache)[i]);
    const NodeId fctx = function::context_of(fn);
    const std::int32_t head = body.series_head();
    const std::int32_t n = tail_of(body.series_node()) - head;
    const Cell* const cells = cell_at(body.series_node(), head);
    if (n >= 2 && cells[0].is(TypeId::word)) return whole_kernel_body(cells, n, fctx, fs.positional, k, literals);
    if (n < 5 || !cells[0].is(TypeId::set_word) || cells[0].word_context() != fctx || cells[0].word_index() < 0)
        return false;
    const Cell* const kernel = versioned_native(cells[1], natives::Native{});
    if (kernel == nullptr) return false;
    const natives::Leaf leaf = natives::head_leaf(kernel->code_entry());
    const NodeId kcache = leaf != nullptr ? decoded_shape(*kernel) : 0;
    if (kcache == 0) return false;
    const CallShape& ks = shape_at(kcache);
    const std::int32_t argc = ks.positional;
    if (!ks.plain || argc < 1 || argc > max_arguments || n < 5 + argc) return false;
    for (std::int32_t i = 0; i < argc; ++i) {
        const Cell& a = cells[2 + i];
        if (!own_argument(a, fctx) || a.word_index() >= fs.positional) return false;
        k.from[i] = static_cast<std::uint8_t>(a.word_index());
        k.types[i] = type_bits(shape_cells(kcache)[i]) & ~called_types;
    }
    const std::int32_t r = cells[0].word_index();
    const Cell& then = cells[4 + argc];
    if (versioned_native(cells[2 + argc], natives::Native::if_) == nullptr ||
        !own_word_at(cells[3 + argc], fctx, r) || !then.is(TypeId::block) || then.series_head() < 0 ||
        tail_of(then.series_node()) - then.series_head() != 2)
        return false;
    const Cell* const ret = cell_at(then.series_node(), then.series_head());
    if (versioned_native(ret[0], natives::Native::return_) == nullptr || !own_word_at(ret[1], fctx, r)) return false;
    k.leaf = leaf;
    k.argc = static_cast<std::uint8_t>(argc);
    k.then = stamped(then);
    k.two_integers = argc == 2 && k.fn_argc == 2 && k.from[0] == 0 && k.from[1] == 1;
    for (std::int32_t i = 0; i < 2; ++i)
        k.two_integers = k.two_integers && has_type(k.types[i] & k.fn_types[i], TypeId::integer);
    return true;
}

}  // namespace

const KernelHead* recheck_kernel(const Cell& fn) {
    if (!fn.is(TypeId::function) || fn.function_trace_flags() != 0) return nullptr;
    const Cell* const extra = cell_at(fn.code_extra(), 0);
    const Cell& code = extra[function::extra_code];
    if (code.is(TypeId::integer) && code.int_value() != 0) return nullptr;  // a routine's: not kept
    // A body the image's loader left for the first call is filled in now;
    // a copy's that its first call would copy (a method of an object made
    // afresh) is left as it is, and not kept: most copies are never looked at.
    const Cell* raw = &extra[function::extra_body];
    if (function::body_pending(*raw)) raw = function::extra_cell(fn, function::extra_body);
    const Cell body = *raw;
    if (!body.is(TypeId::block) || body.series_head() < 0) return nullptr;
    KernelHead& e = kernel_heads[fn.code_extra() & (kernel_head_slots - 1)];
    // The usual function is no such one at its first cell: kept as none with
    // no shape built, while its body keeps a stamp (0 is no change's sign)
    const Cell& first = *cell_at(body.series_node(), body.series_head());
    if (!first.is(TypeId::set_word) && !(first.is(TypeId::word) && whole_kernel_candidate(body))) {
        const std::uint32_t stamp = memory::buffer(body.series_node())->stamp;
        e.fn = stamp != 0 ? fn : Cell{};
        e.body = e.then = body.series_node();
        e.body_stamp = e.then_stamp = stamp;
        e.version = context::bindings_version;
        e.cycle = collector::state.node_cycles;
        e.leaf = nullptr;
        return nullptr;
    }
    e = KernelHead{};
    KernelHead k;
    const bool found = kernel_body(fn, body, k, kernel_literals[fn.code_extra() & (kernel_head_slots - 1)]);  // may build a shape, and so allocate
    if (!found) k = KernelHead{};
    k.fn = fn;
    k.body = stamped(body);
    if (k.then == 0) k.then = k.body;
    k.body_stamp = memory::buffer(k.body)->stamp;
    k.then_stamp = memory::buffer(k.then)->stamp;
    k.version = context::bindings_version;
    k.cycle = collector::state.node_cycles;
    e = k;
    return found ? &e : nullptr;
}

}  // namespace kiv::interpreter
