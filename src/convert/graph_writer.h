// GraphWriter: the output half of an edge-list conversion. Given every node's
// degree it sizes the graph file, creates it through OutputFile, writes the
// header and the offsets, and then takes the edges one by one, each straight to
// its final place through one write cursor per node, so that a node's run keeps
// its neighbours in the order they were placed. Used by the general edge-list
// converter and by the writer of graphs from arrays.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "graph/graph_format.h"
#include "io/output_file.h"

namespace vornet {

// A graph file to be written: its header and where its arrays go, from the
// format's own layout. Throws std::length_error ("vector too long") when the
// sizes overflow 64 bits.
struct GraphFilePlan {
    GraphFilePlan(uint64_t num_nodes, uint64_t num_edges, bool weighted);

    uint64_t num_nodes;
    uint64_t num_edges;
    GraphHeader header;
    GraphLayout at;
    uint64_t file_size = 0;
};

// Thrown when the edges placed do not match the degrees: an input file that
// changed between the two passes.
inline constexpr const char* kEdgesChanged =
    "The edge list changed while it was being converted; no graph file was written";

class GraphWriter {
public:
    // Takes `degrees` (one entry per node) over as its write cursors and creates
    // the file; the OutputFile errors propagate.
    GraphWriter(const std::string& out_path, const GraphFilePlan& plan,
                std::vector<uint64_t> degrees);

    // Puts `neighbour` (and `weight`, when weighted) next in v's run. Throws
    // std::runtime_error(kEdgesChanged) when v's run is already full: the
    // edges differ from the degrees the writer was given.
    void place(uint64_t v, uint64_t neighbour, float weight) {
        const uint64_t p = cursors_[v];
        if (p == static_cast<uint64_t>(offsets_[v + 1])) overfull();
        neighbours_[p] = static_cast<NodeId>(neighbour);
        if (weights_ != nullptr) weights_[p] = weight;
        cursors_[v] = p + 1;
    }

    // Checks that every run is full and gives the file its name (kEdgesChanged,
    // or the OutputFile error of a failed rename).
    void commit();

private:
    [[noreturn]] void overfull() const;

    GraphFilePlan plan_;
    OutputFile file_;
    std::vector<uint64_t> cursors_;
    const int64_t* offsets_;
    NodeId* neighbours_;
    float* weights_;
};

}  // namespace vornet
