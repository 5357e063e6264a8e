// Native stack scan and arena compaction. The scan is conservative: any stack
// word that points into a buffer pins that buffer, and a pinned buffer neither
// moves nor dies in this collection. Compaction slides the other live buffers
// down and leaves a dead filler header in front of each pinned one.
#include "runtime/core/compaction.h"

#include "runtime/core/assert.h"
#include "runtime/core/collector.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace kiv::compaction {
namespace {

std::uintptr_t stack_top = 0;
std::uintptr_t stack_low = 0;  // the lowest byte of the native stack
std::uintptr_t page_bytes = 4096;
std::vector<std::uintptr_t> candidates;   // stack words that point into a series arena

// A pinned buffer stays where it is and lives through this collection. Cells
// are marked at once (native code may still read them); other units may hold
// node ids that only their owner's marking knows (a hash table's side arrays),
// so they keep no mark bit here and are still marked in full when reached.
// While deferring (the collection log's measure), pins wait in a list.
bool defer_pins = false;
std::vector<SeriesBuffer*> deferred_pins;

void pin(SeriesBuffer* buf) {
    if (defer_pins) {
        deferred_pins.push_back(buf);
        return;
    }
    buf->flags |= memory::flag_pinned;
    if ((buf->flags & memory::flag_in_use) != 0 && buf->node != 0 && buf->unit() == sizeof(Cell))
        collector::mark_series_cells(buf->node);
}

// The index of buffer starts, one for each arena the stack scan has searched.
// Below indexed, a buffer boundary, cards[k] is the offset of the last buffer
// that starts at or before base + k * card_bytes. The buffers there stay as
// they are until a compaction moves or fills over one, which lowers the mark;
// an arena given back to the system takes its index with it (forget_arena).
constexpr std::size_t card_bytes = 4096;
constexpr std::size_t max_arena_bytes = 2097152;  // the memory manager's largest arena
struct ArenaIndex {
    std::uint8_t* base;
    std::uint8_t* indexed;
    std::uint32_t cards[max_arena_bytes / card_bytes];
};
std::vector<ArenaIndex> indexes;  // in no order: an arena's is found by its base

ArenaIndex& index_of(const memory::Arena& a) {
    for (ArenaIndex& x : indexes)
        if (x.base == a.base) return x;
    KIV_ASSERT(static_cast<std::size_t>(a.end - a.base) <= max_arena_bytes, "an arena fits its index");
    ArenaIndex& x = indexes.emplace_back();
    x.base = a.base;
    x.indexed = a.base;
    return x;
}

// The buffer of arena a whose extent [header, data end] holds v (base <= v <=
// free, a nonempty arena), the lower one when v is the boundary of two. from is
// a buffer start at or below it. The index takes the search to the card of the
// byte before v; above the index each buffer passed is added to it, so that
// the buffers that collections keep in place are walked once.
std::uint8_t* buffer_holding(ArenaIndex& x, std::uint8_t* v, std::uint8_t* from) {
    std::uint8_t* p = from;
    if (v > x.base && v - 1 < x.indexed) {  // the byte before v: a boundary at v belongs to the lower buffer too
        std::uint8_t* known = x.base + x.cards[static_cast<std::size_t>(v - 1 - x.base) / card_bytes];
        if (known > p) p = known;
    }
    while (p < x.indexed) {
        std::uint8_t* end = p + memory::buffer_need(reinterpret_cast<SeriesBuffer*>(p));
        if (end >= v) return p;
        p = end;
    }
    // p is the index mark: the cards from the first at or above it to the last
    // below the buffer's end start inside this buffer.
    KIV_ASSERT(p == x.indexed, "the index mark is a buffer boundary");
    auto k = (static_cast<std::size_t>(p - x.base) + card_bytes - 1) / card_bytes;
    std::uint8_t* card = x.base + k * card_bytes;  // the start of card k
    for (;;) {
        std::uint8_t* end = p + memory::buffer_need(reinterpret_cast<SeriesBuffer*>(p));
        for (; card < end; card += card_bytes) x.cards[k++] = static_cast<std::uint32_t>(p - x.base);
        if (end >= v) {
            x.indexed = end;
            return p;
        }
        p = end;
    }
}

// Pins every buffer whose extent [header, data end] holds a candidate; a
// candidate on the boundary of two buffers pins both (it may be a tail).
void resolve_candidates() {
    std::sort(candidates.begin(), candidates.end());
    auto it = candidates.begin();
    for (memory::Arena& arena : memory::arenas()) {
        // An arena may end where the next begins: a candidate there is the
        // next one's too, so it is not used up here.
        it = std::lower_bound(it, candidates.end(), reinterpret_cast<std::uintptr_t>(arena.base));
        if (it == candidates.end() || *it > reinterpret_cast<std::uintptr_t>(arena.free)) continue;
        if (arena.free == arena.base) continue;  // no buffer to pin
        ArenaIndex& index = index_of(arena);
        std::uint8_t* p = arena.base;
        for (auto c = it; c != candidates.end() && *c <= reinterpret_cast<std::uintptr_t>(arena.free); ++c) {
            auto* v = reinterpret_cast<std::uint8_t*>(*c);
            p = buffer_holding(index, v, p);
            auto* buf = reinterpret_cast<SeriesBuffer*>(p);
            std::uint8_t* end = p + memory::buffer_need(buf);
            pin(buf);
            if (v == end && end < arena.free) pin(reinterpret_cast<SeriesBuffer*>(end));
        }
    }
    candidates.clear();
}

// Copies a buffer of need bytes (a multiple of 16) from from to to, which
// may overlap. Most buffers a compaction moves are small: those of up to 64
// bytes are read whole before any byte is written, with no call.
[[gnu::always_inline]] inline void copy_buffer(std::uint8_t* to, const std::uint8_t* from, std::size_t need) {
    struct Chunk {
        std::uint64_t a, b;
    };
    if (need > 64) {
        std::memmove(to, from, need);
        return;
    }
    Chunk c0, c1, c2, c3;  // a header (32 bytes) and up to 32 bytes of data
    std::memcpy(&c0, from, 16);
    std::memcpy(&c1, from + 16, 16);
    if (need >= 48) std::memcpy(&c2, from + 32, 16);
    if (need == 64) std::memcpy(&c3, from + 48, 16);
    std::memcpy(to, &c0, 16);
    std::memcpy(to + 16, &c1, 16);
    if (need >= 48) std::memcpy(to + 32, &c2, 16);
    if (need == 64) std::memcpy(to + 48, &c3, 16);
}

[[gnu::always_inline]] inline std::uint8_t* moved(SeriesBuffer* buf, std::uint8_t* to) {
    auto* from = reinterpret_cast<std::uint8_t*>(buf);
    std::size_t need = memory::buffer_need(buf);
    if (to == from) return to + need;
    std::ptrdiff_t delta = to - from;
    copy_buffer(to, from, need);
    auto* nb = reinterpret_cast<SeriesBuffer*>(to);
    nb->head += delta;
    nb->tail += delta;
    memory::node_table[nb->node] = nb;
    return to + need;
}

// A dead buffer covering [at, at + bytes), so that the arena stays a chain of buffers.
void write_filler(std::uint8_t* at, std::size_t bytes) {
    KIV_ASSERT(bytes >= memory::header_bytes && bytes % 16 == 0, "a gap holds at least a header");
    auto* f = reinterpret_cast<SeriesBuffer*>(at);
    f->flags = 0;
    f->node = 0;
    f->size = static_cast<std::int32_t>(bytes - memory::header_bytes);
    f->stamp = 0;
    f->head = f->data();
    f->tail = f->data();
    if (collector::state.torture) std::memset(f->data(), poison_byte, static_cast<std::size_t>(f->size));
}

// Gives back the nodes of the dead buffers (and passes the fillers) from p
// up to the first live one, or end; returns where it stopped. Most buffers a
// collection meets are dead: each costs one test of its flags, and its node
// goes back at a few instructions.
[[gnu::always_inline]] inline std::uint8_t* sweep_dead(std::uint8_t* p, std::uint8_t* end, memory::NodeSweep::Run& run) {
    constexpr std::uint32_t kept = memory::flag_pinned | memory::flag_marked;
    while (p < end) {
        auto* buf = reinterpret_cast<SeriesBuffer*>(p);
        const std::uint32_t state = buf->flags & (memory::flag_in_use | kept);
        if (state == memory::flag_in_use) run.release(buf->node);
        else if (state != 0) break;  // marked or pinned; else a filler or an abandoned buffer
        p += memory::buffer_need(buf);
    }
    return p;
}

// Lowers arena a's index mark to changed, the first dead buffer a compaction
// met there: above it buffers move or are filled over.
void lower_index(const memory::Arena& a, std::uint8_t* changed) {
    for (ArenaIndex& x : indexes)
        if (x.base == a.base) x.indexed = std::min(x.indexed, changed);
}

}  // namespace

