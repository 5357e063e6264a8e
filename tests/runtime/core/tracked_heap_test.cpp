// The tracked heap: list order through allocate, resize and free, and the dump.
#include "runtime/core/tracked_heap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

namespace kiv::runtime {
namespace {

// Walks the list from first along next, checking at each block that its previous link is the block
// just visited and, at the end, that last is the final block reached. It returns the sizes in list
// order so a test can check order and both links in one comparison. For an empty list it returns
// an empty vector and expects last to be null.
std::vector<std::int32_t> sizes_in_order() {
    std::vector<std::int32_t> sizes;
    const TrackedBlock* previous = nullptr;
    for (const TrackedBlock* b = tracked_heap().first; b; b = b->next) {
        EXPECT_EQ(b->previous, previous);  // both directions agree
        sizes.push_back(b->size);
        previous = b;
    }
    EXPECT_EQ(tracked_heap().last, previous);
    return sizes;
}

// Freeing the whole tracked heap after each test keeps one test's blocks out of the next test's
// list and dump.
class TrackedHeap : public testing::Test {
protected:
    void TearDown() override { free_tracked_heap(); }
};

TEST_F(TrackedHeap, BlocksStayInAllocationOrderThroughResizeAndFree) {
    void* a = alloc_tracked(10);
    void* b = alloc_tracked(20);
    void* c = alloc_tracked_zeroed(30);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 16, 0u);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(static_cast<char*>(c)[i], 0);
    std::memset(b, 'x', 20);
    // The resized block still shows up second in the list, between the 10 and 30 byte blocks, with
    // its first 20 bytes kept.
    b = realloc_tracked(b, 100000);  // moves, keeps its place and contents
    EXPECT_EQ(static_cast<char*>(b)[19], 'x');
    EXPECT_EQ(sizes_in_order(), (std::vector<std::int32_t>{10, 100000, 30}));

    free_tracked(c);  // the last: its predecessor becomes last
    EXPECT_EQ(sizes_in_order(), (std::vector<std::int32_t>{10, 100000}));
    EXPECT_EQ(tracked_heap().last->next, nullptr);
    free_tracked(a);  // the first
    EXPECT_EQ(sizes_in_order(), (std::vector<std::int32_t>{100000}));
    // A pointer into a stack array, not from alloc_tracked: freeing it must leave the list as it
    // was, still holding the one 100000 byte block.
    int outside[32] = {};
    free_tracked(&outside[16]);  // not a tracked block: ignored
    free_tracked(b);  // the only one
    EXPECT_EQ(tracked_heap().first, nullptr);
    EXPECT_EQ(tracked_heap().last, nullptr);
}

TEST_F(TrackedHeap, ResizeOfNullAllocatesAndResizeToZeroFrees) {
    void* a = realloc_tracked(nullptr, 8);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(sizes_in_order(), (std::vector<std::int32_t>{8}));
    EXPECT_EQ(realloc_tracked(a, 0), nullptr);
    EXPECT_EQ(tracked_heap().first, nullptr);
}

// Everything fn writes to standard output.
template <typename Fn>
std::string stdout_of(Fn fn) {
    // Points descriptor 1 at a pipe's write end while fn runs, then restores it before reading.
    // Closing pipe_fds[1] right after dup2 and restoring stdout afterwards leave no write end
    // open, so read returns 0 at the end of the output and the loop stops.
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::close(pipe_fds[1]);
    fn();
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    return text;
}

TEST_F(TrackedHeap, DumpListsSizesAskedAndReal) {
    // Real is Asked plus 32 in each line (40 gives 72, 5000 gives 5032, 7 gives 39), and the sum
    // adds the real sizes: 72 + 5032 + 39 = 5143. An empty heap prints the header and a sum of 0.
    EXPECT_EQ(stdout_of(dump_tracked_heap), "-- Heap-allocations --\nAsked   Real\n-- Sum: 0 --\n");
    alloc_tracked(40);
    void* b = alloc_tracked(3);
    alloc_tracked(7);
    realloc_tracked(b, 5000);  // keeps its place in the dump
    EXPECT_EQ(stdout_of(dump_tracked_heap),
              "-- Heap-allocations --\nAsked   Real\n40\t72\n5000\t5032\n7\t39\n-- Sum: 5143 --\n");
}

}  // namespace
}  // namespace kiv::runtime
