// Reservoir sampling (Algorithm R) straight from the mapped neighbour array into
// the caller's row: no allocation per node and one draw per position beyond K.
#include "sampling/neighbour_sampling.h"

#include <algorithm>
#include <stdexcept>

namespace vornet {

void Vornet::sampleNeighbours(NodeId node, int64_t K, int64_t* out) const {
    if (K <= 0) return;
    checkNode(node, num_nodes);
    const GraphFile::Range r = graph->range(node);
    const NodeId* const list = graph->neighbours + r.begin;
    const int64_t degree = r.end - r.begin;
    if (degree <= K) {
        std::copy_n(list, degree, out);
        return;
    }
    std::copy_n(list, K, out);
    ThreadRandom& random = threadRandom();
    for (int64_t i = K; i < degree; ++i) {
        const int64_t j = random.uniformInt(0, i);
        if (j < K) out[j] = list[i];
    }
}

std::unique_ptr<std::vector<int64_t>> sampleNeighbourIds(const Vornet& graph, NodeId node,
                                                         int64_t K) {
    if (K < 0) throw std::length_error("vector too long");
    const int64_t degree = K == 0 ? 0 : graph.getDegree(node);
    auto ids = std::make_unique<std::vector<int64_t>>(static_cast<size_t>(std::min(degree, K)));
    graph.sampleNeighbours(node, K, ids->data());
    return ids;
}

RowMatrix batchRandomFanout(const Vornet& graph, std::span<const NodeId> start_nodes, int64_t K) {
    return fillRows(static_cast<int64_t>(start_nodes.size()), K, [&](int64_t i, int64_t* row) {
        graph.sampleNeighbours(start_nodes[i], K, row);
    });
}

}  // namespace vornet
