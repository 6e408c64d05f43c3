// convertEdgeList: edge lists as users have them, into a graph file. It reads
// what the CSV converter reads and more: comma, tab or space separators,
// comment and blank lines, a header line or none, and ids of any text. Integer
// ids that are dense enough are kept; other ids are relabelled 0 .. N-1 in order
// of first appearance, and the original ids are written beside the graph, one
// per line, line i holding the id of node i. Like the CSV converter it reads
// the input twice and keeps memory to a few words per node (plus the id texts
// when relabelling), whatever the number of edges.
#pragma once

#include <cstdint>
#include <string>

#include "convert/console.h"
#include "convert/node_ids_file.h"

namespace vornet {

enum class Relabel { Auto, Always, Never };

inline constexpr const char* kInEdgesNeedDirected =
    "in_edges=True (--in-edges) stores the in-neighbours of a directed graph: pass "
    "directed=True (--directed) too; an undirected graph lists every neighbour both ways";

struct EdgeListOptions {
    bool directed = false;
    // Directed only: store each line as target -> source, so that each node
    // lists its in-neighbours (the transposed graph).
    bool in_edges = false;
    char separator = 0;  // 0: detected from the first data line; ' ' for runs of white space
    int header = -1;     // -1: detected; 0: none; 1: the first data line is a header
    Relabel relabel = Relabel::Auto;
    // Refuse lines without an edge, bad weights and a separator or header
    // that had to be guessed, instead of counting or reporting them.
    bool strict = false;
    bool quiet = false;  // no progress and no summary
};

// What a conversion found and decided.
struct EdgeListSummary {
    char separator = 0;              // ' ' for runs of white space
    bool separator_guessed = false;  // no separator split the first lines alike
    std::string header;              // the line skipped as a header, or empty
    std::string header_doubt;        // why the first line might have been a header
    uint64_t num_nodes = 0;
    uint64_t edge_lines = 0;
    uint64_t skipped_lines = 0;  // lines that held no edge
    uint64_t bad_weights = 0;    // weights missing, unreadable, negative or not finite
    bool weighted = false;
    bool relabelled = false;
    bool one_based = false;        // ids kept, and id 0 on no line
    bool both_directions = false;  // arrays: undirected, yet each edge given both ways
};

// Converts the edge list at `path` into a graph file at `out_path`; when the ids
// are relabelled, their original texts go to the ids file beside the graph
// (idsPathFor of the resolved target, stamped with the graph's fingerprint),
// otherwise a file left there by an earlier conversion is removed. Throws
// std::invalid_argument when `out_path` is the input file. A bad weight is stored
// as 1. Throws std::invalid_argument for an input that yields no edge (naming
// the first line that held none), for integer ids kept (Relabel::Never) that
// are too sparse to count, and, when `strict`, for a guessed separator or
// header and for the first line without an edge or with a bad weight;
// std::runtime_error ("Could not open edge list", the OutputFile errors,
// kEdgesChanged); std::length_error when integer ids that are kept reach
// 2^61 - 1; std::bad_alloc. The summary says what was decided.
EdgeListSummary convertEdgeList(const std::string& path, const std::string& out_path,
                                const EdgeListOptions& options,
                                const MessageSink& sink = writeToStdout);

}  // namespace vornet
