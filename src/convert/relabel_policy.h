// When integer ids are kept as node numbers and when they are relabelled: one
// policy for edge lists (convertEdgeList) and edges in memory
// (writeGraphFromArrays), so that both give the same file for the same edges.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vornet {

// No array of 64-bit counters can have 2^61 - 1 entries or more.
inline constexpr uint64_t kMaxNodeId = (uint64_t{1} << 61) - 1;

// Throws std::length_error: integer id `id`, kept as a node number, would need
// more counters than kMaxNodeId.
[[noreturn]] inline void throwIdTooLargeToKeep(uint64_t id) {
    throw std::length_error("Node id " + std::to_string(id) +
                            " is too large to keep as a node number: relabel the ids");
}
// Integer ids are kept while at most about half of 0 .. largest are unused,
// with this much slack for small graphs.
inline constexpr uint64_t kSparseSlack = 64;
// While counting, ids may run this far ahead of what the edges so far can
// hold before they are taken as sparse without counting further: it bounds
// the counters of a few huge ids without relabelling a dense graph whose
// largest id comes early.
inline constexpr uint64_t kAheadSlack = uint64_t{1} << 20;

// Whether `num_nodes` node numbers (0 .. largest) for `distinct` ids that
// occur leave too many unused: relabel.
inline bool sparseIds(uint64_t num_nodes, uint64_t distinct) {
    return num_nodes > 2 * distinct + kSparseSlack;
}

// Whether `largest` runs so far ahead of `edges` edges that the ids are sparse
// whatever the rest holds (each edge names at most two new ids).
inline bool runsAhead(uint64_t largest, uint64_t edges) {
    return largest >= 4 * edges + kAheadSlack;
}

}  // namespace vornet
