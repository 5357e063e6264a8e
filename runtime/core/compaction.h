// Two steps of each collection: the conservative scan of the native stack,
// which pins (and keeps alive) every buffer a stack word points into, and the
// compaction of the series arenas, which slides the unpinned live buffers down
// and rewrites their nodes. No stack word is ever rewritten.
#pragma once

#include "runtime/core/memory.h"

#include <cstdint>

namespace kiv::compaction {

// Records the top of the native stack of the calling (runtime) thread.
void init();

// Scans the native stack from the caller's frame to its top (callee-saved
// registers spilled first): a word inside an arena or large block pins the
// buffer it points into and marks it when it is in use; a word inside the node
// table marks that node. Call after the precise roots are marked.
void scan_native_stack();
// Clears the native stack below the caller's frame (before and after each
// collection): no word left there by the calls before can pin a buffer.
void clear_dead_stack();
// Scans [first, last) as the native stack scan does (tests, and the stack scan itself).
void scan_words(const std::uintptr_t* first, const std::uintptr_t* last);

// Drops the stack scan's index of the arena at base, which goes back to the
// system (memory::release_arena, memory::free_all).
void forget_arena(const std::uint8_t* base);
// Checks the index against the buffers of each arena; a wrong entry is a
// fatal runtime error (tests).
void check_index();

// Compacts every series arena in address order: the buffers below an arena's
// first dead one stay, those above it move into the free end of the lowest
// arena below that has room or slide down in their own; clears marks and pins;
// gives the nodes of dead buffers to sweep. Arenas left empty stay (the
// collector trims them). Returns the bytes of the buffers kept.
std::size_t compact_arenas(memory::NodeSweep& sweep);
// Frees unmarked, unpinned large blocks, giving their nodes to sweep; unmarks
// the rest. Returns the bytes of the blocks kept.
std::size_t sweep_large_blocks(memory::NodeSweep& sweep);

// The collection log's measure of what the stack alone keeps: the next
// scan notes the buffers it would pin, and pin_deferred pins them, once the
// precise roots are marked. Nothing may move or die in between.
void defer_stack_pins();
void pin_deferred();

// What a collection's log reports of the heap while its marks are set: the
// bytes of the buffers marked or pinned, and how many are pinned and their
// bytes. Walks every buffer: for the log alone.
struct MarkedBytes {
    std::size_t marked = 0;
    std::size_t pinned = 0;
    std::size_t pinned_bytes = 0;
};
MarkedBytes marked_bytes();
// The bytes of every arena and large block, as mapped.
std::size_t mapped_bytes();

// Byte written over freed memory under torture.
inline constexpr std::uint8_t poison_byte = 0xDB;

}  // namespace kiv::compaction
