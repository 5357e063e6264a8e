// The memory manager: buffer sizes and flags, expansion, cloning, large
// buffers, node hand-out and the no-memory error.
#include "runtime/core/memory.h"

#include "runtime/core/collector.h"
#include "runtime/core/raise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace kiv::memory {
namespace {

class Memory : public testing::Test {
protected:
    void SetUp() override { init(); }
    void TearDown() override { free_all(); }
};

bool in_arena(const SeriesBuffer* b) {
    auto* p = reinterpret_cast<const std::uint8_t*>(b);
    for (const Arena& a : arenas())
        if (p >= a.base && p < a.free) return true;
    return false;
}

std::string raised_id(void (*f)()) {
    try {
        f();
    } catch (const LanguageError& e) {
        EXPECT_EQ(e.category, ErrorCategory::internal);
        return e.id;
    }
    return "";
}

TEST_F(Memory, SizesRoundToSixteenAndEmptyRequestsFollowTheirUnit) {
    struct Case { std::int32_t count; std::uint32_t unit; std::int32_t size; };
    const Case cases[] = {
        {0, 1, 16}, {0, 2, 16}, {0, 4, 16}, {0, 8, 16}, {0, 16, 0},   // alloc_series_of_unit's empty sizes
        {1, 1, 16}, {17, 1, 32}, {3, 4, 16}, {5, 4, 32}, {3, 16, 48},
    };
    for (const Case& c : cases) {
        SeriesBuffer* b = buffer(alloc_series_of_unit(c.count, c.unit));
        EXPECT_EQ(b->size, c.size) << c.count << " x " << c.unit;
        EXPECT_EQ(b->unit(), c.unit);
        EXPECT_EQ(b->flags & (flag_in_use | flag_made), flag_in_use | flag_made);
        EXPECT_EQ(b->head, b->data());
        EXPECT_EQ(b->tail, b->head);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b->data()) % 16, 0u);
    }
    EXPECT_EQ(buffer(alloc_bytes(0))->size, 16);
    check_heap();
}

TEST_F(Memory, HeadInTheMiddleMovesToTheStartOnExpansion) {
    NodeId n = alloc_series(32, 1, head_middle);
    SeriesBuffer* b = buffer(n);
    EXPECT_EQ(b->head, b->data() + 16);
    EXPECT_NE(b->flags & flag_head_middle, 0u);
    std::memcpy(b->head, "abcde", 5);
    b->tail = b->head + 5;

    SeriesBuffer* nb = copy_series(b, 0);
    EXPECT_EQ(nb->size, 64);             // 0 doubles
    EXPECT_EQ(buffer(n), nb);            // same node, new buffer
    EXPECT_EQ(nb->node, n);
    EXPECT_EQ(nb->head, nb->data());
    EXPECT_EQ(nb->used_bytes(), 5);
    EXPECT_EQ(std::memcmp(nb->head, "abcde", 5), 0);
    EXPECT_EQ(b->node, 0u);              // the old buffer is abandoned
    EXPECT_EQ(b->flags & flag_in_use, 0u);
    check_heap();
}

TEST_F(Memory, ExpansionEdgeCases) {
    // An empty buffer doubles to 16 bytes instead of failing.
    NodeId empty = alloc_cells(0);
    EXPECT_EQ(expand_series(buffer(empty), 0)->size, 16);

    // A smaller new size never cuts off live units.
    NodeId n = alloc_bytes(64);
    SeriesBuffer* b = buffer(n);
    std::memset(b->head, 'x', 64);
    b->tail = b->head + 64;
    SeriesBuffer* nb = copy_series(b, 16);
    EXPECT_EQ(nb->size, 64);
    EXPECT_EQ(nb->used_bytes(), 64);
    EXPECT_EQ(nb->head[63], 'x');

    // The filled expansion leaves no stale byte after the copied units.
    nb->tail = nb->head + 3;
    SeriesBuffer* filled = expand_series_filled(nb, 128, 0xFF);
    EXPECT_EQ(filled->used_bytes(), 3);
    EXPECT_EQ(filled->head[2], 'x');
    for (std::uint8_t* p = filled->tail; p < filled->data_end(); ++p) ASSERT_EQ(*p, 0xFF);
    check_heap();
}

