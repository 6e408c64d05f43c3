// Weighted rows without replacement: the cells are K successive draws from a
// node's list, each proportional to weight among the entries not drawn yet,
// so an entry of weight 0 is never drawn. A node with at most K entries of
// positive weight gives all of them, in list order, without a draw.
//
// Three ways to draw, one law.
// - Rejection: a uniform position, drawn again when it was drawn before, else
//   accepted with chance weight / largest weight; an accepted position is
//   then proportional to weight among those not drawn. O(K) a row while the
//   weights are even and the row is at most half the list. Where they are
//   uneven, a long list proposes from its alias table instead (each position
//   by weight, to the table's 2^-32 steps, as the weighted walks draw) and
//   only repeats are drawn again.
// - Exponential keys: each entry not drawn yet of positive weight gets the key
//   E / weight, E exponential. In ascending order of key the entries are
//   successive draws of the law: of independent exponential clocks the first
//   to ring is one of rate w with chance w / total rate, and the others run on
//   as if started afresh. One pass over the list, O(degree log K).
// - A scan, for lists of at most WeightBounds::kScannedDegree entries: each
//   cell from the cumulative weights of the entries not drawn (in double
//   precision, as the weighted walks scan a short list), a draw that falls on
//   one drawn since the sums were made drawn again. About one random number a
//   cell, where keys cost one, and a logarithm, an entry.
// A row starts by rejection where that pays and turns to the scan (short
// lists) or keys once it has made too many proposals. The draws so far are
// successive draws of the law, whatever decided the switch, so the rest of
// the row may come from either.
//
// Rejection draws its proposals in batches, every proposal of a batch before
// any of its coins. The proposals are independent of the coins, so the law is
// the same; what the order buys is that the batch fan-out can draw a row's
// first batch ahead of the row's turn and ask for the weights and entries it
// falls on, while the row draws the same from a seeded stream whether its
// first batch was drawn ahead or not.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "sampling/alias_table.h"
#include "sampling/cumulative_draw.h"
#include "sampling/position_set.h"
#include "sampling/weight_bounds.h"

