// The unstable sort behind sorting::quick_sort, as a template over its items,
// so that a caller whose comparison is plain C++ (no language code between
// comparisons) can have it compiled in line: a 3-way quicksort (Bentley-
// McIlroy partitioning, median of three, heap sort past a depth bound) that
// first detects nearly sorted input.
//
// Items gives cmp(i, j) (negative, 0, positive), swap(i, j), reverse(lo, hi),
// swap_block(i, j, n) and insertion_sort(lo, from, hi) over item indexes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>

namespace kiv::sorting {

inline constexpr std::size_t small_range = 8;  // ranges below it end in insertion sort

template <class Items>
class QuickSort {
public:
    explicit QuickSort(const Items& items) : items_(items) {}

    void sort(std::size_t lo, std::size_t hi, std::size_t prefix) {
        std::size_t n = hi - lo;
        unsigned depth = 0;
        for (std::size_t k = n; k > 1; k >>= 1) depth += 2;
        partition_sort(lo, hi, prefix, depth);
    }

    // Length of the sorted (ascending) prefix after the nearly-sorted checks.
    std::size_t prepare(std::size_t n) {
        std::size_t first = 0;
        while (first + 1 < n && items_.cmp(first, first + 1) == 0) ++first;
        if (first + 1 >= n) return n;  // every item level
        bool ascending = items_.cmp(first, first + 1) < 0;
        std::size_t run = monotone_run(ascending, n);

        // Sampled score: every 97th pair after the run votes for a direction.
        long score = ascending ? static_cast<long>(run) : -static_cast<long>(run);
        for (std::size_t i = run + 96; i + 1 < n; i += 97) {
            const int c = items_.cmp(i, i + 1);
            if (c < 0) ++score;
            else if (c > 0) --score;
        }
        const long magnitude = score < 0 ? -score : score;
        if (magnitude <= static_cast<long>(n / 512)) {
            if (!ascending) items_.reverse(0, run);
            return run;
        }
        if ((score > 0) != ascending) {
            ascending = !ascending;
            run = monotone_run(ascending, n);
        }
        if (!ascending) items_.reverse(0, run);
        return grow_prefix(run, n);
    }

private:
    // Length of the monotone run from 0 in the direction (level pairs allowed).
    std::size_t monotone_run(bool ascending, std::size_t n) const {
        std::size_t end = 1;
        while (end < n) {
            const int c = items_.cmp(end - 1, end);
            if (ascending ? c > 0 : c < 0) break;
            ++end;
        }
        return end;
    }

    // Grows a sorted prefix over nearly sorted input: walks in steps of 10
    // items and inserts each out-of-place item into the prefix, giving up
    // once the moves exceed a budget linear in the range. When it gives up
    // mid-insertion only the items before the one moving are known sorted.
    std::size_t grow_prefix(std::size_t prefix, std::size_t n) const {
        std::size_t budget = n / 4 + 64;
        while (prefix < n) {
            const std::size_t stop = n - prefix < 10 ? n : prefix + 10;
            for (std::size_t i = prefix; i < stop; ++i) {
                for (std::size_t j = i; j > 0 && items_.cmp(j - 1, j) > 0; --j) {
                    if (budget == 0) return j;
                    --budget;
                    items_.swap(j - 1, j);
                }
            }
            prefix = stop;
        }
        return prefix;
    }

    void median_of_three(std::size_t a, std::size_t b, std::size_t c, std::size_t lo) const {
        if (items_.cmp(a, b) > 0) items_.swap(a, b);
        if (items_.cmp(b, c) > 0) {
            items_.swap(b, c);
            if (items_.cmp(a, b) > 0) items_.swap(a, b);
        }
        items_.swap(lo, b);  // the median becomes the pivot at lo
    }