TEST_F(Memory, RefusedSizesRaiseNoMemory) {
    EXPECT_EQ(raised_id([] { alloc_series(-1, 1, 0); }), "no-memory");
    EXPECT_EQ(raised_id([] { alloc_series(0x7FFFFFFF, 16, 0); }), "no-memory");
    EXPECT_EQ(raised_id([] { expand_series(buffer(alloc_bytes(16)), -16); }), "no-memory");
    EXPECT_EQ(raised_id([] {
        SeriesBuffer* b = buffer(alloc_bytes(16));
        b->size = 0x40000000;  // doubling overflows 32 bits
        expand_series(b, 0);
    }), "no-memory");
}

TEST_F(Memory, LargeBufferThreshold) {
    SeriesBuffer* in_arena_buf = buffer(alloc_bytes(2097120));   // 32-bit need 2,097,144
    SeriesBuffer* large = buffer(alloc_bytes(2097136));          // 32-bit need 2,097,160
    EXPECT_EQ(in_arena_buf->flags & flag_large, 0u);
    EXPECT_TRUE(in_arena(in_arena_buf));
    EXPECT_NE(large->flags & flag_large, 0u);
    EXPECT_FALSE(in_arena(large));
    EXPECT_EQ(large_blocks().size(), 1u);
    // Expanding a small buffer into a large one carries the large flag over.
    SeriesBuffer* grown = expand_series(buffer(alloc_bytes(16)), 3000000);
    EXPECT_NE(grown->flags & flag_large, 0u);
    check_heap();
}

TEST_F(Memory, CloneKeepsFlagsContentsAndOffsets) {
    NodeId n = alloc_series(8, 2, head_middle);
    SeriesBuffer* b = buffer(n);
    set_series_flags(n, flag_bitset_not);
    std::memcpy(b->head, "hi", 2);
    b->tail = b->head + 2;
    NodeId c = clone_series(b);
    SeriesBuffer* cb = buffer(c);
    EXPECT_NE(c, n);
    EXPECT_EQ(cb->flags, b->flags);
    EXPECT_EQ(cb->head - cb->data(), b->head - b->data());
    EXPECT_EQ(cb->used_bytes(), 2);
    EXPECT_EQ(std::memcmp(cb->head, "hi", 2), 0);
}

TEST_F(Memory, UnsetCellsAndFilledBytes) {
    SeriesBuffer* cells = buffer(alloc_unset_cells(3));
    auto* c = reinterpret_cast<Cell*>(cells->data());
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(c[i].is(TypeId::unset));
    SeriesBuffer* bytes = buffer(alloc_bytes_filled(5, 0xAB));
    for (std::uint8_t* p = bytes->data(); p < bytes->data_end(); ++p) ASSERT_EQ(*p, 0xAB);
}

TEST_F(Memory, FixedSeriesLiveOutsideTheArenas) {
    NodeId n = alloc_fixed_series(4, 16, 0);
    SeriesBuffer* b = buffer(n);
    EXPECT_EQ(b->flags & 0xFFF00000u, 0xA0100000u);
    EXPECT_FALSE(in_arena(b));
    // Expansion keeps a fixed series fixed.
    EXPECT_NE(expand_series(b, 0)->flags & flag_fixed, 0u);
    check_heap();
}

TEST_F(Memory, NodesAreUniqueNeverZeroAndSpanPools) {
    std::set<NodeId> seen;
    const std::uint32_t count = 2 * pool_slots + pool_slots / 2;  // two pools and half a third
    for (std::uint32_t i = 0; i < count; ++i) {
        NodeId n = alloc_series(0, 16, 0);
        ASSERT_NE(n, 0u);
        ASSERT_TRUE(seen.insert(n).second);
    }
    EXPECT_EQ(nodes_in_use(), count);
    EXPECT_EQ(node_pool_count(), 3u);
    EXPECT_TRUE(node_in_use(*seen.begin()));
    EXPECT_FALSE(node_in_use(0));
    check_heap();
}

