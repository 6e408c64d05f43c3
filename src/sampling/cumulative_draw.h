// drawPlace: where a uniform draw falls among cumulative weights, the draw
// made lazily. The short lists drawn by a scan of their weights (the weighted
// walks' and the weighted rows') take u = uniformDouble() * total, 53 random
// digits from two generator outputs, and the place of u among the sums. The
// first output alone leaves u within an interval 2^-32 of the total wide, and
// unless a sum falls inside it, every u it leaves open has the same place: that
// place is the answer and the second output is never drawn. Nearly every draw
// takes one output instead of two, and the law is the 53-digit draw's.
#pragma once

#include <cstdint>

namespace vornet {

// How many of sums[0 .. n) are at most u, for sums that do not decrease: the
// place of the first one past u. A binary search without branches (where a
// draw falls is a coin toss for the branch predictor), which halves the
// range n takes: its steps depend on n alone.
[[gnu::always_inline]] inline int64_t countAtMost(const double* sums, int64_t n, double u) {
    if (n == 0) return 0;
    const double* base = sums;
    while (n > 1) {
        const int64_t half = n / 2;
        base = base[half] <= u ? base + half : base;
        n -= half;
    }
    return (base - sums) + (*base <= u);
}

// countAtMost(sums, n, u) for u = random.uniformDouble() * total, drawing the
// second output only where the first leaves the answer open. The sums must
// not decrease.
template <typename Random>
[[gnu::always_inline]] inline int64_t drawPlace(const double* sums, int64_t n, double total,
                                                Random& random) {
    const double high = static_cast<double>(random.nextU32());
    // u lies in [low, highest]: the second output's 21 digits used are 0 ..
    // 2^21 - 1 (multiplying by a power of two is exact, so both ends round
    // as uniformDouble() * total does for them).
    const double low = high * 0x1p-32 * total;
    const double highest = (high * 0x1p21 + (0x1p21 - 1.0)) * 0x1p-53 * total;
    const int64_t place = countAtMost(sums, n, low);
    if (place < n && highest < sums[place]) return place;
    const double u =
        (high * 0x1p21 + static_cast<double>(random.nextU32() >> 11)) * 0x1p-53 * total;
    return countAtMost(sums, n, u);
}

}  // namespace vornet
