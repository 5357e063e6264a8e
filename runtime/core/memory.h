// The memory manager: series buffers, the node table and the arenas that hold
// the buffers. Values reach a buffer only through its node (a 32-bit index into
// one contiguous node table), so a buffer can move by rewriting one slot.
// Allocation never collects; it asks the collector for a run at the next safe
// point (collector.h) and takes more memory from the system instead.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kiv {

// Index of a node in the node table. Node 0 is never handed out.
using NodeId = std::uint32_t;

//   flags:  31  30  29  28  27 ... 24 ... 20  19  17 ... 4 ....... 0
//          [IU][  ][MD][HM][MK]   [LG]  [FX][BN][OW]     [ unit   ]
//   IU in use, MD made, HM head placed in the middle, MK collector mark,
//   LG in a large arena, FX fixed (outside every arena), BN bitset!
//   complemented, OW owned (has an owner-table entry); unit 1, 2, 4, 8 or 16.
//   Bit 26 (PN) pins a buffer a native stack word points into, during a collection only.
//   Bit 23 (TR) is set on a buffer once compiled code trusts its stamp (trust_stamp).
struct SeriesBuffer {
    std::uint32_t flags;
    NodeId node;            // back-reference; 0 once expansion abandoned the buffer
    std::int32_t size;      // capacity of the data area in bytes, a multiple of 16
    std::uint32_t stamp;    // modification stamp: see memory::touch
    std::uint8_t* head;     // first unit of the series
    std::uint8_t* tail;     // one past the last unit
    // data follows, 16-byte aligned

    std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(this + 1); }
    std::uint8_t* data_end() { return data() + size; }
    std::uint32_t unit() const { return flags & 0x1F; }
    std::int32_t used_bytes() const { return static_cast<std::int32_t>(tail - head); }
};
static_assert(sizeof(SeriesBuffer) == 32);

