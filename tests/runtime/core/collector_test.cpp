// The collector: reachability through roots, cells of every referencing type,
// scoped roots and callbacks; compaction and its pins; finalisers; safe points
// and the torture switch.
#include "runtime/core/collector.h"

#include "runtime/core/compaction.h"
#include "runtime/datatypes/hashtable.h"
#include "runtime/core/externals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace kiv::collector {
namespace {

using memory::buffer;

Cell cell_of(TypeId type, std::uint32_t d1, std::uint32_t d2, std::uint32_t d3, std::uint32_t flags = 0) {
    return Cell{static_cast<std::uint32_t>(type) | flags, d1, d2, d3};
}

void append(NodeId block, const Cell& c) {
    SeriesBuffer* b = buffer(block);
    if (b->tail + sizeof(Cell) > b->data_end()) b = memory::copy_series(b, 0);
    std::memcpy(b->tail, &c, sizeof c);
    b->tail += sizeof(Cell);
}

NodeId make_string(const char* text) {
    auto len = static_cast<std::int32_t>(std::strlen(text));
    NodeId n = memory::alloc_bytes(len);
    SeriesBuffer* b = buffer(n);
    std::memcpy(b->head, text, static_cast<std::size_t>(len));
    b->tail = b->head + len;
    return n;
}

std::string text_of(NodeId n) {
    SeriesBuffer* b = buffer(n);
    return {reinterpret_cast<char*>(b->head), static_cast<std::size_t>(b->used_bytes())};
}

// Clears the stack below the caller, so that no stale word pins a buffer.
__attribute__((noinline)) void scrub_stack() {
    volatile std::uint8_t area[1 << 16];
    for (auto& b : area) b = 0;
}

// A collection from a clean stack.
__attribute__((noinline)) void clean_collect() {
    scrub_stack();
    collect();
}

// Runs f a kilobyte below its caller's frame, inside the area that the next
// clean_collect scrubs. The scan takes any stack word that looks like an
// address as a reference, and sanitizer builds leave more such words behind;
// what f handled then cannot stay pinned by a copy in the test's own frame.
__attribute__((noinline)) void below(const std::function<void()>& f) {
    volatile std::uint8_t pad[1024];
    pad[0] = 0;
    f();
    pad[sizeof pad - 1] = pad[0];
}

NodeId root_block = 0;

class Collector : public testing::Test {
protected:
    void SetUp() override {
        memory::init();
        externals::init();
        init();
        state = State{};
        state.enabled = true;
        memory::refresh_fast_path();  // under the new budget
        root_block = memory::alloc_cells(4);
        set_root_node(RootStep::root_block, root_block);
    }
    void TearDown() override {
        for (int i = 0; i < root_step_count; ++i) {
            set_root(static_cast<RootStep>(i), nullptr);
            set_root_node(static_cast<RootStep>(i), 0);
        }
        externals::free_all();
        memory::free_all();
        state = State{};
    }
};

// Builds garbage, then a rooted block holding a string; out of line, so that
// no word of the test's own frame points into the buffers.
__attribute__((noinline)) void build_reachable(NodeId& garbage, NodeId& text, std::uintptr_t& hidden) {
    garbage = make_string("garbage, allocated first so that the live data slides down");
    NodeId inner = memory::alloc_cells(1);
    text = make_string("kept");
    append(inner, cell_of(TypeId::string, 0, text, 0));
    append(root_block, cell_of(TypeId::block, 0, inner, 0));
    hidden = ~reinterpret_cast<std::uintptr_t>(buffer(text));  // not an address the scan would take
}

TEST_F(Collector, ReachableSurvivesMovedUnreachableIsReclaimed) {
    NodeId garbage, text;
    std::uintptr_t before;
    build_reachable(garbage, text, before);
    clean_collect();
    EXPECT_FALSE(memory::node_in_use(garbage));
    ASSERT_TRUE(memory::node_in_use(text));
    EXPECT_LT(reinterpret_cast<std::uintptr_t>(buffer(text)), ~before);  // moved; the node followed
    EXPECT_EQ(text_of(text), "kept");
    memory::check_heap();
}

// A heap whose last collection kept many bytes is marked through a queue of
// prefetched marks (collector.cpp), a smaller one at once: the tests of what
// marking reaches run with both, last_live standing for the last collection.
constexpr std::size_t small_heap = 0;
constexpr std::size_t large_heap = std::size_t{1} << 30;

void every_referencing_payload_word_is_marked(std::size_t last_live) {
    // {cell, the node it refers to, whether that node must survive}
    struct Case { TypeId type; int word; std::uint32_t flags; bool kept; };
    const Case cases[] = {
        {TypeId::block, 2, 0, true},     {TypeId::get_path, 2, 0, true},
        {TypeId::string, 2, 0, true},    {TypeId::string, 3, 0, true},   {TypeId::ref, 3, 0, true},
        {TypeId::symbol, 2, 0, true},    {TypeId::symbol, 3, 0, true},
        {TypeId::binary, 2, 0, true},    {TypeId::vector, 2, 0, true},   {TypeId::bitset, 2, 0, true},
        {TypeId::native, 2, 0, true},    {TypeId::action, 3, 0, true},
        {TypeId::function, 1, 0, true},  {TypeId::routine, 3, 0, true},
        {TypeId::object, 1, 0, true},    {TypeId::error, 3, 0, true},    {TypeId::port, 1, 0, true},
        {TypeId::word, 1, 0, true},      {TypeId::refinement, 1, 0, true},
        {TypeId::hash, 2, 0, true},      {TypeId::map, 3, 0, true},
        {TypeId::context, 1, 0, true},   {TypeId::context, 2, 0, true},
        {TypeId::context, 2, 0x400000, false},                          // values on the argument stack
        {TypeId::op, 1, 24u << 16, true}, {TypeId::op, 1, 21u << 16, false},  // word 1 of a native's op is an index
        {TypeId::event, 2, 0x1000, true}, {TypeId::event, 2, 0, false},
        {TypeId::image, 2, 0, true},
        {TypeId::issue, 2, 0, false},    {TypeId::integer, 1, 0, false}, {TypeId::word, 2, 0, false},
    };
    std::vector<NodeId> nodes;
    below([&] {
        for (const Case& c : cases) {
            NodeId n = memory::alloc_cells(0);
            nodes.push_back(n);
            std::uint32_t w[3] = {0, 0, 0};
            w[c.word - 1] = n;
            append(root_block, cell_of(c.type, w[0], w[1], w[2], c.flags));
        }
    });
    state.live = last_live;
    clean_collect();
    for (std::size_t i = 0; i < nodes.size(); ++i)
        EXPECT_EQ(memory::node_in_use(nodes[i]), cases[i].kept)
            << "type " << int(cases[i].type) << " word " << cases[i].word << " last live " << last_live;
    memory::check_heap();
}

TEST_F(Collector, EveryReferencingPayloadWordIsMarked) { every_referencing_payload_word_is_marked(small_heap); }
TEST_F(Collector, EveryReferencingPayloadWordIsMarkedInALargeHeap) {
    every_referencing_payload_word_is_marked(large_heap);
}

// A tree of blocks, each holding a string and its children: every one survives
// whatever the order its marks are made in, the garbage between them goes.
__attribute__((noinline)) void build_tree(NodeId parent, int depth, std::vector<NodeId>& kept) {
    for (int i = 0; i < 5; ++i) {
        memory::alloc_cells(2);  // garbage
        NodeId text = make_string("leaf");
        NodeId child = memory::alloc_cells(6);
        kept.push_back(text);
        kept.push_back(child);
        append(parent, cell_of(TypeId::string, 0, text, 0));
        append(parent, cell_of(TypeId::block, 0, child, 0));
        if (depth > 0) build_tree(child, depth - 1, kept);
    }
}

TEST_F(Collector, ATreeIsMarkedWholeInASmallAndALargeHeap) {
    for (const std::size_t last_live : {small_heap, large_heap}) {
        std::vector<NodeId> kept;
        below([&] { build_tree(root_block, 5, kept); });
        const std::size_t nodes_before = memory::nodes_in_use();
        state.live = last_live;
        clean_collect();
        for (NodeId n : kept) ASSERT_TRUE(memory::node_in_use(n)) << n << " last live " << last_live;
        EXPECT_EQ(memory::nodes_in_use(), nodes_before - kept.size() / 2) << "the garbage went";
        memory::check_heap();
        buffer(root_block)->tail = buffer(root_block)->head;
        clean_collect();
    }
}

// The queue passes over a node it queued lately, by a table of recent
// nodes indexed by the low bits of their ids: nodes named again and again,
// and more of them than the table holds (their ids collide), all survive,
// with what they hold; the garbage between them goes.
TEST_F(Collector, NodesNamedManyTimesAreMarkedInASmallAndALargeHeap) {
    for (const std::size_t last_live : {small_heap, large_heap}) {
        std::vector<NodeId> kept;
        below([&] {
            for (int i = 0; i < 2600; ++i) {
                memory::alloc_cells(1);  // garbage
                NodeId text = make_string("leaf");
                NodeId child = memory::alloc_cells(1);
                append(child, cell_of(TypeId::string, 0, text, 0));
                kept.push_back(text);
                kept.push_back(child);
            }
            // Each child named in order, again backwards, then the first
            // ones many times over.
            for (std::size_t i = 1; i < kept.size(); i += 2) append(root_block, cell_of(TypeId::block, 0, kept[i], 0));
            for (std::size_t i = kept.size(); i > 0; i -= 2) append(root_block, cell_of(TypeId::block, 0, kept[i - 1], 0));
            for (int k = 0; k < 3000; ++k) append(root_block, cell_of(TypeId::block, 0, kept[1 + 2 * (k % 3)], 0));
        });
        const std::size_t nodes_before = memory::nodes_in_use();
        state.live = last_live;
        clean_collect();
        for (NodeId n : kept) ASSERT_TRUE(memory::node_in_use(n)) << n << " last live " << last_live;
        EXPECT_EQ(memory::nodes_in_use(), nodes_before - kept.size() / 2) << "the garbage went";
        for (std::size_t i = 0; i < kept.size(); i += 2) EXPECT_EQ(text_of(kept[i]), "leaf");
        memory::check_heap();
        buffer(root_block)->tail = buffer(root_block)->head;
        clean_collect();
    }
}

TEST_F(Collector, DeepNestingIsMarkedWithoutRecursion) {
    for (const std::size_t last_live : {small_heap, large_heap}) {
        NodeId outer = root_block;
        NodeId last = 0;
        for (int i = 0; i < 200000; ++i) {
            last = memory::alloc_cells(1);
            append(outer, cell_of(TypeId::block, 0, last, 0));
            outer = last;
        }
        state.live = last_live;
        clean_collect();
        EXPECT_TRUE(memory::node_in_use(last));
        EXPECT_EQ(memory::nodes_in_use(), 200001u);
        buffer(root_block)->tail = buffer(root_block)->head;
        clean_collect();
    }
}

TEST_F(Collector, ScopedRootsAndCallbacksKeepValuesOnlyWhileTheyExist) {
    NodeId by_node = 0, by_cell = 0;
    below([&] {
        by_node = make_string("a");
        by_cell = make_string("b");
        Root keep_node(by_node);
        Root keep_cell(cell_of(TypeId::string, 0, by_cell, 0));
        {
            Root inner(make_string("c"));  // destroyed first: the chain must stay sound
        }
        clean_collect();
        EXPECT_TRUE(memory::node_in_use(by_node));
        EXPECT_TRUE(memory::node_in_use(by_cell));
    });
    clean_collect();
    EXPECT_FALSE(memory::node_in_use(by_node));
    EXPECT_FALSE(memory::node_in_use(by_cell));

    static NodeId held;
    auto mark = [] { mark_node(held); };
    below([&] {
        held = make_string("held by a callback");
        add_mark_callback(mark);
        clean_collect();
        EXPECT_TRUE(memory::node_in_use(held));
        remove_mark_callback(mark);
    });
    clean_collect();
    EXPECT_FALSE(memory::node_in_use(held));
}

// The buffer's only reference is a pointer into it held by this frame.
__attribute__((noinline)) void check_pinned_by_local(NodeId* out) {
    make_string("dead space below, so that an unpinned buffer would move");
    NodeId n = make_string("pinned!");
    std::uint8_t* volatile inside = buffer(n)->head + 3;
    SeriesBuffer* before = buffer(n);
    *out = n;
    collect();
    EXPECT_TRUE(memory::node_in_use(n));
    EXPECT_EQ(buffer(n), before);  // not moved
    EXPECT_EQ(*inside, 'n');
    memory::check_heap();
}

TEST_F(Collector, ABufferReferencedOnlyFromTheNativeStackSurvivesUnmoved) {
    NodeId live = make_string("live, after the pinned one");  // gets slid down past a filler
    append(root_block, cell_of(TypeId::string, 0, live, 0));
    NodeId pinned = 0;
    scrub_stack();
    check_pinned_by_local(&pinned);
    EXPECT_EQ(text_of(live), "live, after the pinned one");
    clean_collect();                                    // the pointer is gone: now it dies
    EXPECT_FALSE(memory::node_in_use(pinned));
    memory::check_heap();
}

// Logged (KIV_GC_LOG=1), a collection writes one line, which tells what the
// native stack alone kept; the pin works as when not logged. The pinned
// block reaches 16 KB of text.
__attribute__((noinline)) void check_logged_pin(NodeId* out, std::string& line) {
    make_string("dead space below, so that an unpinned buffer would move");
    const NodeId n = memory::alloc_cells(2);
    const std::string big(16384, 'x');
    *out = make_string(big.c_str());
    append(n, cell_of(TypeId::string, 0, *out, 0));
    std::uint8_t* volatile inside = buffer(n)->head;
    SeriesBuffer* before = buffer(n);
    testing::internal::CaptureStderr();
    collect();
    line = testing::internal::GetCapturedStderr();
    EXPECT_EQ(buffer(n), before);  // not moved
    EXPECT_EQ(inside, buffer(n)->head);
    memory::check_heap();
}

TEST_F(Collector, TheLogTellsWhatTheStackAloneKept) {
    setenv("KIV_GC_LOG", "1", 1);
    init();
    unsetenv("KIV_GC_LOG");
    ASSERT_TRUE(state.log);
    NodeId text = 0;
    std::string line;
    scrub_stack();
    check_logged_pin(&text, line);
    EXPECT_TRUE(memory::node_in_use(text));
    unsigned long long cycle = 0;
    std::size_t allocated = 0, stack = 0, pins = 0, pinned = 0, live = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "gc %llu: allocated %zu KB, kept by the stack alone %zu KB (%zu pins, %zu KB), live %zu KB",
                          &cycle, &allocated, &stack, &pins, &pinned, &live),
              6)
        << line;
    EXPECT_EQ(cycle, 1u);
    EXPECT_GE(stack, 16u);
    EXPECT_GE(pins, 1u);
    EXPECT_GE(live, stack);
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    state.log = false;
    clean_collect();  // the pointer is gone: now the text dies
    EXPECT_FALSE(memory::node_in_use(text));
}

