// Vornet: the graph class behind Python's Graph. Owns one loaded GraphFile and
// answers the per-node questions that walks and samplers ask in their loops.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "graph/graph_file.h"
#include "graph/node_check.h"

namespace vornet {

class Vornet {
public:
    explicit Vornet(std::string filename);

    Vornet(const Vornet&) = delete;
    Vornet& operator=(const Vornet&) = delete;

    // 0 for ids at or above num_nodes; negative ids are refused.
    int64_t getDegree(NodeId node) const;
    std::span<const NodeId> getNeighbours(NodeId node) const;
    std::span<const float> getWeights(NodeId node) const { return graph->getWeights(node); }
    bool hasEdge(NodeId from, NodeId to) const;

    std::unique_ptr<GraphFile> graph;
    int64_t alias_cache_capacity = 10000;
    std::string filename;
    int64_t num_nodes = 0;
    int64_t num_edges = 0;
    bool has_weights = false;
    // Unique for the life of the process (addresses are reused after a graph
    // dies): per-thread state built for one graph is keyed by it.
    uint64_t identity = 0;
};

}  // namespace vornet
