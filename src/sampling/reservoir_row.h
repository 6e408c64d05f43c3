// The row of K cells that reservoir sampling (Algorithm R) leaves for a list of
// `degree` entries, drawn either by running the reservoir or, for lists much
// longer than the row, directly with K draws. Both give every row exactly the
// same chance, so which one runs is a matter of speed only. Templated over the
// generator so that tests can script its outputs.
//
// Why the direct draw gives the reservoir's rows. The reservoir copies
// positions 0 .. K-1 into their own cells, then for each later position i
// draws r from 0 .. i and puts i into cell r when r < K: position i enters
// with chance K/(i+1), into a uniform cell, independently of every other
// position. Take a final row whose set of positions is S. For each position
// i >= K, the reservoir must have
//   - put i into the very cell where it ends, if i is in S: chance 1/(i+1);
//   - left i out of the row, if it is not in S: either it did not enter, or it
//     entered a cell whose final position comes after i, one of n_i such
//     cells: chance (i+1-K+n_i)/(i+1).
// Cells that end with their own position below K are never written. The
// product of these chances depends on S alone, not on which free cell holds
// which later position of S. So a reservoir row is: a set S of K positions,
// every set equally likely (the reservoir's known property); the positions of
// S below K each in its own cell; the other positions of S in the remaining
// cells in a uniformly random arrangement. The direct draw makes exactly that:
// K distinct positions in uniformly random order (so a uniform set, and the
// later positions of it in uniformly random relative order); those below K go
// to their own cells, the others fill the remaining cells in ascending order,
// in the order drawn.
// Only exact integer draws are used.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "graph/graph_format.h"
#include "sampling/position_set.h"

namespace vornet {

// The widest row the direct draw handles on the stack, with one bit per cell
// in a word; wider rows keep their drawn positions in a small hash set.
inline constexpr int64_t kMaxDirectRow = 64;

// Whether the direct draw is the cheaper one. It makes about K draws, the
// reservoir degree - K, but each of its draws costs about twice as much (a
// repeat check, and a placement whose branch cannot be predicted). Written so
// that 3 * K cannot overflow.
inline bool drawsDirectly(int64_t degree, int64_t K) { return K <= (degree - 1) / 3; }

// The direct draw of a row wider than kMaxDirectRow: the same law and the same
// use of the draws, its repeat check a hash set of the positions drawn (open
// addressing, at most half full), so that a row costs O(K) whatever the list.
template <typename Random>
void drawWideRowPositions(int64_t degree, int64_t K, Random& random, int64_t* position) {
    // The thread's buffers, grown to the widest row it has drawn: a row
    // allocates nothing after the first.
    thread_local PositionSet seen;
    thread_local std::vector<int64_t> drawn;
    seen.reset(K);
    drawn.resize(static_cast<size_t>(K));
    for (int64_t j = 0; j < K;) {
        const int64_t p = random.uniformInt(0, degree - 1);
        if (!seen.insert(p)) continue;  // a repeat: drawn again
        drawn[static_cast<size_t>(j++)] = p;
    }
    // Positions below K keep their own cells; the others fill the free cells
    // in ascending order, in the order drawn.
    std::fill_n(position, K, int64_t{-1});
    for (const int64_t p : drawn)
        if (p < K) position[p] = p;
    int64_t cell = 0;
    for (const int64_t p : drawn) {
        if (p < K) continue;
        while (position[cell] >= 0) ++cell;
        position[cell++] = p;
    }
}

// Writes into position[c], for each cell c < K, the list position the cell
// takes, for 0 < K and drawsDirectly(degree, K).
template <typename Random>
void drawRowPositions(int64_t degree, int64_t K, Random& random, int64_t* position) {
    if (K > kMaxDirectRow) return drawWideRowPositions(degree, K, random, position);
    // K distinct positions in uniformly random order: each draw is uniform
    // over the whole list and is drawn again when it repeats an earlier one,
    // so it is uniform over the positions not drawn yet. A bit per position
    // modulo 512 tells most new positions at once; only a set bit of a list
    // longer than that needs a look at the earlier draws.
    constexpr int64_t kSeenBits = 512;
    uint64_t seen[kSeenBits / 64] = {};
    int64_t drawn[kMaxDirectRow];
    uint64_t own = 0;  // the positions below K drawn, which keep their own cells
    for (int64_t j = 0; j < K;) {
        const int64_t p = random.uniformInt(0, degree - 1);
        const int64_t bit = p & (kSeenBits - 1);
        uint64_t& word = seen[bit / 64];
        const uint64_t mask = uint64_t{1} << (bit % 64);
        if (word & mask) {
            if (degree <= kSeenBits) continue;
            bool repeat = false;
            for (int64_t t = 0; t < j; ++t) repeat |= drawn[t] == p;
            if (repeat) continue;
        }
        word |= mask;
        drawn[j++] = p;
        if (p < K) own |= uint64_t{1} << p;
    }
    uint64_t free = ~own & (K == 64 ? ~uint64_t{0} : (uint64_t{1} << K) - 1);
    for (int64_t j = 0; j < K; ++j) {
        const int64_t p = drawn[j];
        if (p < K) {
            position[p] = p;
        } else {
            position[std::countr_zero(free)] = p;
            free &= free - 1;
        }
    }
}

// Fills out[0] .. out[K-1] with a reservoir of entry(0) .. entry(degree - 1)
// by running the reservoir itself: one draw per position from K on. For
// 0 < K < degree.
template <typename Random, typename Entry>
void runReservoir(int64_t degree, int64_t K, int64_t* out, Random& random, const Entry& entry) {
    for (int64_t c = 0; c < K; ++c) out[c] = entry(c);
    for (int64_t i = K; i < degree; ++i) {
        const int64_t j = random.uniformInt(0, i);
        if (j < K) out[j] = entry(i);
    }
}

// Writes the reservoir row of entry(0) .. entry(degree - 1) into out[0] ..
// out[min(degree, K) - 1] and answers how many cells that is; a list no longer
// than K is taken whole, without a draw. For K > 0. entry maps a list position
// to what its cell holds: the neighbour there, or the position itself.
template <typename Random, typename Entry>
int64_t sampleRowOf(int64_t degree, int64_t K, int64_t* out, Random& random, const Entry& entry) {
    if (degree <= K) {
        for (int64_t c = 0; c < degree; ++c) out[c] = entry(c);
        return degree;
    }
    if (drawsDirectly(degree, K)) {
        if (K <= kMaxDirectRow) {
            int64_t position[kMaxDirectRow];
            drawRowPositions(degree, K, random, position);
            for (int64_t c = 0; c < K; ++c) out[c] = entry(position[c]);
        } else {
            // The row's cells hold the positions until they are read.
            drawWideRowPositions(degree, K, random, out);
            for (int64_t c = 0; c < K; ++c) out[c] = entry(out[c]);
        }
    } else {
        runReservoir(degree, K, out, random, entry);
    }
    return K;
}

// The row of the list's neighbours.
template <typename Random>
int64_t sampleRow(const NodeId* list, int64_t degree, int64_t K, int64_t* out, Random& random) {
    return sampleRowOf(degree, K, out, random, [list](int64_t i) { return list[i]; });
}

// The row of the list's positions, the same row for the same draws.
template <typename Random>
int64_t sampleRowPositions(int64_t degree, int64_t K, int64_t* out, Random& random) {
    return sampleRowOf(degree, K, out, random, [](int64_t i) { return i; });
}

}  // namespace vornet