void forget_arena(const std::uint8_t* base) {
    for (std::size_t i = 0; i < indexes.size(); ++i)
        if (indexes[i].base == base) {
            indexes[i] = indexes.back();
            indexes.pop_back();
            return;
        }
}

void check_index() {
    for (const memory::Arena& a : memory::arenas())
        for (const ArenaIndex& x : indexes) {
            if (x.base != a.base) continue;
            KIV_ASSERT(x.indexed <= a.free, "the index of buffer starts lies below free");
            std::size_t k = 0;  // the next card to check
            std::uint8_t* p = a.base;
            while (p < x.indexed) {
                std::uint8_t* end = p + memory::buffer_need(reinterpret_cast<SeriesBuffer*>(p));
                for (; k * card_bytes < static_cast<std::size_t>(std::min(end, x.indexed) - a.base); ++k)
                    KIV_ASSERT(x.cards[k] == static_cast<std::uint32_t>(p - a.base),
                               "the index names the buffer over each card start");
                p = end;
            }
            KIV_ASSERT(p == x.indexed, "the index mark is a buffer boundary");
        }
}

void init() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void* addr = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
        stack_low = reinterpret_cast<std::uintptr_t>(addr);
        stack_top = stack_low + size;
    }
    if (const long page = sysconf(_SC_PAGESIZE); page > 0) page_bytes = static_cast<std::uintptr_t>(page);
    pthread_attr_destroy(&attr);
}