namespace memory {

inline constexpr std::uint32_t unit_mask = 0x1F;
inline constexpr std::uint32_t flag_owned = 0x00020000;
inline constexpr std::uint32_t flag_bitset_not = 0x00080000;
inline constexpr std::uint32_t flag_fixed = 0x00100000;
inline constexpr std::uint32_t flag_trusted = 0x00800000;  // bit 23: compiled code trusts the stamp
inline constexpr std::uint32_t flag_large = 0x01000000;
inline constexpr std::uint32_t flag_pinned = 0x04000000;  // bit 26: a native stack word points here; set only during a collection
inline constexpr std::uint32_t flag_marked = 0x08000000;
inline constexpr std::uint32_t flag_head_middle = 0x10000000;
inline constexpr std::uint32_t flag_made = 0x20000000;
inline constexpr std::uint32_t flag_in_use = 0x80000000;

inline constexpr std::int32_t head_middle = -1;  // head offset asking for the middle
inline constexpr std::uint32_t small_count_limit = 1u << 14;  // the fast path's largest count: 256 KB of cells

// The node table: slot i holds the buffer of node i (free slots chain the
// free list, each link tagged in bit 0, which no buffer address has).
// Reserved once at start-up; it never moves. Its pools of pool_slots nodes
// are committed one by one, in order; pool_committed[k] is nonzero while
// pool k holds its free links. The slots below readable_slots (every pool
// ever committed) may always be read: a pool given back reads as zeros,
// which no node in use has.
extern SeriesBuffer** node_table;
inline constexpr std::uint32_t pool_slots = 16384;  // a power of two: the sweep's id / pool_slots is a shift
inline constexpr std::uint32_t table_slots = 1u << 26;  // 512 MB of address space
inline constexpr std::uint32_t max_pools = table_slots / pool_slots;
inline std::uint8_t pool_committed[max_pools] = {};
inline std::uint32_t readable_slots = 0;

// A node pool: the head of its free list and its count of nodes handed out.
// A collection's sweep chains the nodes it gives back behind swept_first,
// swept_tail pointing at the last link of the chain (at swept_first while it
// is empty), until it ends (NodeSweep).
struct NodePool {
    NodeId free_head = 0;    // 0 ends the free list (node 0 is never free)
    std::uint32_t used = 0;
    SeriesBuffer* swept_first = nullptr;  // free_link of the first node swept
    SeriesBuffer** swept_tail = nullptr;  // null outside a sweep
};

// A free slot's link to the next free node, tagged in bit 0 so that it can
// never be taken for a buffer address (buffers are 16-byte aligned).
inline SeriesBuffer* free_link(NodeId next) {
    return reinterpret_cast<SeriesBuffer*>((static_cast<std::uintptr_t>(next) << 1) | 1u);
}

// The buffer that node refers to.
inline SeriesBuffer* buffer(NodeId node) { return node_table[node]; }

// The modification stamp. A buffer starts with stamp 0; the evaluator gives a
// block it has compiled into steps a stamp of its own and runs the steps only
// while the stamp is unchanged. A text's buffer of byte units keeps in it
// instead the case-folded hash of its text (hashtable::hash_string), so that
// a map key looked up again is not hashed again. Every change of a series'
// units or length in place (an action that writes, moves or cuts them, a
// binding, a codec or port filling a given buffer) calls touch, which sets it
// back to 0; a change that may run code (an owner's handler, a compare
// function) touches after that code too. A moved buffer keeps its stamp; an
// expanded one starts again at 0.
//
// The evaluator's stamps are given by set_stamp. Compiled code that has
// checked a block's stamp once may go on trusting it without looking again
// (trust_stamp, flag_trusted, only ever on a buffer whose stamp is not 0);
// stamp_drops counts the changes of such a trusted stamp so far (a change
// of the buffer, a new stamp given, its expansion into one of stamp 0); the
// evaluator counts the trusted plans it deletes in it too. While it stays
// the same, every trusted buffer keeps its stamp: a check "the buffer still
// has stamp S" made once holds until it moves. A buffer nobody trusts (most
// data, a text's hash, a fresh copy of code whose plans were never checked)
// does not move it, and its writers pay one test at most: a buffer of stamp
// 0 is never trusted, and a buffer that never holds code (a text, a
// binary, a map's pairs) never trusted at all (touch_data).
inline std::uint64_t stamp_drops = 1;
// Counts the change of trusted b's stamp: b is trusted no more.
void drop_trust(SeriesBuffer* b);
// Gives b the evaluator's stamp stamp (not 0).
inline void set_stamp(SeriesBuffer* b, std::uint32_t stamp) {
    if ((b->flags & flag_trusted) != 0) [[unlikely]] drop_trust(b);
    b->stamp = stamp;
}
// set_stamp of a buffer of stamp 0 (a fresh copy, a block not stamped
// since its last change), which nothing trusts.
inline void set_first_stamp(SeriesBuffer* b, std::uint32_t stamp) { b->stamp = stamp; }
// Marks b's stamp (not 0) as trusted by compiled code: its change moves
// stamp_drops.
inline void trust_stamp(SeriesBuffer* b) { b->flags |= flag_trusted; }
// drop_stamp of a buffer whose stamp is not 0.
void drop_given_stamp(SeriesBuffer* b);
// Sets b's stamp back to 0, counting the drop of a trusted stamp: one test
// when it is 0 already. A writer that tests b's flags already may test
// flag_trusted with them and store a 0 instead (touch_data).
inline void drop_stamp(SeriesBuffer* b) {
    if (b->stamp != 0) [[unlikely]] drop_given_stamp(b);
}
inline void touch(NodeId node) { drop_stamp(node_table[node]); }
// touch, on the buffer in hand.
inline void touch(SeriesBuffer* buf) { drop_stamp(buf); }
// touch of a buffer whose stamp compiled code does not trust: one that never
// holds code (a text, a binary, a map's pairs), or one whose flags the
// writer tested for flag_trusted: a store, with no test.
inline void touch_data(SeriesBuffer* buf) { buf->stamp = 0; }
inline void touch_data(NodeId node) { node_table[node]->stamp = 0; }

// Sets up the memory record, the first node pool and the first arena.
void init();
// Returns every pool and arena to the system (shutdown and tests).
void free_all();

// New buffer of count units of the given size (1, 2, 4, 8, 16) and a fresh
// node; head_offset is a byte offset or head_middle. Raises internal
// no-memory when the system refuses memory. Inline below: most buffers are
// small and come from the fast path.
inline NodeId alloc_series(std::int32_t count, std::uint32_t unit, std::int32_t head_offset);
// Two new series of one unit with their heads at the start, a of count_a
// units and b of count_b. Inline below: carved together on the fast path,
// its checks made once for the two (a method's copy: its context and its
// extra block).
inline void alloc_series_pair(std::int32_t count_a, std::int32_t count_b, std::uint32_t unit, NodeId& a, NodeId& b);
// alloc_series' general path: every request, whatever its size or the room left.
NodeId alloc_series_general(std::int32_t count, std::uint32_t unit, std::int32_t head_offset);
// The same with a buffer outside every arena (never moved, never swept).
NodeId alloc_fixed_series(std::int32_t count, std::uint32_t unit, std::int32_t head_offset);
NodeId alloc_cells(std::int32_t count);
NodeId alloc_unset_cells(std::int32_t count);
NodeId alloc_bytes(std::int32_t size);        // a size of 0 gives 16 bytes
// Byte series for many small texts at once, series i holding the sizes[i]
// bytes at texts[i] (with a NUL after them that its tail leaves out); their
// nodes go to nodes[i]. One run of an arena when they fit, else one by one.
void alloc_byte_run(const std::uint8_t* const* texts, const std::int32_t* sizes, std::int32_t n, NodeId* nodes);
// The size of one series of a run: count units of unit bytes.
struct SeriesShape {
    std::int32_t count;
    std::uint32_t unit;
};
// New empty series, series i of shapes[i] (unit 1, 2, 4, 8 or 16) with its
// head at the start; their nodes go to nodes[i]. One run of an arena when
// they fit, else one by one:
// a reader that makes many small series together (the boot image's
// functions, each a context and its blocks) spares the separate trips.
void alloc_series_run(const SeriesShape* shapes, std::int32_t n, NodeId* nodes);
NodeId alloc_series_of_unit(std::int32_t count, std::uint32_t unit);
NodeId alloc_bytes_filled(std::int32_t size, std::uint8_t byte);
void set_series_flags(NodeId node, std::uint32_t flags);

// New larger buffer for the same node (new_size 0 doubles, an empty buffer
// gets 16 bytes; a size below the used length is raised to it); contents are
// not copied. Returns the new buffer; the old one is abandoned.
SeriesBuffer* expand_series(SeriesBuffer* buf, std::int32_t new_size);
// expand_series, then copies the live units to the new head.
SeriesBuffer* copy_series(SeriesBuffer* buf, std::int32_t new_size);
// copy_series, then fills the bytes from head + old size to head + new size.
SeriesBuffer* expand_series_filled(SeriesBuffer* buf, std::int32_t new_size, std::uint8_t byte);
// New series with the same flags and contents; returns its node. Inline
// below: an object's make clones its values, most of them a few cells.
inline NodeId clone_series(SeriesBuffer* buf);
// The same with no room past its tail: a copy that seldom grows (an
// object's values, copied at every make from a prototype whose block grew
// by doubling) need not carry the room of its source.
inline NodeId clone_series_used(SeriesBuffer* buf);
// The clones' general path: a copy of the first size bytes of buf's data
// (a multiple of 16 that holds its tail), whatever its size or the room left.
NodeId clone_first_general(SeriesBuffer* buf, std::int32_t size);

// Bytes taken from the system by the memory manager.
std::size_t bytes_in_use();

// True when node is handed out (its slot holds a buffer). Inline: the
// collector checks every node it marks.
inline bool node_in_use(NodeId node) {
    if (node == 0 || node >= readable_slots) return false;
    const auto slot = reinterpret_cast<std::uintptr_t>(node_table[node]);
    return slot != 0 && (slot & 1u) == 0;
}
// Nodes handed out, and node pools committed.
std::size_t nodes_in_use();
std::size_t node_pool_count();
// Each committed node pool's slots handed out and slots in all, in pool order.
struct PoolUse {
    std::uint32_t used;
    std::uint32_t capacity;
};
std::vector<PoolUse> pool_use();

// --- The heap as the collector and the statistics see it -------------------

// A buffer takes its 32-byte header plus its data in an arena; buffers follow
// one another from base up to free.
inline constexpr std::size_t header_bytes = sizeof(SeriesBuffer);
inline std::size_t buffer_need(const SeriesBuffer* buf) { return header_bytes + static_cast<std::size_t>(buf->size); }

// A series arena; the arena list is kept in ascending address order.
struct Arena {
    std::uint8_t* base;
    std::uint8_t* free;  // first byte after the last buffer
    std::uint8_t* end;
    // Compaction lowers free over bytes it leaves as they were; it raises this
    // mark to the old free first. Everything at or above both marks is still as
    // the system mapped it: zero.
    std::uint8_t* written;
};
// One system block holding exactly one large buffer.
struct LargeBlock {
    SeriesBuffer* buffer;
    std::size_t bytes;  // size of the block as mapped
};

std::vector<Arena>& arenas();
std::vector<LargeBlock>& large_blocks();
// Buffers outside every arena (alloc_fixed_series).
std::vector<SeriesBuffer*>& fixed_buffers();
// First and one-past-last byte of the committed-or-not node table reservation.
const std::uint8_t* node_table_begin();
const std::uint8_t* node_table_end();

// Collector steps. trim_arenas gives back the empty arenas that take the arenas past the largest
// total_bytes of its last sixteen calls (the arenas holding buffers stay, then the lowest empty
// ones, and one arena at least): the collector asks for its live bytes and its budget, the heap
// the allocations until the next collection fill. release_arena returns arena i and release_large_block
// large block i to the system (a refusal is remembered and raised by
// raise_deferred_release_error once the collection is over).
void trim_arenas(std::size_t total_bytes);
// The free bytes of the arenas that were written before (below each one's
// written mark): room the heap holds already, as the system counts it.
std::size_t written_room();

// The sweep of a collection gives back the node of each dead buffer as it
// meets it, in the order the nodes are to be handed out again: each goes to
// the end of its pool's chain at a few instructions, with no list of the dead
// in between. finish puts every chain in front of its pool's free list (the
// nodes of the lowest dead buffers go out first) and gives back the empty
// pools beyond the largest reserve_slots of the last sixteen finishes. Nothing may allocate a node between
// the first release and finish.
class NodeSweep {
public:
    NodeSweep();
    NodeSweep(const NodeSweep&) = delete;
    NodeSweep& operator=(const NodeSweep&) = delete;

