// Lookups over many nodes in one call: their degrees, and where each walk of a
// batch ends. One pass over the offsets instead of one interpreter round trip
// per node.
#pragma once

#include <cstdint>
#include <span>

#include "graph/vornet.h"

namespace vornet {

// Writes the degree of nodes[i] into out[i]. Unlike getDegree, which answers 0,
// refuses an id outside 0 .. num_nodes - 1 with the usual node messages (the
// first such id in order) before writing anything.
void getDegrees(const Vornet& graph, std::span<const NodeId> nodes, int64_t* out);

// How many nodes of each walk come before its padding. A walk that reaches a
// node without out-edges (or whose out-weights are all 0, or an id beyond the
// graph, which the second-order walk repeats) fills the rest of its row with
// that node; so when a row ends in a run of such a node, the walk is the row
// up to the run's first cell. Otherwise it is the whole row: a run of a node
// with usable out-edges is a walk along a self-loop. Reads the row's tail, at
// most one offset per row and, on a weighted graph, that node's weights. `cells` holds `rows` rows
// of `width` ids; a negative id at the end of a row is refused with the usual message.
void walkLengths(const Vornet& graph, const NodeId* cells, int64_t rows, int64_t width,
                 int64_t* out);

}  // namespace vornet
