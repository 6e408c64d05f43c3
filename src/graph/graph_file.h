// GraphFile: a mapped graph file with views of its three arrays. Opening reads
// only the header, so it costs the same for any size of graph.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/prefetch.h"
#include "graph/graph_format.h"
#include "io/mapped_file.h"

namespace vornet {

class GraphFile {
public:
    // Maps the file, checks the magic and that every array the header names lies
    // inside the file; throws std::runtime_error otherwise.
    explicit GraphFile(const std::string& path);

    std::unique_ptr<MappedFile> mapping;
    const int64_t* offsets = nullptr;    // num_nodes + 1 entries
    const NodeId* neighbours = nullptr;  // num_edges entries
    const float* weights = nullptr;      // num_edges entries, or null
    int64_t num_nodes = 0;
    int64_t num_edges = 0;
    bool has_weights = false;

    // The node's run of the neighbour array as [begin, end). The node must be in
    // 0 .. num_nodes - 1. A corrupt offsets pair (decreasing, negative or beyond
    // num_edges) throws instead of letting anyone read outside the mapping.
    struct Range {
        int64_t begin;
        int64_t end;
    };
    Range range(NodeId node) const {
        const int64_t b = offsets[node];
        const int64_t e = offsets[node + 1];
        if (!isRun(b, e)) [[unlikely]]
            throwCorruptOffsets(node);
        return {b, e};
    }

    // Whether the weighted walk stays at the run [r.begin, r.end): it has no
    // entry, or every weight is 0 and a weight-0 edge is never taken.
    bool isDeadEnd(Range r) const {
        if (r.end == r.begin) return true;
        if (!has_weights) return false;
        for (int64_t i = r.begin; i < r.end; ++i)
            if (weights[i] != 0.0f) return false;
        return true;
    }

    // Whether an offsets pair names a run inside the neighbour array; for hot
    // loops that read the pair themselves and only call range() to raise.
    bool isRun(int64_t begin, int64_t end) const {
        return begin >= 0 && begin <= end && end <= num_edges;
    }

    // Asks for the node's offsets pair ahead of use; ids outside the graph are
    // passed over, so any id may be given.
    void prefetchOffsets(NodeId node) const {
        if (static_cast<uint64_t>(node) < static_cast<uint64_t>(num_nodes)) {
            prefetchLine(offsets + node);
            prefetchLine(offsets + node + 1);  // the pair may straddle two lines
        }
    }

    // Throws "NodeId is greater than number of nodes." for node >= num_nodes, or
    // "Graph does not have weights".
    std::span<const float> getWeights(NodeId node) const;

private:
    [[noreturn]] static void throwCorruptOffsets(NodeId node);
};

}  // namespace vornet
