#include "features/row_gather.h"

#include <omp.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "graph/node_check.h"

namespace vornet {

namespace {

// Below this many bytes a parallel region costs more than the copy.
constexpr uint64_t kParallelBytes = uint64_t{1} << 16;

}  // namespace

uint64_t gatheredBytes(const FeatureStore& store, uint64_t num_rows) {
    uint64_t bytes = 0;
    if (!featureMatrixBytes(num_rows, store.header.feature_dim, elementSize(store.header.dtype),
                            bytes) ||
        bytes > static_cast<uint64_t>(PTRDIFF_MAX))
        throw std::length_error("vector too long");
    return bytes;
}

void gatherRows(const FeatureStore& store, std::span<const NodeId> nodes, unsigned char* out) {
    const uint64_t s = elementSize(store.header.dtype);
    if (s == 0) throw std::runtime_error("Unsupported data type");
    for (const NodeId node : nodes) checkNode(node, store.num_nodes);
    const uint64_t row_bytes = store.header.feature_dim * s;
    if (row_bytes == 0) return;  // nothing to copy, and `out` may be null
    const int64_t n = static_cast<int64_t>(nodes.size());
    const bool parallel = row_bytes * static_cast<uint64_t>(n) >= kParallelBytes;
#pragma omp parallel for schedule(static) if (parallel)
    for (int64_t i = 0; i < n; ++i)
        std::memcpy(out + static_cast<uint64_t>(i) * row_bytes,
                    store.data + static_cast<uint64_t>(nodes[i]) * row_bytes, row_bytes);
}

}  // namespace vornet