TEST_F(Memory, ArenasGrowFromOneToTwoMegabytesAndAllocationAsksForACollectionPastTheBudget) {
    const collector::State saved = collector::state;
    collector::state.wanted = false;
    collector::state.allocated = 0;
    collector::state.budget = 3000000;
    EXPECT_EQ(arenas().size(), 1u);
    EXPECT_EQ(arenas()[0].end - arenas()[0].base, 1048576);
    alloc_bytes(1000000);
    alloc_bytes(1000000);        // does not fit the first arena
    EXPECT_EQ(arenas().size(), 2u);
    EXPECT_FALSE(collector::state.wanted);  // a new arena alone is no reason to collect
    EXPECT_EQ(collector::allocated_bytes(), 2 * (header_bytes + 1000000));
    std::size_t total = 0;
    for (const Arena& a : arenas()) total += static_cast<std::size_t>(a.end - a.base);
    EXPECT_EQ(total, 1048576u + 2097152u);
    alloc_bytes(1000000);
    EXPECT_TRUE(collector::state.wanted);   // past the budget
    collector::state = saved;
}

// A large heap's arenas lie on boundaries of their own size (where the
// system can back each with one huge page); the first ones do not need to.
// The buffers in them are ordinary: the heap check passes and the arenas go
// back to the system at the end.
TEST_F(Memory, ArenasPastThirtyTwoMegabytesLieOnBoundariesOfTheirSize) {
    const collector::State saved = collector::state;
    collector::state.budget = std::size_t{1} << 30;  // no collection is asked for on the way
    refresh_fast_path();
    std::vector<NodeId> held;
    while (arenas().size() < 24) held.push_back(alloc_bytes(2000000));  // one arena each
    // 1 MB and then 2 MB each: the arenas made once 32 MB were there are
    // the last seven (arenas are listed in address order, not by age).
    std::size_t total = 0;
    int aligned = 0;
    for (const Arena& a : arenas()) {
        const auto size = static_cast<std::size_t>(a.end - a.base);
        total += size;
        if (size == 2097152u && reinterpret_cast<std::uintptr_t>(a.base) % size == 0) ++aligned;
    }
    EXPECT_EQ(total, 1048576u + 23u * 2097152u);
    EXPECT_GE(aligned, 7);
    EXPECT_GE(bytes_in_use(), total);
    for (NodeId n : held) EXPECT_TRUE(in_arena(buffer(n)));
    check_heap();
    collector::state = saved;
    refresh_fast_path();
}

// The fast path carves without counting each buffer, yet a collection is
// asked for by the allocation that passes the budget, not one sooner or later,
// and the count agrees with the bytes handed out, also across a general
// allocation in between.
TEST_F(Memory, TheFastPathAsksForACollectionExactlyWhereTheBudgetIsPassed) {
    const collector::State saved = collector::state;
    collector::state.wanted = false;
    collector::state.allocated = 0;
    collector::state.budget = 100 * (header_bytes + 16) + 8;
    refresh_fast_path();
    std::size_t handed = 0;
    for (int i = 0; i < 150; ++i) {
        // One general allocation on the way (a head in the middle).
        const NodeId n = i == 60 ? alloc_series(2, 16, head_middle) : alloc_series(1, 16, 0);
        handed += buffer_need(buffer(n));
        ASSERT_EQ(collector::allocated_bytes(), handed) << i;
        ASSERT_EQ(collector::state.wanted, handed > collector::state.budget) << i;
    }
    settle_fast_path();
    EXPECT_EQ(collector::state.allocated, handed);
    collector::state = saved;
    refresh_fast_path();
}