__attribute__((no_sanitize_address)) void scan_words(const std::uintptr_t* first,
                                                     const std::uintptr_t* last) {
    auto& arenas = memory::arenas();
    auto& large = memory::large_blocks();
    auto nodes_lo = reinterpret_cast<std::uintptr_t>(memory::node_table_begin());
    auto nodes_hi = reinterpret_cast<std::uintptr_t>(memory::node_table_end());
    std::uintptr_t arenas_lo = arenas.empty() ? 0 : reinterpret_cast<std::uintptr_t>(arenas.front().base);
    std::uintptr_t arenas_hi = arenas.empty() ? 0 : reinterpret_cast<std::uintptr_t>(arenas.back().end);
    for (const std::uintptr_t* w = first; w < last; ++w) {
        std::uintptr_t v = *w;
        if (v < 0x10000) continue;  // small integers are never addresses
        // The arenas first. A word at an arena's end is no tail, though: it
        // is where the next mapping begins (the node table, or the runtime
        // thread's stack, whose low end the thread library's frames keep for
        // the whole run: as a tail it pinned the last buffer of a full arena,
        // and all that buffer reached, in every collection).
        if (v >= arenas_lo && v <= arenas_hi) {
            auto at = std::upper_bound(arenas.begin(), arenas.end(), v, [](std::uintptr_t x, const memory::Arena& a) {
                return x < reinterpret_cast<std::uintptr_t>(a.base);
            });
            if (at != arenas.begin() && v <= reinterpret_cast<std::uintptr_t>((at - 1)->free) &&
                v < reinterpret_cast<std::uintptr_t>((at - 1)->end)) {
                candidates.push_back(v);
                continue;
            }
        }
        if (v >= nodes_lo && v < nodes_hi) {
            auto node = static_cast<NodeId>((v - nodes_lo) / sizeof(SeriesBuffer*));
            if (memory::node_in_use(node)) pin(memory::buffer(node));
            continue;
        }
        for (memory::LargeBlock& b : large) {  // few large blocks: a linear walk is enough
            auto lo = reinterpret_cast<std::uintptr_t>(b.buffer);
            if (v >= lo && v <= reinterpret_cast<std::uintptr_t>(b.buffer->data_end())) {
                pin(b.buffer);
                break;
            }
        }
    }
    resolve_candidates();
}

