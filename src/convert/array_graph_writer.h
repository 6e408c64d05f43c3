// writeGraphFromArrays: a graph file from edges already in memory (NumPy
// arrays, a SciPy matrix's coordinates, a PyTorch edge_index), without a text
// file in between. The file is the one the edge-list converters write for the
// same edges in the same order, and relabelling follows the same rules, with
// the original ids written beside the graph.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "convert/edge_list_file_converter.h"

namespace vornet {

struct EdgeArrays {
    std::span<const int64_t> source;
    std::span<const int64_t> target;
    const float* weights = nullptr;  // one per edge, or nullptr for an unweighted graph
};

// Writes the graph of `edges` to `out_path` (and, when relabelled, the original
// ids to the ids file beside it, as convertEdgeList does; otherwise a file left
// there is removed).
// Relabel::Auto relabels when an id is negative or the ids are sparse. Throws
// std::invalid_argument when there is no edge, the arrays differ in length, a
// weight is negative or not finite, or, with Relabel::Never, an id is negative
// or the ids are too sparse to count; summary.both_directions tells that an
// undirected graph was given every edge in both directions (stored twice);
// the OutputFile errors; std::length_error and std::bad_alloc as the converters.
// in_edges (directed only, else std::invalid_argument): each edge is stored
// target -> source, as EdgeListOptions::in_edges; nodes are numbered alike.
EdgeListSummary writeGraphFromArrays(const EdgeArrays& edges, const std::string& out_path,
                                     bool directed, Relabel relabel, bool in_edges = false);

}  // namespace vornet