// Leaves value in a word depth bytes above the bottom of a 16 KB frame that
// is gone once this returns; returns where it lies.
__attribute__((noinline)) std::uintptr_t plant_at(std::size_t depth, std::uintptr_t value) {
    volatile std::uintptr_t area[2048];  // 16 KB
    const std::size_t i = sizeof area / sizeof area[0] - 1 - depth / sizeof(std::uintptr_t);
    area[i] = value;
    return reinterpret_cast<std::uintptr_t>(&area[i]);
}
__attribute__((noinline)) std::uintptr_t read_at(std::uintptr_t at) {
    return *reinterpret_cast<volatile const std::uintptr_t*>(at);
}
// A stale word under the stack pointer, a few hundred bytes down or many
// kilobytes down, is cleared by a collection: no frame made there later
// finds it. The buffer it named dies at the next collection.
__attribute__((noinline)) void collect_after_stale_words(NodeId* text) {
    *text = make_string("named only by dead stack words");
    const auto value = reinterpret_cast<std::uintptr_t>(buffer(*text)->head);
    const std::uintptr_t deep = plant_at(15 * 1024, value);
    const std::uintptr_t shallow = plant_at(1024, value);
    ASSERT_EQ(read_at(deep), value);
    ASSERT_EQ(read_at(shallow), value);
    collect();  // (its own frames may write there after)
    EXPECT_NE(read_at(deep), value);
    EXPECT_NE(read_at(shallow), value);
}

