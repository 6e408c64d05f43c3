// Reservoir samples (reservoir_row.h) straight from the mapped neighbour array
// into the caller's row, without allocation per node.
// The batch reads its rows' offsets and lists ahead of use, so that the misses
// of many rows overlap instead of following one another.
#include "sampling/fanout.h"

#include <algorithm>
#include <stdexcept>

#include "sampling/reservoir_row.h"
#include "sampling/thread_random.h"

namespace vornet {

namespace {

// Writes min(degree, K) cells and answers how many.
int64_t sampleInto(const GraphFile& g, NodeId node, int64_t K, int64_t* out, ThreadRandom& random) {
    if (K <= 0) return 0;
    checkNode(node, g.num_nodes);
    const GraphFile::Range r = g.range(node);
    return sampleRow(g.neighbours + r.begin, r.end - r.begin, K, out, random);
}

// How many rows ahead the batch asks for a row's offsets; its list is asked
// for half as far ahead, once the offsets are there.
constexpr int64_t kOffsetsAhead = 32;
constexpr int64_t kListAhead = 16;

// The lines of the node's list that the sample reads first. Nothing is
// checked here beyond what keeps the addresses inside the mapping: the row's
// own turn raises any error.
void prefetchList(const GraphFile& g, NodeId node, int64_t K) {
    if (static_cast<uint64_t>(node) >= static_cast<uint64_t>(g.num_nodes)) return;
    const int64_t b = g.offsets[node];
    const int64_t e = g.offsets[node + 1];
    if (!g.isRun(b, e)) return;
    const int64_t n = std::min(e - b, K);
    for (int64_t c = 0; c < n; c += 8) __builtin_prefetch(g.neighbours + b + c);
    if (n > 0) __builtin_prefetch(g.neighbours + b + n - 1);
}

}  // namespace

void Vornet::sampleNeighbours(NodeId node, int64_t K, int64_t* out) const {
    if (K <= 0) return;
    sampleInto(file, node, K, out, threadRandom());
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
    const GraphFile& g = graph.file;
    return fillRowBlocks(
        static_cast<int64_t>(start_nodes.size()), K,
        [&](int64_t first, int64_t last, int64_t* cells, FirstFailure& failure) {
            ThreadRandom& random = threadRandom();
            const auto node = [&](int64_t row) { return start_nodes[row]; };
            for (int64_t row = first; row < std::min(first + kOffsetsAhead, last); ++row)
                g.prefetchOffsets(node(row));
            for (int64_t row = first; row < std::min(first + kListAhead, last); ++row)
                prefetchList(g, node(row), K);
            // Rows in order: the first failure is the block's lowest failing row.
            for (int64_t row = first; row < last; ++row) {
                if (row + kOffsetsAhead < last) g.prefetchOffsets(node(row + kOffsetsAhead));
                if (row + kListAhead < last) prefetchList(g, node(row + kListAhead), K);
                try {
                    int64_t* const out = cells + row * K;
                    // The buffer is not zero-filled: pad the row here.
                    std::fill(out + sampleInto(g, node(row), K, out, random), out + K, 0);
                } catch (...) {
                    failure.keep(row, std::current_exception());
                    return;
                }
            }
        });
}

}  // namespace vornet
