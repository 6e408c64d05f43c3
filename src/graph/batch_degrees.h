// Degrees of many nodes in one call: one pass over the offsets instead of one
// interpreter round trip per node.
#pragma once

#include <cstdint>
#include <span>

#include "graph/vornet.h"

namespace vornet {

// Writes the degree of nodes[i] into out[i]. Unlike getDegree, which answers 0,
// refuses an id outside 0 .. num_nodes - 1 with the usual node messages (the
// first such id in order) before writing anything.
void getDegrees(const Vornet& graph, std::span<const NodeId> nodes, int64_t* out);

}  // namespace vornet