TEST_F(Collector, ACollectionClearsTheStackBelowItsCaller) {
    NodeId text = 0;
    scrub_stack();
    collect_after_stale_words(&text);
    clean_collect();
    EXPECT_FALSE(memory::node_in_use(text));
}

// Survivors slide down past garbage and around a pinned buffer. k is kept by
// the root block, g is garbage, P is kept only by a pointer on the native
// stack. Each text's head lies 0, 16 or 32 bytes into its data, which must
// hold wherever the buffer lands.
constexpr char slide_pattern[] = "kkgkkkggkgPkkgggkkkkgk";

std::string survivor_text(std::size_t i) { return "survivor " + std::to_string(i); }

__attribute__((noinline)) void slide_runs_around_a_pin(std::vector<NodeId>& kept) {
    std::uint8_t* volatile pin_at = nullptr;
    SeriesBuffer* pinned = nullptr;
    for (std::size_t i = 0; slide_pattern[i] != 0; ++i) {
        const std::string text = survivor_text(i);
        const auto offset = static_cast<std::int32_t>(16 * (i % 3));
        NodeId n = memory::alloc_series(static_cast<std::int32_t>(text.size()) + offset, 1, offset);
        SeriesBuffer* b = buffer(n);
        std::memcpy(b->head, text.data(), text.size());
        b->tail = b->head + text.size();
        if (slide_pattern[i] == 'k') append(root_block, cell_of(TypeId::string, 0, n, 0));
        if (slide_pattern[i] == 'P') {
            pin_at = b->head;
            pinned = b;
        }
        kept.push_back(slide_pattern[i] == 'g' ? 0 : n);
    }
    collect();
    EXPECT_EQ(pinned->head, pin_at);  // not moved
    EXPECT_EQ(*pin_at, 's');
    memory::check_heap();
}

