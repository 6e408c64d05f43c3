#include "convert/graph_writer.h"

#include <bit>
#include <cstring>
#include <stdexcept>

namespace vornet {

static_assert(std::endian::native == std::endian::little,
              "graph files are little-endian and written through memory");

namespace {

uint64_t checkedAdd(uint64_t a, uint64_t b) {
    uint64_t sum;
    if (__builtin_add_overflow(a, b, &sum)) throw std::length_error("vector too long");
    return sum;
}

uint64_t checkedMul(uint64_t a, uint64_t b) {
    uint64_t product;
    if (__builtin_mul_overflow(a, b, &product)) throw std::length_error("vector too long");
    return product;
}

}  // namespace

GraphLayout::GraphLayout(uint64_t nodes, uint64_t edges, bool has_weights)
    : num_nodes(nodes), num_edges(edges), weighted(has_weights) {
    const uint64_t offsets_bytes = checkedMul(checkedAdd(num_nodes, 1), 8);
    neighbours_start = align64(checkedAdd(kGraphHeaderSize, offsets_bytes));
    const uint64_t neighbours_end = checkedAdd(neighbours_start, checkedMul(num_edges, 8));
    weights_start = align64(neighbours_end);
    file_size = weighted ? checkedAdd(weights_start, checkedMul(num_edges, 4)) : neighbours_end;
    if (file_size > static_cast<uint64_t>(INT64_MAX)) throw std::length_error("vector too long");
}

GraphWriter::GraphWriter(const std::string& out_path, const GraphLayout& layout,
                         std::vector<uint64_t> degrees)
    : layout_(layout),
      file_(out_path, static_cast<int64_t>(layout.file_size)),
      cursors_(std::move(degrees)) {
    unsigned char* base = file_.data();
    GraphHeader header{};
    std::memcpy(header.magic, kGraphMagic, sizeof kGraphMagic);
    header.offsets_bytes = (layout.num_nodes + 1) * 8;
    header.neighbours_bytes = layout.num_edges * 8;
    header.offsets_start = kGraphHeaderSize;
    header.neighbours_start = layout.neighbours_start;
    header.num_nodes = static_cast<int64_t>(layout.num_nodes);
    header.num_edges = static_cast<int64_t>(layout.num_edges);
    header.flags = layout.weighted ? kGraphFlagWeights : 0;
    std::memcpy(base, &header, sizeof header);

    // The offsets, and the degrees turned into write cursors in place.
    int64_t* offsets = reinterpret_cast<int64_t*>(base + kGraphHeaderSize);
    uint64_t sum = 0;
    offsets[0] = 0;
    for (uint64_t v = 0; v < layout.num_nodes; ++v) {
        const uint64_t degree = cursors_[v];
        cursors_[v] = sum;
        sum += degree;
        offsets[v + 1] = static_cast<int64_t>(sum);
    }
    if (sum != layout.num_edges) overfull();
    offsets_ = offsets;
    neighbours_ = reinterpret_cast<NodeId*>(base + layout.neighbours_start);
    weights_ = layout.weighted ? reinterpret_cast<float*>(base + layout.weights_start) : nullptr;
}

void GraphWriter::overfull() const { throw std::runtime_error(kEdgesChanged); }

void GraphWriter::commit() {
    for (uint64_t v = 0; v < layout_.num_nodes; ++v)
        if (cursors_[v] != static_cast<uint64_t>(offsets_[v + 1])) overfull();
    file_.close();
}

}  // namespace vornet