namespace vornet {

// What a thread reuses from row to row, so that a row allocates nothing once
// the buffers have grown.
struct WeightedRowScratch {
    PositionSet seen;               // the rejection's positions drawn
    std::vector<int64_t> proposed;  // the rejection's batch of proposals
    std::vector<int64_t> drawn;     // the same, in ascending order, for the keys' pass
    std::vector<std::pair<double, int64_t>> keys;  // a max-heap of (key, position)
};

// Proposals a row may make by rejection before it turns to the scan or keys: at most four
// per cell on average for the first cells of the even weights that rejection
// is used for (WeightBounds::kMostProposals), with room to spare for the later
// ones, which find part of the mass drawn.
inline int64_t weightedRowProposals(int64_t K) { return 32 * K + 16; }

// The proposals of one batch: enough for most rows of even weights (about two
// proposals a cell where the largest weight is twice the mean) to end in
// their first batch.
constexpr int64_t proposalBatch(int64_t K) { return 2 * K + 8; }

// Whether a row of a list longer than K starts by rejection: from its table
// where it has one, else from uniform positions while the weights are even
// enough for that (largest > 0) and the row takes at most half the list.
inline bool startsByRejection(int64_t degree, int64_t K, float largest, const AliasTable* table) {
    return table || (largest > 0.0f && K <= degree / 2);
}

// A batch of `count` proposals: positions of the list, from its table where
// it has one, else uniform.
template <typename Random>
void drawProposals(int64_t degree, const AliasTable* table, Random& random, int64_t count,
                   int64_t* proposal) {
    for (int64_t i = 0; i < count; ++i)
        proposal[i] = table ? table->sample(random) : random.uniformInt(0, degree - 1);
}

// Draws cells j .. K - 1 of a row of a list of at most kScannedDegree entries
// whose cells 0 .. j - 1 are drawn, and answers how many cells the row has:
// K, or fewer once every entry of positive weight is in it. Each draw is the
// place of u times the total among the cumulative weights (drawPlace), u
// uniform in [0, 1), over the entries not drawn when the sums were made; one
// that falls on an entry drawn since is drawn again. The sums are made afresh
// once the weight drawn since passes half their total, so a draw is kept at
// least half the time and the sums never change in place (no rounding leaves
// a drawn entry a sliver of them).
template <typename Random>
int64_t scanRestOfRow(const float* weights, int64_t degree, int64_t K, int64_t j, Random& random,
                      int64_t* position) {
    static_assert(WeightBounds::kScannedDegree <= 64, "the drawn entries are bits of one word");
    uint64_t drawn = 0;
    for (int64_t c = 0; c < j; ++c) drawn |= uint64_t{1} << position[c];
    double cumulative[WeightBounds::kScannedDegree];
    // The sums afresh: a drawn entry adds 0.
    const auto sum = [&] {
        double running = 0.0;
        for (int64_t c = 0; c < degree; ++c) {
            running += (drawn >> c & 1) ? 0.0 : static_cast<double>(weights[c]);
            cumulative[c] = running;
        }
        return running;
    };
    double total = sum();
    double drawn_since = 0.0;  // the weight drawn since the sums were made
    // A total of 0: every entry of positive weight is drawn.
    while (j < K && total > 0.0) {
        int64_t column = drawPlace(cumulative, degree, total, random);
        if (column == degree) {
            // u rounded up to the total: the last entry with a share.
            column = degree - 1;
            while (column > 0 && !(cumulative[column] > cumulative[column - 1])) --column;
        }
        if (drawn >> column & 1) continue;
        drawn |= uint64_t{1} << column;
        position[j++] = column;
        drawn_since += static_cast<double>(weights[column]);
        if (drawn_since * 2.0 > total) {
            total = sum();
            drawn_since = 0.0;
        }
    }
    return j;
}

// Writes into position[0 .. n) the list positions of a weighted row and
// answers n, which is K unless fewer than K entries have positive weight (then
// all of those, in list order). For degree > K > 0 and usable weights (finite,
// not negative). `largest` is the largest weight where rejection may be used
// (even weights), else 0; `table`, where not null, the list's alias table to
// propose from instead. `first_batch`, where not null, holds the row's first
// proposalBatch(K) proposals, drawn already by drawProposals from `random`
// (which then goes on from there). `proposals` is there for tests, to make a
// row switch.
template <typename Random>
int64_t drawWeightedPositions(const float* weights, int64_t degree, int64_t K, float largest,
                              const AliasTable* table, Random& random, int64_t* position,
                              WeightedRowScratch& scratch, int64_t proposals = -1,
                              const int64_t* first_batch = nullptr) {
    int64_t j = 0;
    // Repeats cost little while the row takes at most half the list: about
    // degree * ln 2, 1.4 K proposals at worst, times the weights' unevenness.
    // From a table they cost little while the row takes little of the mass,
    // and the limit on proposals ends the rest.
    if (startsByRejection(degree, K, largest, table)) {
        scratch.seen.reset(K);
        if (proposals < 0) proposals = weightedRowProposals(K);
        const int64_t batch = proposalBatch(K);
        const int64_t* proposal = first_batch;
        int64_t next = first_batch ? 0 : batch;  // the batch's next proposal
        for (int64_t left = proposals; j < K && left > 0; --left) {
            if (next == batch) {
                scratch.proposed.resize(static_cast<size_t>(batch));
                drawProposals(degree, table, random, batch, scratch.proposed.data());
                proposal = scratch.proposed.data();
                next = 0;
            }
            const int64_t p = proposal[next++];
            const uint64_t s = scratch.seen.find(p);
            if (scratch.seen.holds(s)) continue;  // drawn before
            if (!table && !random.bernoulliRatio(weights[p], largest)) continue;
            scratch.seen.put(s, p);
            position[j++] = p;
        }
        if (j == K) return K;
    }
    if (degree <= WeightBounds::kScannedDegree) {
        j = scanRestOfRow(weights, degree, K, j, random, position);
        // Every entry of positive weight is in the row: give them in list order.
        if (j < K) std::sort(position, position + j);
        return j;
    }
    // The rest by keys, skipping the positions drawn so far.
    scratch.drawn.assign(position, position + j);
    std::sort(scratch.drawn.begin(), scratch.drawn.end());
    const size_t need = static_cast<size_t>(K - j);
    auto& heap = scratch.keys;
    heap.clear();
    size_t next_drawn = 0;
    for (int64_t p = 0; p < degree; ++p) {
        if (next_drawn < scratch.drawn.size() && scratch.drawn[next_drawn] == p) {
            ++next_drawn;
            continue;
        }
        const float w = weights[p];
        if (!(w > 0.0f)) continue;
        // -log(1 - u) for u in [0, 1): an exponential draw, finite. 1 - u is
        // exact (u is in steps of 2^-53), so log1p, which costs three times
        // as much as log, would add nothing.
        const double key = -std::log(1.0 - random.uniformDouble()) / static_cast<double>(w);
        if (heap.size() < need) {
            heap.emplace_back(key, p);
            std::push_heap(heap.begin(), heap.end());
        } else if (key < heap.front().first) {
            std::pop_heap(heap.begin(), heap.end());
            heap.back() = {key, p};
            std::push_heap(heap.begin(), heap.end());
        }
    }
    std::sort_heap(heap.begin(), heap.end());  // ascending keys: the order drawn
    for (const auto& [key, p] : heap) position[j++] = p;
    // Every entry of positive weight is in the row: give them in list order.
    if (j < K) std::sort(position, position + j);
    return j;
}

}  // namespace vornet
