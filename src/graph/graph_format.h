// The graph file format (".vne"): a 64-byte header, the offsets array, the
// neighbour array and, when flags bit 0 is set, the weight array. Shared by the
// reader (GraphFile) and the writer (the CSV edge-list converter).
#pragma once

#include <cstdint>
#include <cstring>

namespace vornet {

using NodeId = int64_t;

inline constexpr char kGraphMagic[8] = {'v', 'o', 'r', 'n', 'e', 'd', 'g', 'e'};
inline constexpr uint64_t kGraphHeaderSize = 64;
inline constexpr uint64_t kGraphFlagWeights = 1;

struct GraphHeader {
    char magic[8];
    uint64_t offsets_bytes;     // (num_nodes + 1) * 8; written, not read
    uint64_t neighbours_bytes;  // num_edges * 8
    uint64_t offsets_start;     // 64
    uint64_t neighbours_start;  // align64(64 + offsets_bytes)
    int64_t num_nodes;
    int64_t num_edges;
    uint64_t flags;  // bit 0: the weight array is present
};
static_assert(sizeof(GraphHeader) == kGraphHeaderSize);

inline constexpr uint64_t align64(uint64_t x) { return (x + 63) & ~uint64_t{63}; }

// Where the weight array starts, from the header fields the reader trusts.
inline constexpr uint64_t weightsStart(uint64_t neighbours_start, uint64_t neighbours_bytes) {
    return align64(neighbours_start + neighbours_bytes);
}

}  // namespace vornet