// Small buffers come from a straight path (the active arena's free pointer
// and the active pool's free list); the edges around it take the general one.
// Both must give the same buffer, counted the same.
TEST_F(Memory, SmallAndGeneralAllocationsAgree) {
    struct Case { std::int32_t count; std::uint32_t unit; std::int32_t head; std::int32_t size; std::int32_t at; };
    const Case cases[] = {
        {0, 16, 0, 0, 0}, {1, 16, 0, 16, 0}, {5, 4, 16, 32, 16}, {3, 8, 24, 32, 24},
        {4, 1, 16, 16, 16}, {16384, 16, 0, 262144, 0}, {16385, 16, 0, 262160, 0},   // past the straight path's limit
        {8, 2, head_middle, 16, 8}, {7, 1, 16, 16, 16},
        {0, 1, 0, 0, 0}, {16384, 1, 16384, 16384, 16384},  // nothing, and a head at the very end
    };
    for (const Case& c : cases) {
        const std::size_t before = collector::allocated_bytes();
        const NodeId n = alloc_series(c.count, c.unit, c.head);
        SeriesBuffer* b = buffer(n);
        EXPECT_EQ(b->node, n);
        EXPECT_EQ(b->size, c.size) << c.count << " x " << c.unit;
        EXPECT_EQ(b->flags & ~flag_head_middle, c.unit | flag_in_use | flag_made);
        EXPECT_EQ(b->head - b->data(), c.at);
        EXPECT_EQ(b->tail, b->head);
        EXPECT_EQ(b->stamp, 0u);
        EXPECT_EQ(collector::allocated_bytes() - before, header_bytes + static_cast<std::size_t>(c.size));
    }
    check_heap();
}

TEST_F(Memory, SmallAllocationsCrossFullArenasAndPools) {
    // Buffers of 48 bytes for four pools: two arenas and four pools fill on the way.
    const std::uint32_t count = 4 * pool_slots;
    std::set<NodeId> seen;
    for (std::uint32_t i = 0; i < count; ++i) {
        const NodeId n = alloc_series(1, 16, 0);
        ASSERT_TRUE(seen.insert(n).second);
        ASSERT_TRUE(in_arena(buffer(n)));
    }
    EXPECT_EQ(nodes_in_use(), count);
    EXPECT_EQ(node_pool_count(), 5u);   // node 0 takes a slot of the first
    EXPECT_GE(arenas().size(), 2u);
    check_heap();
}

// A run of series (one carve of the arena) gives each the buffer that
// alloc_series gives it, counted the same, also when its nodes cross into a
// new pool or its buffers do not fit the active arena (then one by one).
TEST_F(Memory, ARunOfSeriesAgreesWithOneByOne) {
    const std::vector<SeriesShape> mixed{{2, 16}, {40, 1}, {0, 16}, {5, 16}, {3, 4}, {1, 8}};
    const std::vector<SeriesShape> many(pool_slots + 2000, SeriesShape{1, 16});  // past the first pool's nodes
    const std::vector<SeriesShape> large(3, SeriesShape{16384, 16});   // more than the active arena holds
    std::set<NodeId> seen;
    for (const std::vector<SeriesShape>* shapes : {&mixed, &many, &large}) {
        std::vector<NodeId> nodes(shapes->size());
        const std::size_t before = collector::allocated_bytes();
        alloc_series_run(shapes->data(), static_cast<std::int32_t>(shapes->size()), nodes.data());
        std::size_t need = 0;
        for (std::size_t i = 0; i < shapes->size(); ++i) {
            const SeriesShape s = (*shapes)[i];
            SeriesBuffer* b = buffer(nodes[i]);
            ASSERT_TRUE(seen.insert(nodes[i]).second);
            EXPECT_EQ(b->node, nodes[i]);
            EXPECT_EQ(b->size, static_cast<std::int32_t>((static_cast<std::uint32_t>(s.count) * s.unit + 15) & ~15u));
            EXPECT_EQ(b->flags, s.unit | flag_in_use | flag_made);
            EXPECT_EQ(b->head, b->data());
            EXPECT_EQ(b->tail, b->head);
            EXPECT_EQ(b->stamp, 0u);
            EXPECT_TRUE(in_arena(b));
            need += header_bytes + static_cast<std::size_t>(b->size);
        }
        EXPECT_EQ(collector::allocated_bytes() - before, need);
    }
    EXPECT_EQ(nodes_in_use(), seen.size());
    check_heap();
}