TEST_F(Collector, SurvivorsSlideDownAroundGarbageAndAPinInTheirOrder) {
    std::vector<NodeId> kept;
    scrub_stack();
    slide_runs_around_a_pin(kept);
    const SeriesBuffer* previous = nullptr;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (kept[i] == 0) continue;
        ASSERT_TRUE(memory::node_in_use(kept[i])) << i;
        SeriesBuffer* b = buffer(kept[i]);
        EXPECT_EQ(b->node, kept[i]);
        EXPECT_EQ(text_of(kept[i]), survivor_text(i));
        EXPECT_EQ(b->head - b->data(), static_cast<std::ptrdiff_t>(16 * (i % 3))) << i;
        EXPECT_LT(previous, b) << "survivors keep their order: " << i;
        previous = b;
    }
    memory::check_heap();
}

// Buffers of every small size (a bare header up to 64 bytes) and a larger
// one slide down over garbage shorter than themselves, so that each copy
// overlaps its source: every byte of data and every header field arrives.
__attribute__((noinline)) std::vector<NodeId> small_buffers_over_short_gaps() {
    constexpr std::int32_t data_sizes[] = {0, 16, 32, 48, 16, 0, 32};
    constexpr std::int32_t gap_sizes[] = {0, 16, 0, 32, 16, 0, 16};
    std::vector<NodeId> kept;
    for (std::size_t i = 0; i < std::size(data_sizes); ++i) {
        memory::alloc_bytes(gap_sizes[i]);  // garbage: a header and its data
        NodeId n = memory::alloc_series(data_sizes[i], 1, data_sizes[i] >= 16 ? 16 : 0);
        SeriesBuffer* b = buffer(n);
        for (std::uint8_t* p = b->data(); p < b->data_end(); ++p)
            *p = static_cast<std::uint8_t>(i * 31 + static_cast<std::size_t>(p - b->data()));
        b->tail = b->data_end();
        b->stamp = static_cast<std::uint32_t>(1000 + i);
        append(root_block, cell_of(TypeId::binary, 0, n, 0));
        kept.push_back(n);
    }
    return kept;
}

TEST_F(Collector, SmallBuffersMoveWholeOverGarbageShorterThanThemselves) {
    constexpr std::int32_t data_sizes[] = {0, 16, 32, 48, 16, 0, 32};
    std::vector<NodeId> kept;
    std::vector<std::uintptr_t> before;  // inverted: no word of this frame pins them
    below([&kept, &before] {
        kept = small_buffers_over_short_gaps();
        for (NodeId n : kept) before.push_back(~reinterpret_cast<std::uintptr_t>(buffer(n)));
    });
    clean_collect();
    for (std::size_t i = 0; i < kept.size(); ++i) {
        ASSERT_TRUE(memory::node_in_use(kept[i])) << i;
        SeriesBuffer* b = buffer(kept[i]);
        EXPECT_LT(reinterpret_cast<std::uintptr_t>(b), ~before[i]) << "moved down: " << i;
        EXPECT_EQ(b->node, kept[i]);
        EXPECT_EQ(b->size, data_sizes[i]) << i;
        EXPECT_EQ(b->stamp, 1000 + i) << i;
        EXPECT_EQ(b->head - b->data(), data_sizes[i] >= 16 ? 16 : 0) << i;
        EXPECT_EQ(b->tail, b->data_end()) << i;
        for (std::uint8_t* p = b->data(); p < b->data_end(); ++p)
            ASSERT_EQ(*p, static_cast<std::uint8_t>(i * 31 + static_cast<std::size_t>(p - b->data()))) << i;
    }
    memory::check_heap();
}

TEST_F(Collector, ScannedWordsPinLargeBlocksAndNodeSlots) {
    NodeId large = memory::alloc_bytes(3000000);
    NodeId by_slot = make_string("x");
    std::uintptr_t words[2] = {reinterpret_cast<std::uintptr_t>(buffer(large)->data() + 100),
                               reinterpret_cast<std::uintptr_t>(&memory::node_table[by_slot])};
    state.collecting = true;  // scan by hand, as the collection does
    compaction::scan_words(words, words + 2);
    state.collecting = false;
    EXPECT_NE(buffer(large)->flags & memory::flag_pinned, 0u);
    EXPECT_NE(buffer(by_slot)->flags & memory::flag_pinned, 0u);
    memory::NodeSweep sweep;
    compaction::compact_arenas(sweep);
    compaction::sweep_large_blocks(sweep);
    sweep.finish();
    EXPECT_TRUE(memory::node_in_use(large));
    EXPECT_TRUE(memory::node_in_use(by_slot));
    memory::check_heap();
}

// Every buffer of the arenas, in address order.
std::vector<SeriesBuffer*> arena_buffers() {
    std::vector<SeriesBuffer*> out;
    for (const memory::Arena& a : memory::arenas())
        for (std::uint8_t* p = a.base; p < a.free; p += memory::buffer_need(reinterpret_cast<SeriesBuffer*>(p)))
            out.push_back(reinterpret_cast<SeriesBuffer*>(p));
    return out;
}

// Keeps count texts of assorted sizes in a block of the root; returns the block.
__attribute__((noinline)) NodeId keep_texts(int count) {
    NodeId holder = memory::alloc_cells(count);
    append(root_block, cell_of(TypeId::block, 0, holder, 0));
    for (int i = 0; i < count; ++i) {
        NodeId text = memory::alloc_bytes(16 + (i * 53) % 700);
        append(holder, cell_of(TypeId::string, 0, text, 0));
    }
    return holder;
}

