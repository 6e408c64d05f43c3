#include "graph/batch_degrees.h"

namespace vornet {

void getDegrees(const Vornet& graph, std::span<const NodeId> nodes, int64_t* out) {
    for (const NodeId node : nodes) checkNode(node, graph.file.num_nodes);
    const GraphFile& g = graph.file;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const GraphFile::Range r = g.range(nodes[i]);
        out[i] = r.end - r.begin;
    }
}

}  // namespace vornet
