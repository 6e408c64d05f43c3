#include "features/row_gather.h"

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "base/interrupt.h"
#include "base/node_check.h"

namespace vornet {

namespace {

// Below this many bytes a parallel region costs more than the copy.
constexpr uint64_t kParallelBytes = uint64_t{1} << 16;
// Bytes copied between two questions whether to stop (Ctrl-C): tens of
// milliseconds when the rows are page faults, far more copying than a
// parallel region costs to start.
constexpr uint64_t kChunkBytes = uint64_t{1} << 25;
constexpr size_t kNodesPerInterruptCheck = (size_t{1} << 16) - 1;

}  // namespace

uint64_t gatheredBytes(const FeatureStore& store, uint64_t num_rows) {
    uint64_t bytes = 0;
    if (!featureMatrixBytes(num_rows, store.header.feature_dim, elementSize(store.header.dtype),
                            bytes) ||
        bytes > static_cast<uint64_t>(PTRDIFF_MAX))
        throw std::length_error(
            "The rows asked for are too large for one array: " + std::to_string(num_rows) +
            " rows of " + std::to_string(store.header.feature_dim) + " values");
    return bytes;
}

void checkStoreCoversGraph(const FeatureStore& store, int64_t num_nodes) {
    if (store.num_nodes < num_nodes)
        throw std::invalid_argument("The feature store is smaller than the graph: it holds " +
                                    std::to_string(store.num_nodes) + " rows, the graph " +
                                    std::to_string(num_nodes) + " nodes");
}

void gatherRows(const FeatureStore& store, std::span<const NodeId> nodes, unsigned char* out) {
    const uint64_t s = elementSize(store.header.dtype);
    if (s == 0) throw std::runtime_error(kUnsupportedDataType);
    for (size_t i = 0; i < nodes.size(); ++i) {
        if ((i & kNodesPerInterruptCheck) == kNodesPerInterruptCheck) throwIfInterrupted();
        checkNode(nodes[i], store.num_nodes);
    }
    const uint64_t row_bytes = store.header.feature_dim * s;
    if (row_bytes == 0) return;  // nothing to copy, and `out` may be null
    // Chunks of about kChunkBytes, asking between them whether to stop.
    const int64_t n = static_cast<int64_t>(nodes.size());
    const int64_t chunk = static_cast<int64_t>(std::max<uint64_t>(1, kChunkBytes / row_bytes));
    for (int64_t first = 0; first < n; first += chunk) {
        if (first > 0) throwIfInterrupted();
        const int64_t last = std::min(n, first + chunk);
        const bool parallel = row_bytes * static_cast<uint64_t>(last - first) >= kParallelBytes;
#pragma omp parallel for schedule(static) if (parallel)
        for (int64_t i = first; i < last; ++i)
            std::memcpy(out + static_cast<uint64_t>(i) * row_bytes,
                        store.data + static_cast<uint64_t>(nodes[i]) * row_bytes, row_bytes);
    }
}

}  // namespace vornet