// A stack word pins exactly the buffers whose extent [header, data end] holds
// it, both where the index of buffer starts finds them and above its mark,
// also after collections that moved buffers or left fillers around pins.
TEST_F(Collector, ScannedWordsPinExactlyTheBuffersThatHoldThem) {
    NodeId holder = 0;
    below([&holder] { holder = keep_texts(6000); });
    std::mt19937 rng(11);
    for (int round = 0; round < 4; ++round) {
        std::vector<SeriesBuffer*> all = arena_buffers();
        ASSERT_GT(all.size(), 100u);
        // A header, a byte of data and a data end (the next buffer's header) of
        // buffers spread over the arenas, and each arena's free end.
        std::vector<std::uintptr_t> words;
        for (std::size_t i = rng() % 37; i < all.size(); i += 37 + rng() % 200) {
            auto* b = reinterpret_cast<std::uint8_t*>(all[i]);
            const std::uintptr_t at[] = {reinterpret_cast<std::uintptr_t>(b),
                                         reinterpret_cast<std::uintptr_t>(b + memory::header_bytes + rng() % 16),
                                         reinterpret_cast<std::uintptr_t>(all[i]->data_end())};
            words.push_back(at[rng() % 3]);
        }
        for (const memory::Arena& a : memory::arenas()) words.push_back(reinterpret_cast<std::uintptr_t>(a.free));
        // The end of an arena's mapping is no tail (see the next test): such a
        // word pins nothing, even where it is the last buffer's data end.
        std::erase_if(words, [](std::uintptr_t w) {
            return std::any_of(memory::arenas().begin(), memory::arenas().end(),
                               [w](const memory::Arena& a) { return w == reinterpret_cast<std::uintptr_t>(a.end); });
        });
        state.collecting = true;  // scan by hand, as the collection does
        compaction::scan_words(words.data(), words.data() + words.size());
        state.collecting = false;
        for (SeriesBuffer* b : all) {
            const auto lo = reinterpret_cast<std::uintptr_t>(b);
            const auto hi = reinterpret_cast<std::uintptr_t>(b->data_end());
            const bool held = std::any_of(words.begin(), words.end(), [&](std::uintptr_t w) { return lo <= w && w <= hi; });
            ASSERT_EQ((b->flags & memory::flag_pinned) != 0, held) << "round " << round << " buffer " << b;
            b->flags &= ~(memory::flag_pinned | memory::flag_marked);
        }
        // Drop every fifth kept text (a fifth of them stays to the end), so
        // that the next collection slides the rest down, and pin one of those
        // that stay by a word of this frame.
        auto* cells = reinterpret_cast<Cell*>(buffer(holder)->head);
        for (int i = round; i < 6000; i += 5) cells[i] = Cell::fresh(TypeId::none);
        std::uint8_t* volatile pinned = buffer(cells[3004 + 5 * round].series_node())->head;
        collect();
        EXPECT_NE(pinned, nullptr);
        memory::check_heap();
        compaction::check_index();
    }
}

// Regression: the runtime thread's stack lies right above the arenas mapped
// after it, and the thread library's frames at its top keep the stack's low
// end for the whole run: a word at the end of an arena's mapping. It pinned
// the last buffer of a full arena, and so kept all that buffer reached, in
// every collection of the run.
TEST_F(Collector, AWordAtTheEndOfAnArenasMappingPinsNothing) {
    const memory::Arena& first = memory::arenas().front();  // the first arena maps 1 MB
    const auto mapping_end = reinterpret_cast<std::uintptr_t>(first.base) + (std::size_t{1} << 20);
    const auto room = static_cast<std::int32_t>(first.end - first.free);
    const NodeId last = memory::alloc_bytes(room - static_cast<std::int32_t>(memory::header_bytes));
    ASSERT_EQ(first.free, first.end) << "the arena is full";
    std::uintptr_t word = mapping_end;
    state.collecting = true;  // scan by hand, as the collection does
    compaction::scan_words(&word, &word + 1);
    state.collecting = false;
    EXPECT_EQ(buffer(last)->flags & memory::flag_pinned, 0u);
    memory::check_heap();
}

// Regression: a stale stack word into a hash table's record used to set the
// record's mark bit, so that marking the table later stopped at the record and
// its side arrays were freed under a live table.
TEST_F(Collector, APinnedTableRecordStillMarksItsSideArrays) {
    hashtable::init();
    NodeId table = hashtable::create(8, nullptr, hashtable::Kind::words);
    const hashtable::HashTable* record = hashtable::record(table);
    const NodeId keys = record->keys;
    std::uintptr_t word = reinterpret_cast<std::uintptr_t>(buffer(table)->data());
    state.collecting = true;
    compaction::scan_words(&word, &word + 1);
    hashtable::mark(table);  // the table reached the ordinary way afterwards
    state.collecting = false;
    EXPECT_NE(buffer(keys)->flags & memory::flag_marked, 0u);
    mark_hashtable_hook = nullptr;
}

// Allocates out of line, so that no address of the garbage stays behind in
// the test's own frame for the stack scan to find.
__attribute__((noinline)) NodeId fill_three_arenas() {
    for (int i = 0; i < 9; ++i) memory::alloc_bytes(100000);  // fills the first arena with garbage
    memory::alloc_bytes(1000000);                             // second arena: garbage too
    NodeId live = make_string("moves down an arena");
    append(root_block, cell_of(TypeId::string, 0, live, 0));
    for (int i = 0; i < 25; ++i) memory::alloc_bytes(100000);  // third arena, garbage
    return live;
}

// The memory manager keeps the largest reserve of its last sixteen
// collections (memory.h, trim_arenas): a smaller reserve takes effect that
// many collections after a larger one.
constexpr int reserve_window = 16;

