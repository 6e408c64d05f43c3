#include "convert/array_graph_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "convert/graph_writer.h"
#include "convert/node_labels.h"
#include "convert/relabel_policy.h"
#include "io/output_file.h"

namespace vornet {

namespace {

// Whether every edge is given in both directions (as a multiset, self-loops
// counting as their own reverse): a commutative sum of a strong hash of each
// ordered pair equals that of the reversed pairs, with a false match of
// chance 2^-64, in one pass and no memory.
bool holdsBothDirections(const EdgeArrays& edges) {
    auto mix = [](uint64_t a, uint64_t b) {
        uint64_t h = a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull);
        h ^= h >> 32;
        h *= 0xD6E8FEB86659FD93ull;
        h ^= h >> 32;
        h *= 0xD6E8FEB86659FD93ull;
        return h ^ (h >> 32);
    };
    uint64_t forward = 0, backward = 0;
    bool loops_only = true;
    for (size_t i = 0; i < edges.source.size(); ++i) {
        const auto s = static_cast<uint64_t>(edges.source[i]);
        const auto t = static_cast<uint64_t>(edges.target[i]);
        forward += mix(s, t);
        backward += mix(t, s);
        loops_only &= s == t;
    }
    return !loops_only && forward == backward;
}

// An id as the key of NodeLabels: its eight bytes.
std::string_view keyOf(const int64_t& id) {
    return std::string_view(reinterpret_cast<const char*>(&id), sizeof id);
}

int64_t idOf(std::string_view key) {
    int64_t id;
    std::memcpy(&id, key.data(), sizeof id);
    return id;
}

// Degrees with the ids used as node numbers, or an empty vector when
// Relabel::Auto finds them negative or sparse.
std::vector<uint64_t> integerDegrees(const EdgeArrays& edges, bool directed, Relabel relabel) {
    const size_t n = edges.source.size();
    int64_t smallest = 0, largest = 0;
    for (size_t i = 0; i < n; ++i) {
        smallest = std::min({smallest, edges.source[i], edges.target[i]});
        largest = std::max({largest, edges.source[i], edges.target[i]});
    }
    if (smallest < 0) {
        if (relabel == Relabel::Auto) return {};
        throw std::invalid_argument("Node ids must not be negative unless relabelled: " +
                                    std::to_string(smallest));
    }
    const uint64_t num_nodes = static_cast<uint64_t>(largest) + 1;
    if (relabel == Relabel::Auto && runsAhead(static_cast<uint64_t>(largest), n)) return {};
    // Kept ids beyond twice the endpoints name nodes no edge can reach, and
    // their counters may not fit: say so rather than run out of memory.
    if (relabel == Relabel::Never && runsAhead(static_cast<uint64_t>(largest), n))
        throw std::invalid_argument(
            "The ids are too sparse to keep as node numbers: the largest is " +
            std::to_string(largest) + " among " + std::to_string(n) +
            " edges; relabel them (relabel=None or True)");
    if (num_nodes >= kMaxNodeId) throwIdTooLargeToKeep(static_cast<uint64_t>(largest));
    std::vector<uint64_t> degrees(num_nodes, 0);
    std::vector<bool> seen(directed && relabel == Relabel::Auto ? num_nodes : 0);
    for (size_t i = 0; i < n; ++i) {
        ++degrees[edges.source[i]];
        if (!directed) ++degrees[edges.target[i]];
        if (!seen.empty()) seen[edges.source[i]] = seen[edges.target[i]] = true;
    }
    if (relabel == Relabel::Auto) {
        uint64_t distinct = 0;
        for (uint64_t v = 0; v < num_nodes; ++v) distinct += directed ? seen[v] : degrees[v] > 0;
        if (sparseIds(num_nodes, distinct)) return {};
    }
    return degrees;
}

// The ids file's lines: node v's original id on line v.
std::string idsText(const NodeLabels& labels) {
    std::string text;
    char number[24];
    for (uint64_t v = 0; v < labels.size(); ++v) {
        const auto r = std::to_chars(number, number + sizeof number, idOf(labels.label(v)));
        text.append(number, r.ptr).push_back('\n');
    }
    return text;
}

}  // namespace

EdgeListSummary writeGraphFromArrays(const EdgeArrays& edges, const std::string& out_path,
                                     bool directed, Relabel relabel, bool in_edges) {
    if (in_edges && !directed) throw std::invalid_argument(kInEdgesNeedDirected);
    const size_t n = edges.source.size();
    if (edges.target.size() != n)
        throw std::invalid_argument("source and target differ in length: " + std::to_string(n) +
                                    " and " + std::to_string(edges.target.size()));
    if (n == 0) throw std::invalid_argument("No edge to write: the arrays are empty");
    // Bad weights are refused here, where the edge-list converters store them
    // as 1 and count them: an edge list is read as found and reported line by
    // line, but an array is the caller's own data, with no summary to report
    // to, and the index of the first bad weight is all the caller needs.
    if (edges.weights != nullptr)
        for (size_t i = 0; i < n; ++i)
            if (!std::isfinite(edges.weights[i]) || edges.weights[i] < 0.0f)
                throw std::invalid_argument(
                    "weights[" + std::to_string(i) +
                    "] is negative or not finite: " + std::to_string(edges.weights[i]));

    // Locked before the arrays are read, as the converters do.
    OutputFile file(out_path);
    EdgeListSummary summary;
    summary.edge_lines = n;
    summary.both_directions = !directed && holdsBothDirections(edges);
    summary.weighted = edges.weights != nullptr;
    // The edges as stored: target -> source for in-edges.
    EdgeArrays stored = edges;
    if (in_edges) std::swap(stored.source, stored.target);
    std::vector<uint64_t> degrees;
    if (relabel != Relabel::Always) degrees = integerDegrees(stored, directed, relabel);
    summary.relabelled = degrees.empty();

    // Node numbers in first appearance, source before target on each edge;
    // looked up again when placing, so memory stays a few words per node.
    NodeLabels labels;
    if (summary.relabelled) {
        for (size_t i = 0; i < n; ++i) {
            // Numbered in the order given, whichever way they are stored.
            uint64_t u = labels.intern(keyOf(edges.source[i]));
            uint64_t v = labels.intern(keyOf(edges.target[i]));
            if (in_edges) std::swap(u, v);
            if (degrees.size() < labels.size()) degrees.resize(labels.size(), 0);
            ++degrees[u];
            if (!directed) ++degrees[v];
        }
    }
    auto node = [&](const int64_t& id) {
        uint64_t v = static_cast<uint64_t>(id);
        if (summary.relabelled) labels.find(keyOf(id), v);
        return v;
    };
    summary.num_nodes = degrees.size();

    const GraphFilePlan plan(summary.num_nodes, directed ? n : 2 * uint64_t{n}, summary.weighted);
    GraphWriter graph(file, plan, std::move(degrees));
    for (size_t i = 0; i < n; ++i) {
        const uint64_t u = node(stored.source[i]);
        const uint64_t v = node(stored.target[i]);
        const float w = edges.weights != nullptr ? edges.weights[i] : 0.0f;
        graph.place(u, v, w);
        if (!directed) graph.place(v, u, w);
    }
    if (summary.relabelled) {
        const std::string text = idsText(labels);
        graph.commitWithIds(text.size(),
                            [&](char* p) { std::memcpy(p, text.data(), text.size()); });
    } else {
        graph.commit();
    }
    return summary;
}

}  // namespace vornet
