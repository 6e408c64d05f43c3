// Opening a graph file: the magic, then header-only bounds checks so that a
// truncated or lying file is refused at open in constant time.
#include "graph/graph_file.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "graph/node_check.h"
#include "io/legacy_messages.h"

namespace vornet {

namespace {

[[noreturn]] void refuse(const char* why) { throw std::runtime_error(why); }

// True when `count` elements of `width` bytes starting at `start` fit in `size`,
// computed without overflow.
bool fits(uint64_t start, uint64_t count, uint64_t width, uint64_t size) {
    return start <= size && count <= (size - start) / width;
}

}  // namespace

GraphFile::GraphFile(const std::string& path) : mapping(std::make_unique<MappedFile>(path)) {
    const uint64_t size = static_cast<uint64_t>(mapping->size());
    const unsigned char* base = mapping->data();

    if (size < sizeof(kGraphMagic) || std::memcmp(base, kGraphMagic, sizeof(kGraphMagic)) != 0)
        refuse(legacy::kGraphMagicMismatch);
    if (size < kGraphHeaderSize) refuse("Graph file is truncated: shorter than its 64-byte header");

    GraphHeader h;
    std::memcpy(&h, base, sizeof h);
    if (h.num_nodes < 0 || h.num_edges < 0)
        refuse("Graph file header is corrupt: negative num_nodes or num_edges");

    const uint64_t n = static_cast<uint64_t>(h.num_nodes);
    const uint64_t e = static_cast<uint64_t>(h.num_edges);
    const uint64_t offsets_at = h.offsets_start & ~uint64_t{7};
    const uint64_t neighbours_at = h.neighbours_start & ~uint64_t{7};

    if (!fits(offsets_at, n + 1, 8, size))
        refuse("Graph file is truncated: the offsets array reaches past the end of the file");
    if (!fits(neighbours_at, e, 8, size))
        refuse("Graph file is truncated: the neighbour array reaches past the end of the file");
    // An array inside the header would read the header's own fields as data.
    if (offsets_at < kGraphHeaderSize || (e > 0 && neighbours_at < kGraphHeaderSize))
        refuse("Graph file header is corrupt: an array overlaps the 64-byte header");
    const uint64_t offsets_end = offsets_at + (n + 1) * 8;
    const uint64_t neighbours_end = neighbours_at + e * 8;
    if (e > 0 && neighbours_at < offsets_end && offsets_at < neighbours_end)
        refuse("Graph file header is corrupt: the neighbour array overlaps the offsets array");

    has_weights = (h.flags & kGraphFlagWeights) != 0;
    if (has_weights) {
        if (h.neighbours_bytes > UINT64_MAX - 63 ||
            h.neighbours_start > UINT64_MAX - 63 - h.neighbours_bytes)
            refuse("Graph file is truncated: the weight array reaches past the end of the file");
        const uint64_t weights_at = weightsStart(h.neighbours_start, h.neighbours_bytes);
        if (!fits(weights_at, e, 4, size))
            refuse("Graph file is truncated: the weight array reaches past the end of the file");
        weights = reinterpret_cast<const float*>(base + weights_at);
    }

    offsets = reinterpret_cast<const int64_t*>(base + offsets_at);
    neighbours = reinterpret_cast<const NodeId*>(base + neighbours_at);
    num_nodes = h.num_nodes;
    num_edges = h.num_edges;
}

std::span<const float> GraphFile::getWeights(NodeId node) const {
    checkNode(node, num_nodes);
    if (!has_weights) throw std::runtime_error("Graph does not have weights");
    const Range r = range(node);
    return {weights + r.begin, static_cast<size_t>(r.end - r.begin)};
}

void GraphFile::throwCorruptOffsets(NodeId node) {
    throw std::runtime_error("Graph file is corrupt: the offsets of node " + std::to_string(node) +
                             " decrease or reach beyond num_edges");
}

}  // namespace vornet
