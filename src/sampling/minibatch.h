// Multi-hop neighbourhood sampling for GNN mini-batches: from a batch of seed
// nodes, a uniform sample without replacement of each frontier node's
// neighbours per hop, with the nodes reached numbered locally so that the
// edges of every hop can feed a message-passing layer directly.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "graph/vornet.h"
#include "sampling/batch_driver.h"

namespace vornet {

// The sampled edges of one hop in local ids, edge_index style: edge e runs from
// cells[e] (the sampled neighbour, the message's source) to cells[E + e] (the
// frontier node it was sampled for, the target). Row-major (2, E).
struct HopEdges {
    CellBuffer cells;
    int64_t num_edges = 0;
    // The weight of each edge, where asked for.
    std::vector<float> weights;
};

struct MiniBatch {
    // Global ids by local id: the seeds exactly as given (local id i is seed
    // i), then each node reached for the first time, in order of discovery.
    CellBuffer nodes;
    std::vector<HopEdges> hops;
};

struct MiniBatchOptions {
    // Draw by weight (weighted_row.h) on a graph with weights; uniform on one
    // without. A fan-out of -1 then takes the neighbours of positive weight.
    bool weighted = false;
    // Give each hop's edge weights; refused with std::invalid_argument on a
    // graph without weights.
    bool edge_weights = false;
};

// Samples len(fanouts) hops from `seeds`. Hop h draws, for every node of its
// frontier, min(degree, fanouts[h]) distinct neighbour positions (all of them
// for a fan-out of -1; by weight, see MiniBatchOptions); the frontier of hop 0
// is the seeds, that of hop h + 1 the nodes first reached in hop h. A node reached again keeps its
// first local id, also when it is a seed. Refuses a seed outside 0 .. num_nodes - 1 with the usual
// node messages, a fan-out below -1 with std::invalid_argument, and a neighbour id outside the
// graph (a corrupt file) like a bad seed.
MiniBatch sampleMiniBatch(const Vornet& graph, std::span<const NodeId> seeds,
                          std::span<const int64_t> fanouts, MiniBatchOptions options = {});

}  // namespace vornet
