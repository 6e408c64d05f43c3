// The batch walks whose every step is uniform over the stored positions, in
// lockstep groups (walk_batch.h).
#pragma once

#include <cstdint>

#include "sampling/batch_driver.h"
#include "sampling/walk_batch.h"

namespace vornet {

// Rows first .. last - 1 as uniformWalk would fill them. Failing rows go to
// `failure`; after a failure no further row is started.
void uniformWalkBlock(const WalkBatch& batch, int64_t first, int64_t last, FirstFailure& failure);

// Rows first .. last - 1 as randomWalk would fill them with p = q = 1 on a
// graph without weights: the same steps, but ids at or above num_nodes repeat.
void unweightedWalkBlock(const WalkBatch& batch, int64_t first, int64_t last,
                         FirstFailure& failure);

}  // namespace vornet
