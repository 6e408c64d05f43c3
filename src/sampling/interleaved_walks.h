// The batch walks' inner loop. A walk step is two dependent reads at random
// places (the node's offsets, then one of its neighbours), so one walk at a
// time leaves the core waiting on memory. Here each thread advances many walks
// from its own block of rows together, prefetching what each walk reads next:
// many misses are in flight at once. Uniform steps move a group of walks in
// lockstep; second-order steps, whose proposals may be rejected, move a ring
// of walks one stage per visit. Every row still gets its own walk, drawn from
// the same distribution as the single-row walks of Vornet, with the same
// errors.
#pragma once

#include <cstdint>
#include <span>

#include "graph/vornet.h"
#include "sampling/batch_driver.h"

namespace vornet {

struct WalkBatch {
    const Vornet& graph;
    std::span<const NodeId> start_nodes;
    int64_t walk_length;  // >= 0; rows are walk_length + 1 cells wide
    int64_t* cells;
};

// Rows first .. last - 1 as uniformWalk would fill them. Failing rows go to
// `failure`; after a failure no further row is started.
void uniformWalkBlock(const WalkBatch& batch, int64_t first, int64_t last, FirstFailure& failure);

// Rows first .. last - 1 as randomWalk would fill them, for p and q that
// batchRandomWalk accepts.
void secondOrderWalkBlock(const WalkBatch& batch, float p, float q, int64_t first, int64_t last,
                          FirstFailure& failure);

}  // namespace vornet