namespace {
__attribute__((noinline, no_sanitize_address)) void scan_from_here() {
    volatile std::uintptr_t marker = 0;
    auto* first = const_cast<const std::uintptr_t*>(&marker);
    if (stack_top == 0 || reinterpret_cast<std::uintptr_t>(first) >= stack_top) return;
    scan_words(first, reinterpret_cast<const std::uintptr_t*>(stack_top));
}
}  // namespace

__attribute__((noinline)) void scan_native_stack() {
    __builtin_unwind_init();  // callee-saved registers go to this frame, which the scan covers
    scan_from_here();
}

// A frame made below the caller later may keep a word it never writes
// (padding, a slot of a path not taken): whatever a call made there before
// left, an address into a buffer of that time. Scanned while the frame
// lives, it pins whatever buffer lies there then, and what that buffer
// reaches, for collection after collection (a run of Havlak kept 81 MB of
// dead graph so to its end, about one run in ten). So the stack below the
// caller is cleared: its first bytes by a loop that calls nothing, the
// pages below them given back to the system, which maps them again as zero
// when a deep call reaches them (and the memory of a deep recursion is
// freed).
__attribute__((noinline, no_sanitize_address)) void clear_dead_stack() {
    constexpr std::uintptr_t own_frame = 256;  // this frame and its red zone
    constexpr std::uintptr_t cleared_near = 4096;  // cleared by the loop
    constexpr std::uintptr_t low_margin = 65536;   // the guard, kept clear of
    volatile std::uintptr_t marker = 0;
    const auto here = reinterpret_cast<std::uintptr_t>(&marker);
    // Not on the stack of the thread that init() read (or too near its end): nothing to clear.
    if (stack_low == 0 || here >= stack_top || here < stack_low + low_margin + own_frame + cleared_near + 2 * page_bytes)
        return;
    const std::uintptr_t top = (here - own_frame) & ~std::uintptr_t{7};
    const std::uintptr_t pages_top = (top - cleared_near) & ~(page_bytes - 1);
    for (auto* w = reinterpret_cast<volatile std::uintptr_t*>(top); reinterpret_cast<std::uintptr_t>(w) > pages_top;)
        *--w = 0;
    const std::uintptr_t pages_low = (stack_low + low_margin + page_bytes - 1) & ~(page_bytes - 1);
    if (pages_top > pages_low)
        madvise(reinterpret_cast<void*>(pages_low), static_cast<std::size_t>(pages_top - pages_low), MADV_DONTNEED);
}