// A pair of series gives each the buffer alloc_series gives it, counted the
// same, also when the pool's last free node is the first of the pair, and
// when the two do not fit the room left (then one by one).
TEST_F(Memory, APairOfSeriesAgreesWithOneByOne) {
    struct Case { std::int32_t a; std::int32_t b; std::uint32_t unit; };
    const Case cases[] = {{2, 5, 16}, {0, 1, 16}, {17, 3, 1}, {16384, 16384, 16}};
    std::set<NodeId> seen;
    auto check = [&seen](NodeId node, std::int32_t count, std::uint32_t unit) {
        SeriesBuffer* b = buffer(node);
        ASSERT_TRUE(seen.insert(node).second);
        EXPECT_EQ(b->node, node);
        EXPECT_EQ(b->size, static_cast<std::int32_t>((static_cast<std::uint32_t>(count) * unit + 15) & ~15u));
        EXPECT_EQ(b->flags, unit | flag_in_use | flag_made);
        EXPECT_EQ(b->head, b->data());
        EXPECT_EQ(b->tail, b->head);
        EXPECT_EQ(b->stamp, 0u);
        EXPECT_TRUE(in_arena(b));
    };
    for (int round = 0; round < 5000; ++round) {  // 10,000 nodes: the pair crosses into the second pool
        for (const Case& c : cases) {
            if (c.a > 100 && round % 1000 != 0) continue;
            NodeId a = 0, b = 0;
            alloc_series_pair(c.a, c.b, c.unit, a, b);
            check(a, c.a, c.unit);
            check(b, c.b, c.unit);
        }
    }
    EXPECT_EQ(nodes_in_use(), seen.size());
    check_heap();
}

TEST_F(Memory, CellsWithAUsedCloneAgreeWithOneByOne) {
    // sources: cells of room, cells used, head offset in cells
    struct Case { std::int32_t room; std::int32_t used; std::int32_t head; };
    const Case cases[] = {{8, 3, 0}, {1, 0, 0}, {16, 16, 0}, {8, 5, 2}, {1000, 900, 0}};
    std::vector<NodeId> sources;
    for (const Case& c : cases) {
        const NodeId n = alloc_series(c.room, 16, c.head * 16);
        SeriesBuffer* b = buffer(n);
        set_series_flags(n, flag_bitset_not);
        for (std::int32_t i = 0; i < c.used - c.head; ++i) b->head[i * 16] = static_cast<std::uint8_t>(i + 1);
        b->tail = b->head + (c.used - c.head) * 16;
        sources.push_back(n);
    }
    std::set<NodeId> seen(sources.begin(), sources.end());
    for (int round = 0; round < 3000; ++round) {  // 6,000 nodes: the two cross into the second pool
        for (std::size_t k = 0; k < sources.size(); ++k) {
            if (cases[k].room > 100 && round % 1000 != 0) continue;
            SeriesBuffer* src = buffer(sources[k]);
            NodeId a = 0, b = 0;
            alloc_cells_and_clone_used(2, src, a, b);
            ASSERT_TRUE(seen.insert(a).second);
            ASSERT_TRUE(seen.insert(b).second);
            SeriesBuffer* ab = buffer(a);
            EXPECT_EQ(ab->node, a);
            EXPECT_EQ(ab->size, 32);
            EXPECT_EQ(ab->flags, 16u | flag_in_use | flag_made);
            EXPECT_EQ(ab->head, ab->data());
            EXPECT_EQ(ab->tail, ab->head);
            SeriesBuffer* bb = buffer(b);
            EXPECT_EQ(bb->node, b);
            EXPECT_EQ(bb->size, std::max(cases[k].used, 1) * 16);  // no room past the used cells
            EXPECT_EQ(bb->flags, src->flags);
            EXPECT_EQ(bb->head - bb->data(), src->head - src->data());
            EXPECT_EQ(bb->used_bytes(), src->used_bytes());
            EXPECT_EQ(std::memcmp(bb->head, src->head, static_cast<std::size_t>(src->used_bytes())), 0);
            EXPECT_TRUE(in_arena(ab));
            EXPECT_TRUE(in_arena(bb));
        }
    }
    EXPECT_EQ(nodes_in_use(), seen.size());
    check_heap();
}