    // Unchecked: it runs for every dead buffer, and the heap check under
    // torture finds a node given back twice or never handed out (pool counts).
    // No test: an empty chain's tail is the pool's swept_first.
    void release(NodeId id) {
        NodePool& pool = pools_[id / pool_slots];
        *pool.swept_tail = free_link(id);
        pool.swept_tail = &node_table[id];
        --pool.used;
    }
    // Gives back nodes one after another (the dead buffers of a compaction,
    // in address order) with the chain of one pool in registers: the nodes
    // of buffers carved one after another come mostly from one pool, so
    // each costs a compare of its pool and the link, not the pool's record
    // read and written again. Nothing else may give back a node of the
    // sweep while a run is open; it closes at its end.
    class Run {
    public:
        explicit Run(NodeSweep& sweep) : pools_(sweep.pools_), table_(node_table) {}
        ~Run() { put_back(); }
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;
        [[gnu::always_inline]] void release(NodeId id) {
            const std::uint32_t k = id / pool_slots;
            if (k != pool_) [[unlikely]] take_pool(k);
            *tail_ = free_link(id);
            tail_ = &table_[id];
            ++given_;
        }

    private:
        [[gnu::always_inline]] void put_back() {
            if (tail_ == nullptr) return;
            pools_[pool_].swept_tail = tail_;
            pools_[pool_].used -= given_;
        }
        [[gnu::always_inline]] void take_pool(std::uint32_t k) {
            put_back();
            pool_ = k;
            tail_ = pools_[k].swept_tail;
            given_ = 0;
        }
        NodePool* const pools_;
        SeriesBuffer** const table_;
        std::uint32_t pool_ = max_pools;  // none yet
        std::uint32_t given_ = 0;
        SeriesBuffer** tail_ = nullptr;
    };
    // True when the sweep gave back any node.
    bool finish(std::size_t reserve_slots = 0);

private:
    NodePool* pools_;
};
void release_arena(std::size_t index);
void release_abandoned_fixed();  // fixed buffers left behind by expansion, unless pinned
void release_large_block(std::size_t index);
void raise_deferred_release_error();
// Picks the arena new buffers come from after a collection: the lowest one
// with at least arena_reuse_room bytes free, else the last one.
void choose_active_arena();
inline constexpr std::size_t arena_reuse_room = 52428;  // 0xCCCC: less room is not worth a move or a reuse

// --- The allocation fast path ------------------------------------------------

// What alloc_series needs to carve a small buffer with no call and no search:
// the active arena, the active pool and a limit that stands for the room left
// in the arena and in the collector's budget at once. Bytes carved here are
// counted late: the collector's count lags by what the active arena took since
// counted (memory::uncounted_bytes). While the fast path is off (before init,
// during a collection, inside the general path) arena and pool are the empty
// stand-ins below, whose limit leaves no room.
struct FastPath {
    Arena* arena;
    NodePool* pool;
    std::uint8_t* limit;    // carving stops here: min(arena end, free + budget left)
    std::uint8_t* counted;  // the arena's free pointer when its bytes were last counted
};
inline Arena no_arena{nullptr, nullptr, nullptr, nullptr};
inline NodePool no_pool{};
inline FastPath fast_path{&no_arena, &no_pool, nullptr, nullptr};

// Counts the bytes the fast path carved and turns it off; refresh_fast_path
// turns it on again over the active arena and pool (not during a collection).
// Whatever moves arenas, pools or the budget brackets its work with the two.
void settle_fast_path();
void refresh_fast_path();
// Bytes the fast path carved that the collector has not counted yet.
inline std::size_t uncounted_bytes() {
    return static_cast<std::size_t>(fast_path.arena->free - fast_path.counted);
}

// The node after node, a free one, in its pool's free list (0: none).
inline NodeId free_node_after(NodeId node) {
    return static_cast<NodeId>(reinterpret_cast<std::uintptr_t>(node_table[node]) >> 1);
}

// The header of a new buffer carved at at, of size bytes of data, for node,
// which is taken from its free list and now names it.
inline void set_up_buffer(std::uint8_t* at, NodeId node, std::uint32_t unit, std::uint32_t size,
                          std::int32_t head_offset) {
    auto* const buf = reinterpret_cast<SeriesBuffer*>(at);
    buf->flags = unit | flag_in_use | flag_made;
    buf->node = node;
    buf->size = static_cast<std::int32_t>(size);
    buf->stamp = 0;
    buf->head = buf->data() + head_offset;
    buf->tail = buf->head;
    node_table[node] = buf;
}

inline NodeId alloc_series(std::int32_t count, std::uint32_t unit, std::int32_t head_offset) {
    // A small count of a valid unit, a head inside the data, room below the
    // limit and a free node in the active pool: carve and link in one straight
    // run. Anything else takes the general path, which gives the same buffer.
    // A negative count or head offset fails its unsigned compare.
    const auto n = static_cast<std::uint32_t>(count);
    if (n <= small_count_limit && (unit == 1 || unit == 2 || unit == 4 || unit == 8 || unit == 16)) {
        const std::uint32_t size = (n * unit + 15) & ~15u;
        const std::size_t need = header_bytes + size;
        Arena* const arena = fast_path.arena;
        NodePool* const pool = fast_path.pool;
        std::uint8_t* const at = arena->free;
        const NodeId node = pool->free_head;
        if (static_cast<std::size_t>(fast_path.limit - at) >= need && node != 0 &&
            static_cast<std::uint32_t>(head_offset) <= size) {
            arena->free = at + need;
            pool->free_head = free_node_after(node);
            ++pool->used;
            set_up_buffer(at, node, unit, size, head_offset);
            return node;
        }
    }
    return alloc_series_general(count, unit, head_offset);
}

inline void alloc_series_pair(std::int32_t count_a, std::int32_t count_b, std::uint32_t unit, NodeId& a,
                              NodeId& b) {
    // As alloc_series, the checks made once for the two.
    const auto na = static_cast<std::uint32_t>(count_a), nb = static_cast<std::uint32_t>(count_b);
    if (na <= small_count_limit && nb <= small_count_limit &&
        (unit == 1 || unit == 2 || unit == 4 || unit == 8 || unit == 16)) {
        const std::uint32_t size_a = (na * unit + 15) & ~15u, size_b = (nb * unit + 15) & ~15u;
        const std::size_t need = 2 * header_bytes + size_a + size_b;
        Arena* const arena = fast_path.arena;
        NodePool* const pool = fast_path.pool;
        std::uint8_t* const at = arena->free;
        const NodeId first = pool->free_head;
        if (static_cast<std::size_t>(fast_path.limit - at) >= need && first != 0) {
            const NodeId second = free_node_after(first);
            if (second != 0) {
                arena->free = at + need;
                pool->free_head = free_node_after(second);
                pool->used += 2;
                set_up_buffer(at, first, unit, size_a, 0);
                set_up_buffer(at + header_bytes + size_a, second, unit, size_b, 0);
                a = first;
                b = second;
                return;
            }
        }
    }
    a = alloc_series(count_a, unit, 0);
    b = alloc_series(count_b, unit, 0);
}

// The flags a clone takes from its source: not where it lives, not what a
// collection or compiled code set on the source.
inline std::uint32_t cloned_flags(std::uint32_t flags) {
    return (flags & ~(flag_large | flag_fixed | flag_marked | flag_pinned | flag_trusted)) | flag_in_use | flag_made;
}

// Copies size bytes (a multiple of 16) between buffers' data. Up to 128
// bytes, a clone's few cells, with no call: the bytes are read as the first
// and the last half of the next power of two, which overlap when size is
// less; a libc call would cost more than the copy.
[[gnu::always_inline]] inline void copy_data(std::uint8_t* to, const std::uint8_t* from, std::uint32_t size) {
    struct Half16 { std::uint64_t a, b; };
    struct Half32 { Half16 a, b; };
    struct Half64 { Half32 a, b; };
    const auto both = [&]<typename Half>(Half) {
        Half first, last;
        std::memcpy(&first, from, sizeof(Half));
        std::memcpy(&last, from + size - sizeof(Half), sizeof(Half));
        std::memcpy(to, &first, sizeof(Half));
        std::memcpy(to + size - sizeof(Half), &last, sizeof(Half));
    };
    if (size == 0) return;
    if (size <= 32) both(Half16{});
    else if (size <= 64) both(Half32{});
    else if (size <= 128) both(Half64{});
    else std::memcpy(to, from, size);
}

// The clone of buf's first size bytes laid at at, for node: its header
// (buf's flags as a copy takes them, head and tail where buf's stand) and
// its data, the node table pointed at it.
[[gnu::always_inline]] inline void lay_clone(std::uint8_t* at, NodeId node, SeriesBuffer* buf, std::uint32_t size) {
    auto* const nb = reinterpret_cast<SeriesBuffer*>(at);
    nb->flags = cloned_flags(buf->flags);
    nb->node = node;
    nb->size = static_cast<std::int32_t>(size);
    nb->stamp = 0;
    nb->head = nb->data() + (buf->head - buf->data());
    nb->tail = nb->data() + (buf->tail - buf->data());
    copy_data(nb->data(), buf->data(), size);
    node_table[node] = nb;
}

// clone_series for the first size bytes of buf's data (a multiple of 16).
// As alloc_series, a small one is carved on the fast path.
[[gnu::always_inline]] inline NodeId clone_first(SeriesBuffer* buf, std::uint32_t size) {
    const std::size_t need = header_bytes + size;
    Arena* const arena = fast_path.arena;
    NodePool* const pool = fast_path.pool;
    std::uint8_t* const at = arena->free;
    const NodeId node = pool->free_head;
    if (size > small_count_limit || static_cast<std::size_t>(fast_path.limit - at) < need || node == 0) [[unlikely]]
        return clone_first_general(buf, static_cast<std::int32_t>(size));
    arena->free = at + need;
    pool->free_head = free_node_after(node);
    ++pool->used;
    lay_clone(at, node, buf, size);
    return node;
}

inline NodeId clone_series(SeriesBuffer* buf) { return clone_first(buf, static_cast<std::uint32_t>(buf->size)); }

[[gnu::always_inline]] inline NodeId clone_series_used(SeriesBuffer* buf) {
    // The used bytes rounded up to 16, at least 16, at most the size (a
    // multiple of 16).
    const auto used = (static_cast<std::uint32_t>(buf->tail - buf->data()) + 15) & ~15u;
    return clone_first(buf, std::min(static_cast<std::uint32_t>(buf->size), std::max(used, 16u)));
}

// A new series of count cells (its head at the start, empty) into a, and
// clone_series_used of buf into b, carved together on the fast path, its
// checks made once for the two (an object's make: its context node and its
// values).
[[gnu::always_inline]] inline void alloc_cells_and_clone_used(std::int32_t count, SeriesBuffer* buf, NodeId& a,
                                                              NodeId& b) {
    const auto used = (static_cast<std::uint32_t>(buf->tail - buf->data()) + 15) & ~15u;
    const std::uint32_t size_b = std::min(static_cast<std::uint32_t>(buf->size), std::max(used, 16u));
    const std::uint32_t size_a = static_cast<std::uint32_t>(count) * 16;
    const std::size_t need = 2 * header_bytes + size_a + size_b;
    Arena* const arena = fast_path.arena;
    NodePool* const pool = fast_path.pool;
    std::uint8_t* const at = arena->free;
    const NodeId first = pool->free_head;
    const NodeId second = first != 0 ? free_node_after(first) : 0;
    if (static_cast<std::uint32_t>(count) > small_count_limit || size_b > small_count_limit ||
        static_cast<std::size_t>(fast_path.limit - at) < need || second == 0) [[unlikely]] {
        a = alloc_series(count, 16, 0);
        b = clone_series_used(buf);
        return;
    }
    arena->free = at + need;
    pool->free_head = free_node_after(second);
    pool->used += 2;
    set_up_buffer(at, first, 16, size_a, 0);
    lay_clone(at + header_bytes + size_a, second, buf, size_b);
    a = first;
    b = second;
}

// Checks every invariant of the heap (buffers tile each arena, nodes and
// buffers point at each other, no mark or pin survives a collection, pool
// counts); a violation is a fatal runtime error.
void check_heap();

}  // namespace memory
}  // namespace kiv