std::size_t compact_arenas(memory::NodeSweep& sweep) {
    auto& arenas = memory::arenas();
    std::size_t live = 0;
    if (arenas.empty()) return live;
    std::size_t lowest = 0;  // lowest arena that may still take buffers from above
    auto room_of = [](const memory::Arena& x) { return static_cast<std::size_t>(x.end - x.free); };
    memory::NodeSweep::Run run(sweep);
    for (std::size_t ai = 0; ai < arenas.size(); ++ai) {
        memory::Arena& a = arenas[ai];
        std::uint8_t* p = a.base;
        std::uint8_t* old_free = a.free;
        // The buffers below the first dead one stay where they are, most of a
        // settled heap, and so does the index of their starts.
        while (p != old_free) {
            auto* buf = reinterpret_cast<SeriesBuffer*>(p);
            const std::uint32_t flags = buf->flags;
            if ((flags & (memory::flag_pinned | memory::flag_marked)) == 0) break;
            buf->flags = flags & ~(memory::flag_pinned | memory::flag_marked);
            p += memory::buffer_need(buf);
        }
        live += static_cast<std::size_t>(p - a.base);
        lower_index(a, p);
        std::uint8_t* dest = p;  // where the next buffer that stays in a goes
        for (;;) {
            p = sweep_dead(p, old_free, run);
            if (p == old_free) break;
            auto* buf = reinterpret_cast<SeriesBuffer*>(p);
            std::size_t need = memory::buffer_need(buf);
            std::uint8_t* next = p + need;
            std::uint32_t flags = buf->flags;
            if ((flags & memory::flag_pinned) != 0) {
                live += need;
                if (dest < p) write_filler(dest, static_cast<std::size_t>(p - dest));
                buf->flags = flags & ~(memory::flag_pinned | memory::flag_marked);
                dest = next;
            } else {
                live += need;
                buf->flags = flags & ~memory::flag_marked;
                if (dest == p) {
                    dest = next;  // right above a pin: no gap to close
                } else {
                    while (lowest < ai && room_of(arenas[lowest]) <= memory::arena_reuse_room) ++lowest;
                    std::size_t t = lowest;  // first lower arena with room for this buffer
                    while (t < ai && (room_of(arenas[t]) <= memory::arena_reuse_room || room_of(arenas[t]) < need)) ++t;
                    if (t < ai)
                        arenas[t].free = moved(buf, arenas[t].free);
                    else
                        dest = moved(buf, dest);
                }
            }
            p = next;
        }
        a.written = std::max(a.written, old_free);
        a.free = dest;
        if (collector::state.torture) std::memset(dest, poison_byte, static_cast<std::size_t>(old_free - dest));
    }
    return live;  // emptied arenas stay: the collector keeps a reserve (memory::trim_arenas)
}

void defer_stack_pins() { defer_pins = true; }

void pin_deferred() {
    defer_pins = false;
    for (SeriesBuffer* buf : deferred_pins) pin(buf);
    deferred_pins.clear();
}

MarkedBytes marked_bytes() {
    MarkedBytes out;
    const auto count = [&out](const SeriesBuffer* buf, std::size_t bytes) {
        if ((buf->flags & (memory::flag_pinned | memory::flag_marked)) != 0) out.marked += bytes;
        if ((buf->flags & memory::flag_pinned) != 0) {
            ++out.pinned;
            out.pinned_bytes += bytes;
        }
    };
    for (const memory::Arena& a : memory::arenas())
        for (std::uint8_t* p = a.base; p < a.free; p += memory::buffer_need(reinterpret_cast<SeriesBuffer*>(p)))
            count(reinterpret_cast<SeriesBuffer*>(p), memory::buffer_need(reinterpret_cast<SeriesBuffer*>(p)));
    for (const memory::LargeBlock& b : memory::large_blocks()) count(b.buffer, b.bytes);
    return out;
}

std::size_t mapped_bytes() {
    std::size_t n = 0;
    for (const memory::Arena& a : memory::arenas()) n += static_cast<std::size_t>(a.end - a.base);
    for (const memory::LargeBlock& b : memory::large_blocks()) n += b.bytes;
    return n;
}

std::size_t sweep_large_blocks(memory::NodeSweep& sweep) {
    auto& large = memory::large_blocks();
    std::size_t live = 0;
    for (std::size_t i = large.size(); i-- > 0;) {
        SeriesBuffer* buf = large[i].buffer;
        if ((buf->flags & (memory::flag_pinned | memory::flag_marked)) != 0) {
            buf->flags &= ~(memory::flag_pinned | memory::flag_marked);
            live += large[i].bytes;
            continue;
        }
        if ((buf->flags & memory::flag_in_use) != 0) sweep.release(buf->node);
        memory::release_large_block(i);
    }
    return live;
}

}  // namespace kiv::compaction