TEST_F(Collector, LiveDataMovesIntoTheArenaBelowAndEmptyArenasBeyondTheReserveGoBack) {
    const Pacing saved = state.pacing;
    NodeId live = fill_three_arenas();
    ASSERT_EQ(memory::arenas().size(), 3u);
    state.pacing.floor = 5u << 20;   // the arenas (5 MB, 3 of them emptied) fit live + budget and stay
    clean_collect();
    EXPECT_EQ(memory::arenas().size(), 3u);
    auto* p = reinterpret_cast<std::uint8_t*>(buffer(live));
    EXPECT_TRUE(p >= memory::arenas()[0].base && p < memory::arenas()[0].free);
    EXPECT_EQ(text_of(live), "moves down an arena");
    EXPECT_EQ(allocated_bytes(), 0u);
    EXPECT_GE(state.live, memory::header_bytes + 16);
    EXPECT_EQ(state.budget, state.pacing.floor);
    std::size_t before = memory::bytes_in_use();
    state.pacing.floor = 1u << 20;   // a smaller budget: the 2 MB ones go back, never the last one
    clean_collect();
    EXPECT_EQ(memory::arenas().size(), 3u);  // not at once: the last larger reserve still holds
    for (int i = 1; i < reserve_window; ++i) clean_collect();
    EXPECT_EQ(memory::arenas().size(), 2u);
    EXPECT_LT(memory::bytes_in_use(), before);
    EXPECT_EQ(text_of(live), "moves down an arena");
    state.pacing = saved;
}

// Garbage that is not zero, spread over three arenas, so that compaction
// leaves dirty bytes below the free pointers it lowers.
__attribute__((noinline)) void fill_three_arenas_dirty() {
    for (int i = 0; i < 9; ++i) memory::alloc_bytes_filled(100000, 0xAB);
    memory::alloc_bytes_filled(1000000, 0xAB);
    for (int i = 0; i < 25; ++i) memory::alloc_bytes_filled(100000, 0xAB);
}

// A zero-filled buffer may skip its clearing only where its arena was never
// written. After a collection has emptied arenas without clearing them, the
// buffers land first below the old free pointer of the active arena and then,
// once that arena is full, at the base of the next emptied one: both must
// still read as zero.
TEST_F(Collector, ZeroFilledBuffersInEmptiedArenasReadAsZero) {
    const Pacing saved = state.pacing;
    fill_three_arenas_dirty();
    ASSERT_EQ(memory::arenas().size(), 3u);
    state.pacing.floor = 8u << 20;   // the emptied arenas stay, dirty
    clean_collect();
    ASSERT_EQ(memory::arenas().size(), 3u);
    for (int i = 0; i < 45; ++i) {
        SeriesBuffer* b = buffer(memory::alloc_bytes_filled(100000, 0));
        const auto* p = b->data();
        EXPECT_TRUE(std::all_of(p, p + b->size, [](std::uint8_t x) { return x == 0; })) << "buffer " << i;
    }
    EXPECT_EQ(memory::arenas().size(), 3u);   // every buffer came from the emptied arenas
    state.pacing = saved;
}

// The node pools emptied by a collection stay committed as far as the reserve
// goes, so that churning allocations do not commit and decommit them each time.
__attribute__((noinline)) void fill_three_pools() {
    for (std::uint32_t i = 0; i < 2 * memory::pool_slots + memory::pool_slots / 2; ++i) memory::alloc_bytes(16);
}

TEST_F(Collector, EmptiedNodePoolsStayAsAReserve) {
    const Pacing saved = state.pacing;
    below(fill_three_pools);
    ASSERT_EQ(memory::node_pool_count(), 3u);
    state.pacing.floor = 4u << 20;   // room for 87,381 nodes
    clean_collect();
    EXPECT_EQ(memory::node_pool_count(), 3u);
    state.pacing.floor = memory::pool_slots * (memory::header_bytes + 16);  // one pool's worth
    clean_collect();
    EXPECT_EQ(memory::node_pool_count(), 3u);  // not at once: the last larger reserve still holds
    for (int i = 1; i < reserve_window; ++i) clean_collect();
    EXPECT_EQ(memory::node_pool_count(), 2u);  // pool 0 always stays
    memory::check_heap();
    // The pool given back reads as no node in use, and is taken again.
    int given_back = 0;
    for (NodeId id = 1; id < memory::readable_slots; ++id) {
        if (memory::pool_committed[id / memory::pool_slots] != 0) continue;
        ++given_back;
        ASSERT_FALSE(memory::node_in_use(id)) << id;
    }
    EXPECT_EQ(given_back, static_cast<int>(memory::pool_slots));
    below(fill_three_pools);
    EXPECT_EQ(memory::node_pool_count(), 3u);
    memory::check_heap();
    state.pacing = saved;
}

// Keeps about bytes of small strings alive from the root block.
__attribute__((noinline)) void keep_strings(std::size_t bytes) {
    NodeId holder = memory::alloc_cells(0);
    append(root_block, cell_of(TypeId::block, 0, holder, 0));
    for (std::size_t kept = 0; kept < bytes; kept += memory::header_bytes + 64) {
        NodeId text = memory::alloc_bytes(64);
        append(holder, cell_of(TypeId::string, 0, text, 0));
    }
}

// Allocates bytes of garbage in small strings; true when a collection is
// then wanted.
__attribute__((noinline)) bool wanted_after(std::size_t bytes) {
    for (std::size_t made = 0; made < bytes; made += memory::header_bytes + 64) memory::alloc_bytes(64);
    memory::settle_fast_path();
    memory::refresh_fast_path();
    return state.wanted;
}

bool wanted_after_below(std::size_t bytes) {
    bool wanted = false;
    below([&wanted, bytes] { wanted = wanted_after(bytes); });
    return wanted;
}

// The allocation allowed between collections follows the live data: the
// floor while it is small, twice it for a middling heap (a collection
// marks and moves all of it, so a budget in proportion keeps the work per
// allocated byte bounded), and only large bytes more for a big one.
TEST_F(Collector, TheBudgetBetweenCollectionsFollowsTheLiveSize) {
    const Pacing saved = state.pacing;
    state.pacing.floor = 1u << 20;
    below([] { keep_strings(3u << 20); });
    clean_collect();
    const std::size_t live = state.live;
    ASSERT_GE(live, 3u << 20);
    EXPECT_FALSE(wanted_after_below(live * 2 - (256u << 10)));
    EXPECT_TRUE(wanted_after_below(512u << 10));
    clean_collect();
    EXPECT_LT(state.live, live + (64u << 10));  // the garbage went, the strings stayed
    state.pacing.floor = 16u << 20;  // a small heap: the floor
    clean_collect();
    EXPECT_FALSE(wanted_after_below((16u << 20) - (256u << 10)));
    EXPECT_TRUE(wanted_after_below(512u << 10));
    state.pacing.floor = 1u << 20;
    state.pacing.large = 1u << 20;  // a big heap: live + large
    // once the arenas the 16 MB floor filled are given back (their room
    // would be taken first: a heap whose live size fell, below)
    for (int i = 0; i < reserve_window; ++i) clean_collect();
    EXPECT_FALSE(wanted_after_below(live + (768u << 10)));
    EXPECT_TRUE(wanted_after_below(512u << 10));
    state.pacing = saved;
}

