// Opening a graph file: the magic, then header-only bounds checks so that a
// truncated or lying file is refused at open in constant time.
#include "graph/graph_file.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "base/legacy_messages.h"
#include "base/node_check.h"
#include "base/refuse.h"

namespace vornet {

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

    const GraphLayout at = graphLayout(h);
    const bool has_edges = h.num_edges > 0;
    if (!at.offsets.fitsIn(size))
        refuse("Graph file is truncated: the offsets array reaches past the end of the file");
    if (!at.neighbours.fitsIn(size))
        refuse("Graph file is truncated: the neighbour array reaches past the end of the file");
    // An array inside the header would read the header's own fields as data.
    if (at.offsets.start < kGraphHeaderSize ||
        (has_edges && at.neighbours.start < kGraphHeaderSize))
        refuse("Graph file header is corrupt: an array overlaps the 64-byte header");
    if (has_edges && at.neighbours.start < at.offsets.end() &&
        at.offsets.start < at.neighbours.end())
        refuse("Graph file header is corrupt: the neighbour array overlaps the offsets array");

    has_weights = at.has_weights;
    if (has_weights) {
        if (!at.weights_addressable || !at.weights.fitsIn(size))
            refuse("Graph file is truncated: the weight array reaches past the end of the file");
        weights = reinterpret_cast<const float*>(base + at.weights.start);
    }

    offsets = reinterpret_cast<const int64_t*>(base + at.offsets.start);
    neighbours = reinterpret_cast<const NodeId*>(base + at.neighbours.start);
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
