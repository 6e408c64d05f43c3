// The batch walks' inner loops share this view of a batch. A walk step is two
// dependent reads at random places (the node's offsets, then one of its
// neighbours), so one walk at a time leaves the core waiting on memory. Each
// thread therefore advances many walks from its own block of rows together,
// prefetching what each walk reads next, so that many misses are in flight at
// once: uniform steps move a group of walks in lockstep (uniform_walks.h);
// second-order steps, whose proposals may be rejected, move a ring of walks one
// stage per visit (second_order_walks.h). Every row still gets its own walk,
// drawn from the same distribution as the one-walk methods of Vornet
// (reference_walks.cpp), with the same errors.
#pragma once

#include <cstdint>
#include <span>

#include "graph/vornet.h"
#include "sampling/row_random.h"

namespace vornet {

struct WalkBatch {
    const Vornet& graph;
    std::span<const NodeId> start_nodes;
    int64_t walk_length;  // >= 0; rows are walk_length + 1 cells wide
    int64_t* cells;
    // Seeded: row r draws from streams->row(r). Else every walk draws from
    // its thread's generator.
    const CallStreams* streams = nullptr;
};

// Walks under way at once in one thread, the size of a uniform lockstep group
// and of a second-order ring alike: enough to cover a memory miss with the
// work of the others, few enough that their state stays in the first-level
// cache.
inline constexpr int kWalksInFlight = 32;

}  // namespace vornet