// A big heap whose live size jumps well past its recent high (a dead
// structure pinned for one collection, say) is paced to the size the high
// allowed, not to twice the jump; at least half the usual budget, so a heap
// that truly grows collects only a little more often. Small heaps and rises
// of a quarter or less are paced as before.
TEST_F(Collector, AJumpOfABigHeapsLiveSizeIsPacedByItsRecentHigh) {
    constexpr std::size_t mb = std::size_t{1} << 20;
    const Pacing p;  // floor 8 MB, factor 2, large 64 MB
    struct Case {
        std::size_t live, high, budget;
    };
    const Case cases[] = {
        {140 * mb, 140 * mb, 204 * mb},  // steady
        {175 * mb, 140 * mb, 239 * mb},  // a rise of a quarter
        {214 * mb, 146 * mb, 142 * mb},  // a one-off: what the high's total (356 MB) leaves
        {190 * mb, 146 * mb, 166 * mb},  // the same
        {300 * mb, 146 * mb, 182 * mb},  // a true growth: half its budget
        {600 * mb, 140 * mb, 332 * mb},
        {60 * mb, 10 * mb, 120 * mb},    // a small heap
        {100 * mb, 0, 82 * mb},          // the first big one
    };
    for (const Case& c : cases)
        EXPECT_EQ(p.budget_for(c.live, c.high), c.budget) << c.live / mb << " MB after a high of " << c.high / mb;
    RecentLive recent;
    EXPECT_EQ(recent.high(), 0u);
    recent.add(5);
    recent.add(9);
    recent.add(7);
    EXPECT_EQ(recent.high(), 9u);
    for (std::size_t i = 0; i < RecentLive::window - 1; ++i) recent.add(1);
    EXPECT_EQ(recent.high(), 7u);  // the 9 left the window
    recent.add(1);
    EXPECT_EQ(recent.high(), 1u);
}

// A heap whose live size falls keeps its arenas for a few collections, in
// case it rises again: until they go, a big heap's allocations between
// collections take the room they hold, which costs the system no page more,
// and the collections are fewer. Then the budget follows the live size again.
TEST_F(Collector, AHeapWhoseLiveSizeFellFillsTheArenasItKeeps) {
    const Pacing saved = state.pacing;
    state.pacing.floor = 1u << 20;
    state.pacing.large = 0;  // every heap here is a big one
    for (int i = 0; i < reserve_window; ++i) clean_collect();
    below([] { keep_strings(24u << 20); });
    clean_collect();
    clean_collect();  // the arenas written as the burst was made hold its live data now
    buffer(root_block)->tail = buffer(root_block)->head;  // the burst is garbage now
    clean_collect();
    ASSERT_LT(state.live, std::size_t{1} << 20);
    ASSERT_GT(state.live, state.pacing.large);
    const std::size_t held = memory::bytes_in_use();
    EXPECT_GE(state.budget, std::size_t{24} << 20);  // not live + large: the room the burst left
    EXPECT_FALSE(wanted_after_below(20u << 20));
    EXPECT_EQ(memory::bytes_in_use(), held);  // no arena more was mapped for it
    for (int i = 0; i < reserve_window; ++i) clean_collect();
    EXPECT_LT(state.budget, std::size_t{8} << 20);  // the burst's arenas went back
    EXPECT_LT(memory::bytes_in_use(), held);
    memory::check_heap();
    state.pacing = saved;
}

// A burst of live data raises the heap. Once it is garbage, the arenas and
// pools it emptied stay for a few collections (a heap whose live size swings
// back up takes them again instead of new pages from the system), then go
// back: within the window the heap returns to its old size.
TEST_F(Collector, AfterABurstTheHeapReturnsToItsOldSizeWithinAFewCollections) {
    const Pacing saved = state.pacing;
    state.pacing.floor = 1u << 20;
    state.pacing.large = 4u << 20;
    for (int i = 0; i < reserve_window; ++i) clean_collect();
    const std::size_t before = memory::bytes_in_use();
    below([] { keep_strings(40u << 20); });
    clean_collect();
    ASSERT_GT(memory::bytes_in_use(), before + (40u << 20));
    buffer(root_block)->tail = buffer(root_block)->head;  // the burst is garbage now
    for (int i = 1; i < reserve_window; ++i) {
        clean_collect();
        EXPECT_GT(memory::bytes_in_use(), before + (40u << 20)) << "collection " << i << " kept the burst's arenas";
    }
    clean_collect();
    EXPECT_LT(state.live, std::size_t{1} << 20);
    EXPECT_LE(memory::bytes_in_use(), before + (2u << 20));
    memory::check_heap();
    state.pacing = saved;
}

// One round of a program that makes garbage forever: small strings, blocks
// grown by expansion (each growth abandons a buffer), now and then a large
// block, and a live block in the root that is replaced every round.
__attribute__((noinline)) void garbage_round(int round) {
    for (int i = 0; i < 2000; ++i) memory::alloc_bytes(16 + (i * 37 + round) % 200);
    NodeId grown = memory::alloc_cells(1);
    for (int i = 0; i < 300; ++i) append(grown, cell_of(TypeId::integer, static_cast<std::uint32_t>(i), 0, 0));
    if (round % 50 == 0) memory::alloc_bytes(3000000);
    SeriesBuffer* root = buffer(root_block);
    const Cell live = cell_of(TypeId::block, 0, grown, 0);
    std::memcpy(root->head, &live, sizeof live);
    if (root->tail == root->head) root->tail += sizeof(Cell);
}

