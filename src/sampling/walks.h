// The two batch walks: one row of walk_length + 1 nodes per start node.
#pragma once

#include <cstdint>
#include <span>

#include "graph/vornet.h"
#include "sampling/batch_driver.h"

namespace vornet {

// Second-order walks. p and q must be finite and positive, with 1/p and 1/q
// finite and not so far apart that the step could never accept; otherwise
// std::invalid_argument. A negative walk_length is a length error.
RowMatrix batchRandomWalk(const Vornet& graph, std::span<const NodeId> start_nodes,
                          int64_t walk_length, float p, float q);

// Uniform walks; a negative walk_length is a length error.
RowMatrix batchUniformWalk(const Vornet& graph, std::span<const NodeId> start_nodes,
                           int64_t walk_length);

}  // namespace vornet
