// The second-order batch walks: rows of randomWalk, many under way at once
// (walk_batch.h).
#pragma once

#include <cstdint>

#include "sampling/batch_driver.h"
#include "sampling/walk_batch.h"

namespace vornet {

// Rows first .. last - 1 as randomWalk would fill them, for p and q that
// batchRandomWalk accepts. Failing rows go to `failure`; after a failure no
// further row is started.
void secondOrderWalkBlock(const WalkBatch& batch, float p, float q, int64_t first, int64_t last,
                          FirstFailure& failure);

}  // namespace vornet
