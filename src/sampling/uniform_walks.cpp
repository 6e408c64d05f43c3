// Uniform steps in lockstep: every walk of a group takes one draw and one read
// a step.
#include "sampling/uniform_walks.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "base/node_check.h"
#include "base/prefetch.h"
#include "sampling/thread_random.h"

namespace vornet {

namespace {

// Walks whose every step is uniform over the stored positions (uniformWalk,
// and randomWalk with p = q = 1 on a graph without weights) all take one step
// per round, so a group of them moves in lockstep: a round draws every walk's
// next place and prefetches it, then reads them all and prefetches the new
// nodes' offsets. kRepeatBeyondGraph: an id at or above num_nodes repeats to
// the end of the row (randomWalk) instead of failing the row (uniformWalk).
// kSeeded: each walk draws from its row's stream, which moves with it.
template <bool kRepeatBeyondGraph, bool kSeeded>
void lockstepUniformWalks(const WalkBatch& batch, int64_t first, int64_t last,
                          FirstFailure& failure) {
    const GraphFile& g = batch.graph.file;
    ThreadRandom& random = threadRandom();
    RowRandom streams[kSeeded ? kWalksInFlight : 1];
    const auto draws = [&](int i) -> auto& {
        if constexpr (kSeeded)
            return streams[i];
        else
            return random;
    };
    const int64_t walk_length = batch.walk_length;
    const int64_t width = walk_length + 1;
    const auto fail = [&](int64_t row, const auto& raise) {
        try {
            raise();
        } catch (...) {
            failure.keep(row, std::current_exception());
        }
    };
    for (int64_t group = first; group < last && !failure; group += kWalksInFlight) {
        const int64_t group_end = std::min(group + kWalksInFlight, last);
        int64_t* out[kWalksInFlight];
        NodeId cur[kWalksInFlight];
        int64_t row[kWalksInFlight];
        int64_t place[kWalksInFlight];
        int n = 0;
        for (int64_t r = group; r < group_end; ++r) {
            int64_t* const o = batch.cells + r * width;
            o[0] = batch.start_nodes[r];
            if (walk_length == 0) continue;  // no step, so the id is not looked at
            // A start beyond the graph fails its row in both walks; only ids
            // reached by a step repeat in randomWalk.
            if (kRepeatBeyondGraph && o[0] >= g.num_nodes) {
                fail(r, [] { throw std::runtime_error(kNodeTooLarge); });
                break;
            }
            out[n] = o;
            cur[n] = o[0];
            row[n] = r;
            if constexpr (kSeeded) streams[n] = batch.streams->row(static_cast<uint64_t>(r));
            g.prefetchOffsets(o[0]);
            ++n;
        }
        for (int64_t k = 1; k <= walk_length && n > 0; ++k) {
            for (int i = 0; i < n;) {
                const NodeId c = cur[i];
                bool leaves = false;  // the walk is done (or failed) at step k
                if (static_cast<uint64_t>(c) >= static_cast<uint64_t>(g.num_nodes)) {
                    if (kRepeatBeyondGraph && c >= 0)
                        std::fill(out[i] + k, out[i] + walk_length + 1, c);
                    else
                        fail(row[i], [c] { throwBadNode(c); });
                    leaves = true;
                } else {
                    const int64_t b = g.offsets[c];
                    const int64_t e = g.offsets[c + 1];
                    if (!g.isRun(b, e)) [[unlikely]] {
                        fail(row[i], [&g, c] { g.range(c); });
                        leaves = true;
                    } else if (b == e) {
                        std::fill(out[i] + k, out[i] + walk_length + 1, c);  // a dead end
                        leaves = true;
                    } else {
                        place[i] = b + draws(i).uniformInt(0, e - b - 1);
                        prefetchLine(g.neighbours + place[i]);
                    }
                }
                if (leaves) {
                    --n;
                    out[i] = out[n];
                    cur[i] = cur[n];
                    row[i] = row[n];
                    if constexpr (kSeeded) streams[i] = streams[n];
                    continue;  // the walk moved into place i has not been drawn for yet
                }
                ++i;
            }
            for (int i = 0; i < n; ++i) {
                const NodeId next = g.neighbours[place[i]];
                cur[i] = next;
                out[i][k] = next;
                g.prefetchOffsets(next);
            }
        }
    }
}

}  // namespace

void uniformWalkBlock(const WalkBatch& batch, int64_t first, int64_t last, FirstFailure& failure) {
    if (batch.streams)
        lockstepUniformWalks<false, true>(batch, first, last, failure);
    else
        lockstepUniformWalks<false, false>(batch, first, last, failure);
}

void unweightedWalkBlock(const WalkBatch& batch, int64_t first, int64_t last,
                         FirstFailure& failure) {
    if (batch.streams)
        lockstepUniformWalks<true, true>(batch, first, last, failure);
    else
        lockstepUniformWalks<true, false>(batch, first, last, failure);
}

}  // namespace vornet
