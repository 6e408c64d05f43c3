// The graph file format (".vne"): a 64-byte header, the offsets array, the
// neighbour array and, when flags bit 0 is set, the weight array. Shared by the
// reader (GraphFile) and the writer (the CSV edge-list converter).
#pragma once

#include <cstdint>
#include <cstring>

#include "base/checked_arithmetic.h"
#include "base/node_check.h"  // NodeId

namespace vornet {

inline constexpr char kGraphMagic[8] = {'v', 'o', 'r', 'n', 'e', 'd', 'g', 'e'};
inline constexpr uint64_t kGraphHeaderSize = 64;
inline constexpr uint64_t kGraphFlagWeights = 1;

struct GraphHeader {
    char magic[8];
    uint64_t offsets_bytes;     // (num_nodes + 1) * 8; written, not read
    uint64_t neighbours_bytes;  // num_edges * 8
    uint64_t offsets_start;     // 64
    uint64_t neighbours_start;  // 64 + offsets_bytes, rounded up to a multiple of 64
    int64_t num_nodes;
    int64_t num_edges;
    uint64_t flags;  // bit 0: the weight array is present
};
static_assert(sizeof(GraphHeader) == kGraphHeaderSize);

// One array of a graph file: `count` elements of `width` bytes from byte `start`.
struct ArrayExtent {
    uint64_t start = 0;
    uint64_t count = 0;
    uint64_t width = 0;

    // True when the array lies within the first `size` bytes of the file.
    bool fitsIn(uint64_t size) const { return fitsWithin(start, count, width, size); }
    // Valid once the array is known to fit in the file.
    uint64_t end() const { return start + count * width; }
};

// Where the arrays of a graph file lie, as its header says: the offsets and the
// neighbour array at their start fields rounded down to 8 bytes; the weight
// array, present when flags bit 0 is set, on the first 64-byte boundary at or
// after neighbours_start + neighbours_bytes.
struct GraphLayout {
    ArrayExtent offsets;     // num_nodes + 1 entries
    ArrayExtent neighbours;  // num_edges ids
    ArrayExtent weights;     // num_edges weights, or nothing without the flag
    bool has_weights = false;
    bool weights_addressable = true;  // false when that boundary is past 2^64 - 1
};

// Returns the layout a header describes; num_nodes and num_edges must not be
// negative. The reader checks this layout against the file; the writer makes
// its header with planGraphFile, so that both read the same arithmetic.
inline GraphLayout graphLayout(const GraphHeader& h) {
    GraphLayout at;
    const uint64_t num_edges = static_cast<uint64_t>(h.num_edges);
    at.offsets = {h.offsets_start & ~uint64_t{7}, static_cast<uint64_t>(h.num_nodes) + 1,
                  sizeof(int64_t)};
    at.neighbours = {h.neighbours_start & ~uint64_t{7}, num_edges, sizeof(NodeId)};
    at.has_weights = (h.flags & kGraphFlagWeights) != 0;
    if (at.has_weights) {
        uint64_t neighbours_end = 0;
        at.weights = {0, num_edges, sizeof(float)};
        at.weights_addressable =
            checkedAdd(h.neighbours_start, h.neighbours_bytes, neighbours_end) &&
            checkedAlign64(neighbours_end, at.weights.start);
    }
    return at;
}

// Fills the header of a new graph file with these counts, the offsets right
// after the header and the neighbour array on the next 64-byte boundary, and
// sets `file_size` to the end of its last array. Returns false when a size
// would not fit in 64 bits.
[[nodiscard]] inline bool planGraphFile(uint64_t num_nodes, uint64_t num_edges, bool weighted,
                                        GraphHeader& header, uint64_t& file_size) {
    uint64_t num_offsets = 0;
    uint64_t offsets_bytes = 0;
    uint64_t neighbours_bytes = 0;
    uint64_t offsets_end = 0;
    uint64_t neighbours_start = 0;
    if (!checkedAdd<uint64_t>(num_nodes, 1, num_offsets) ||
        !checkedMul<uint64_t>(num_offsets, sizeof(int64_t), offsets_bytes) ||
        !checkedMul<uint64_t>(num_edges, sizeof(NodeId), neighbours_bytes) ||
        !checkedAdd(kGraphHeaderSize, offsets_bytes, offsets_end) ||
        !checkedAlign64(offsets_end, neighbours_start))
        return false;
    header = GraphHeader{};
    std::memcpy(header.magic, kGraphMagic, sizeof kGraphMagic);
    header.offsets_bytes = offsets_bytes;
    header.neighbours_bytes = neighbours_bytes;
    header.offsets_start = kGraphHeaderSize;
    header.neighbours_start = neighbours_start;
    header.num_nodes = static_cast<int64_t>(num_nodes);
    header.num_edges = static_cast<int64_t>(num_edges);
    header.flags = weighted ? kGraphFlagWeights : 0;

    const GraphLayout at = graphLayout(header);
    if (!at.weights_addressable) return false;
    const ArrayExtent& last = weighted ? at.weights : at.neighbours;
    uint64_t last_bytes = 0;
    return checkedMul(last.count, last.width, last_bytes) &&
           checkedAdd(last.start, last_bytes, file_size);
}

}  // namespace vornet