    // Heap sort of [lo, hi): the fallback that bounds the depth of the
    // partitioning on inputs that defeat its pivot choice.
    void heap_sort(std::size_t lo, std::size_t hi) const {
        const std::size_t n = hi - lo;
        auto sift = [&](std::size_t root, std::size_t end) {
            for (;;) {
                std::size_t child = 2 * root + 1;
                if (child >= end) return;
                if (child + 1 < end && items_.cmp(lo + child, lo + child + 1) < 0) ++child;
                if (items_.cmp(lo + root, lo + child) >= 0) return;
                items_.swap(lo + root, lo + child);
                root = child;
            }
        };
        for (std::size_t i = n / 2; i-- > 0;) sift(i, n);
        for (std::size_t end = n; end-- > 1;) {
            items_.swap(lo, lo + end);
            sift(0, end);
        }
    }

    void partition_sort(std::size_t lo, std::size_t hi, std::size_t prefix, unsigned depth) {
        while (hi - lo >= small_range) {
            if (depth == 0) {
                heap_sort(lo, hi);
                return;
            }
            --depth;
            const std::size_t n = hi - lo;
            if (prefix > 2 && prefix < n) {
                // A sorted prefix: its middle item against the rest's middle and last.
                median_of_three(lo + prefix / 2, lo + prefix + (n - prefix) / 2, hi - 1, lo);
            } else {
                const std::size_t m = n < 512 ? n : 63;
                median_of_three(lo, lo + m / 2, lo + m - 1, lo);
            }
            prefix = 0;

            // Bentley-McIlroy: level items gather at both ends, then move to
            // the middle. [lo, a) and (d, hi) level; [a, b) below; (c, d] above.
            std::size_t a = lo + 1, b = lo + 1;
            std::size_t c = hi - 1, d = hi - 1;
            for (;;) {
                while (b <= c) {
                    const int r = items_.cmp(b, lo);
                    if (r > 0) break;
                    if (r == 0) items_.swap(a++, b);
                    ++b;
                }
                while (b <= c) {
                    const int r = items_.cmp(c, lo);
                    if (r < 0) break;
                    if (r == 0) items_.swap(c, d--);
                    --c;
                }
                if (b > c) break;
                if (b == c) {  // only an inconsistent comparator gets here
                    ++b;
                    break;
                }
                items_.swap(b++, c--);
            }
            // Here b = c + 1.
            std::size_t s = std::min(a - lo, b - a);
            items_.swap_block(lo, b - s, s);
            s = std::min(d - c, hi - 1 - d);
            items_.swap_block(b, hi - s, s);
            const std::size_t below_end = lo + (b - a);
            const std::size_t above_begin = hi - (d - c);

            if (below_end - lo < hi - above_begin) {
                partition_sort(lo, below_end, 0, depth);
                lo = above_begin;
            } else {
                partition_sort(above_begin, hi, 0, depth);
                hi = below_end;
            }
        }
        if (hi - lo > 1) items_.insertion_sort(lo, lo + 1, hi);
    }

    const Items& items_;
};

// Items over an array of T ordered by compare(const T&, const T&) -> int.
template <class T, class Compare>
struct TypedItems {
    T* base;
    Compare compare;

    int cmp(std::size_t i, std::size_t j) const { return compare(base[i], base[j]); }
    void swap(std::size_t i, std::size_t j) const { std::swap(base[i], base[j]); }
    void reverse(std::size_t lo, std::size_t hi) const { std::reverse(base + lo, base + hi); }
    void swap_block(std::size_t i, std::size_t j, std::size_t n) const {
        std::swap_ranges(base + i, base + i + n, base + j);
    }
    void insertion_sort(std::size_t lo, std::size_t from, std::size_t hi) const {
        for (std::size_t i = from; i < hi; ++i)
            for (std::size_t j = i; j > lo && cmp(j - 1, j) > 0; --j) swap(j - 1, j);
    }
};

// quick_sort over count items of T from base, with the comparison in line. The
// same algorithm, so the same order (level items included) as quick_sort with
// a comparator that answers alike.
template <class T, class Compare>
void quick_sort_typed(T* base, std::size_t count, Compare compare) {
    if (count < 2) return;
    const TypedItems<T, Compare> items{base, compare};
    QuickSort<TypedItems<T, Compare>> sorter(items);
    const std::size_t prefix = sorter.prepare(count);
    if (prefix < count) sorter.sort(0, count, prefix);
}

}  // namespace kiv::sorting
