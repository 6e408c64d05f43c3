// Neighbour samples without replacement: K ids of one node, or one row of K
// per start node (a one-hop fan-out), uniform or, where asked, by weight
// (weighted_row.h).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "graph/vornet.h"
#include "sampling/batch_driver.h"
#include "sampling/row_random.h"

namespace vornet {

// min(degree, K) ids of the node: its whole list when it is that short, else
// a reservoir sample. K < 0 is a length error, whatever the node; with K = 0
// the node is not looked at.
std::unique_ptr<std::vector<int64_t>> sampleNeighbourIds(const Vornet& graph, NodeId node,
                                                         int64_t K);

// As Vornet::sampleNeighbours, drawing from streams.row(row), which is made
// only when the node has more than K neighbours to draw from.
void sampleNeighbours(const Vornet& graph, NodeId node, int64_t K, int64_t* out,
                      const CallStreams& streams, uint64_t row);

// Row i holds the sample of start_nodes[i], then zeros up to K cells.
// weighted: by weight on a graph that has weights (uniform on one without),
// a row shorter than min(degree, K) where fewer neighbours weigh more than 0.
RowMatrix batchRandomFanout(const Vornet& graph, std::span<const NodeId> start_nodes, int64_t K,
                            bool weighted = false);

// The list positions (from 0 at the node's first entry) of the node's row,
// uniform or by weight as batchRandomFanout draws it, into positions[0 .. n);
// answers n. Draws from streams->row(row) when seeded, else from the thread's
// generator.
int64_t nodeRowPositions(const Vornet& graph, NodeId node, int64_t K, bool weighted,
                         int64_t* positions, const CallStreams* streams, uint64_t row);

}  // namespace vornet