TEST_F(Memory, AFreedNodeIsHandedOutAgain) {
    const NodeId first = alloc_series(1, 16, 0);
    const NodeId second = alloc_series(1, 16, 0);
    buffer(first)->flags &= ~flag_in_use;     // as a collection leaves a dead buffer
    NodeSweep sweep;
    sweep.release(first);
    sweep.finish();
    const NodeId again = alloc_series(2, 16, 0);
    EXPECT_EQ(again, first);
    EXPECT_NE(again, second);
    EXPECT_EQ(buffer(again)->node, again);
}

// A sweep gives nodes back in the order it meets their dead buffers, and
// they go out again in that order, each pool's before its never-used ones.
TEST_F(Memory, SweptNodesGoOutAgainInTheOrderTheyWereSwept) {
    std::vector<NodeId> nodes;
    for (std::uint32_t i = 0; i < pool_slots + 2000; ++i) nodes.push_back(alloc_series(1, 16, 0));  // the first pool full, the second not
    const std::size_t a = pool_slots + 1000, b = pool_slots + 1500;  // in the second pool
    const NodeId dead[] = {nodes[7], nodes[a], nodes[3], nodes[b], nodes[5]};
    NodeSweep sweep;
    for (NodeId n : dead) {
        buffer(n)->flags &= ~flag_in_use;
        sweep.release(n);
    }
    EXPECT_TRUE(sweep.finish());
    EXPECT_FALSE(NodeSweep().finish());
    EXPECT_EQ(nodes_in_use(), nodes.size() - 5);
    check_heap();
    const NodeId expected[] = {nodes[7], nodes[3], nodes[5], nodes[a], nodes[b]};
    for (NodeId n : expected) EXPECT_EQ(alloc_series(2, 16, 0), n);
    EXPECT_GT(alloc_series(2, 16, 0), nodes.back());
    check_heap();
}

// A compaction gives nodes back through runs, which keep one pool's chain
// in hand: the nodes go out again in the same order however the runs cut
// the sweep and however often its pools alternate.
TEST_F(Memory, NodesGivenBackByRunsGoOutAgainInTheOrderTheyWereSwept) {
    std::vector<NodeId> nodes;
    for (std::uint32_t i = 0; i < 2 * pool_slots + 100; ++i) nodes.push_back(alloc_series(1, 16, 0));  // three pools
    const std::size_t a = pool_slots + 1000, b = pool_slots + 1500, c = 2 * pool_slots + 50;
    const NodeId dead[] = {nodes[7], nodes[a], nodes[3], nodes[a + 1], nodes[c], nodes[5], nodes[b], nodes[9]};
    NodeSweep sweep;
    {
        NodeSweep::Run run(sweep);
        for (std::size_t i = 0; i < 4; ++i) {
            buffer(dead[i])->flags &= ~flag_in_use;
            run.release(dead[i]);
        }
    }
    {
        NodeSweep::Run run(sweep);  // a second run goes on with the chains of the first
        for (std::size_t i = 4; i < std::size(dead); ++i) {
            buffer(dead[i])->flags &= ~flag_in_use;
            run.release(dead[i]);
        }
    }
    EXPECT_TRUE(sweep.finish());
    EXPECT_EQ(nodes_in_use(), nodes.size() - std::size(dead));
    check_heap();
    const NodeId expected[] = {nodes[7], nodes[3], nodes[5], nodes[9], nodes[a], nodes[a + 1], nodes[b], nodes[c]};
    for (NodeId n : expected) EXPECT_EQ(alloc_series(2, 16, 0), n);
    EXPECT_GT(alloc_series(2, 16, 0), nodes.back());
    check_heap();
}

TEST(MemoryDeath, BrokenBackReferenceFailsTheHeapCheck) {
    EXPECT_DEATH({
        init();
        NodeId n = alloc_bytes(16);
        buffer(n)->node = n + 1;
        check_heap();
    }, "node points back");
}

}  // namespace
}  // namespace kiv::memory
