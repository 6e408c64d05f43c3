#include "graph/batch_lookups.h"

#include "base/interrupt.h"

namespace vornet {

namespace {

// Nodes between two questions whether to stop (Ctrl-C): a few milliseconds
// of cache misses at most.
constexpr size_t kNodesPerInterruptCheck = (size_t{1} << 16) - 1;

}  // namespace

void getDegrees(const Vornet& graph, std::span<const NodeId> nodes, int64_t* out) {
    for (size_t i = 0; i < nodes.size(); ++i) {
        if ((i & kNodesPerInterruptCheck) == kNodesPerInterruptCheck) throwIfInterrupted();
        checkNode(nodes[i], graph.file.num_nodes);
    }
    const GraphFile& g = graph.file;
    for (size_t i = 0; i < nodes.size(); ++i) {
        if ((i & kNodesPerInterruptCheck) == kNodesPerInterruptCheck) throwIfInterrupted();
        const GraphFile::Range r = g.range(nodes[i]);
        out[i] = r.end - r.begin;
    }
}

void walkLengths(const Vornet& graph, const NodeId* cells, int64_t rows, int64_t width,
                 int64_t* out) {
    const GraphFile& g = graph.file;
    for (int64_t r = 0; r < rows; ++r) {
        const NodeId* const row = cells + r * width;
        int64_t length = width;
        if (width > 1 && row[width - 1] == row[width - 2]) {
            const NodeId last = row[width - 1];
            if (last < 0) throwBadNode(last);
            int64_t first = width - 2;
            while (first > 0 && row[first - 1] == last) --first;
            const bool dead_end = last >= g.num_nodes || g.isDeadEnd(g.range(last));
            if (dead_end) length = first + 1;
        }
        out[r] = length;
    }
}

}  // namespace vornet