// A loop that makes garbage forever keeps a bounded heap: after the first
// collections, neither the bytes taken from the system nor the nodes in use
// grow with the rounds, whatever the pacing and the reserves keep.
TEST_F(Collector, GarbageMadeForeverKeepsABoundedHeap) {
    std::size_t settled_bytes = 0;
    std::size_t peak_bytes = 0, peak_nodes = 0;
    const std::uint64_t start = state.cycles;
    for (int round = 0; round < 3000; ++round) {
        below([round] { garbage_round(round); });
        safe_point();
        if (state.cycles < start + 3) continue;
        if (settled_bytes == 0) settled_bytes = memory::bytes_in_use();
        peak_bytes = std::max(peak_bytes, memory::bytes_in_use());
        peak_nodes = std::max(peak_nodes, memory::nodes_in_use());
    }
    ASSERT_GT(state.cycles, start + 20) << "the rounds made enough garbage to collect often";
    const std::size_t bound = 2 * state.pacing.floor + (16u << 20);  // the budget, a reserve and a large block
    EXPECT_LT(peak_bytes, bound);
    EXPECT_LT(peak_bytes, settled_bytes + (8u << 20));
    EXPECT_LT(peak_nodes, 2 * state.pacing.floor / (memory::header_bytes + 16));
    memory::check_heap();
}

int finalised = 0;
void count_finalise(void*) { ++finalised; }

TEST_F(Collector, UnreachableHandlesAreFinalisedOnce) {
    finalised = 0;
    int cls = externals::register_class("test", count_finalise);
    std::int32_t kept = externals::alloc_handle(&finalised, static_cast<std::uint32_t>(cls));
    std::int32_t lost = externals::alloc_handle(&finalised, static_cast<std::uint32_t>(cls));
    append(root_block, cell_of(TypeId::handle, 0, 0, static_cast<std::uint32_t>(kept)));
    append(root_block, cell_of(TypeId::handle, 0, 0, 0xFFFFFFFF));  // no handle
    clean_collect();
    EXPECT_EQ(finalised, 1);
    EXPECT_EQ(externals::handle_pointer(lost), nullptr);
    EXPECT_EQ(externals::handle_pointer(kept), &finalised);
    clean_collect();
    EXPECT_EQ(finalised, 1);
}

TEST_F(Collector, SafePointsHonourTheEnabledFlagButRecycleDoesNot) {
    state.wanted = true;
    state.enabled = false;
    safe_point();
    EXPECT_EQ(collection_count(), 0u);
    collect();  // recycle
    EXPECT_EQ(collection_count(), 1u);
    state.enabled = true;
    state.wanted = true;
    safe_point();
    EXPECT_EQ(collection_count(), 2u);
    EXPECT_FALSE(state.wanted);
    safe_point();  // nothing wanted
    EXPECT_EQ(collection_count(), 2u);
}

// A safe point collects when a collection is wanted or torture is on, and
// only while collection is enabled: every setting of the three flags.
TEST_F(Collector, CollectionIsDueWhenWantedOrTortureAndEnabled) {
    for (int flags = 0; flags < 8; ++flags) {
        state.wanted = (flags & 1) != 0;
        state.torture = (flags & 2) != 0;
        state.enabled = (flags & 4) != 0;
        EXPECT_EQ(collection_due(), (flags & 3) != 0 && (flags & 4) != 0) << "flags " << flags;
    }
}

// A value that still holds a node given back is a fault of the runtime. Under
// torture the collection that meets it stops there, before its mark lands in a
// free slot's link.
TEST_F(Collector, UnderTortureMarkingANodeGivenBackFails) {
    NodeId gone = 0;
    below([&gone] { gone = make_string("dropped"); });
    clean_collect();
    ASSERT_FALSE(memory::node_in_use(gone));
    append(root_block, cell_of(TypeId::string, 0, gone, 0));
    state.torture = true;
    EXPECT_DEATH(clean_collect(), "a marked node is in use");
}

TEST_F(Collector, TortureSwitchComesFromTheEnvironment) {
    setenv("KIV_GC_TORTURE", "1", 1);
    init();
    EXPECT_TRUE(state.torture);
    setenv("KIV_GC_TORTURE", "0", 1);
    init();
    EXPECT_FALSE(state.torture);
    unsetenv("KIV_GC_TORTURE");
}

// A mutator under torture: strings are made, dropped and replaced in a rooted
// block while every step is a safe point; the heap check runs after each one.
TEST_F(Collector, MutatorUnderTortureKeepsEveryLiveValue) {
    state.torture = true;
    constexpr int slots = 64;
    NodeId table = memory::alloc_cells(slots);
    append(root_block, cell_of(TypeId::block, 0, table, 0));
    std::vector<std::string> expected(slots);
    for (int i = 0; i < slots; ++i) {
        expected[static_cast<std::size_t>(i)] = "s" + std::to_string(i);
        append(table, cell_of(TypeId::string, 0, make_string(expected[static_cast<std::size_t>(i)].c_str()), 0));
    }
    std::mt19937 rng(7);
    for (int step = 0; step < 400; ++step) {
        auto i = static_cast<std::size_t>(rng() % slots);
        std::string text = "v" + std::to_string(step) + std::string(rng() % 300, 'x');
        make_string("garbage");
        NodeId s = make_string(text.c_str());
        if (step % 7 == 0) memory::copy_series(buffer(s), 0);  // abandoned buffers too
        auto* cells = reinterpret_cast<Cell*>(buffer(table)->head);
        cells[i].set_series_node(s);
        expected[i] = text;
        safe_point();
    }
    auto* cells = reinterpret_cast<Cell*>(buffer(table)->head);
    for (std::size_t i = 0; i < slots; ++i) EXPECT_EQ(text_of(cells[i].series_node()), expected[i]);
    EXPECT_EQ(collection_count(), 400u);
}

}  // namespace
}  // namespace kiv::collector
