// Finding and publishing the nodes' largest weights. Two threads that reach a
// node at once both find the same value and both store it; every entry is
// read and written whole (atomic_ref), so a reader sees 0 or the value.
#include "sampling/weight_bounds.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <new>

#include "base/huge_pages.h"
#include "graph/vornet.h"
#include "sampling/alias_table.h"

namespace vornet {

// Keeps one 32-bit word per node, 0 until its list is first scanned, then the bits of its largest
// weight or a marker code. largest scans and stores when it reads 0, found only reads, and both
// decode through answer. The graph builds its table on first request.
WeightBounds::WeightBounds(int64_t num_nodes)
    : entries_(static_cast<uint32_t*>(
          std::calloc(static_cast<size_t>(std::max<int64_t>(num_nodes, 1)), sizeof(uint32_t)))) {
    if (!entries_) throw std::bad_alloc();
    adviseHugePages(entries_.get(),
                    static_cast<size_t>(std::max<int64_t>(num_nodes, 1)) * sizeof(uint32_t));
}

uint32_t WeightBounds::find(const float* weights, int64_t degree) {
    float most = 0.0f;
    double sum = 0.0;
    bool usable = true;
    for (int64_t j = 0; j < degree; ++j) {
        const float w = weights[j];
        usable &= usableWeight(w);
        most = std::max(most, w);
        sum += static_cast<double>(w);
    }
    // Tested first, since a NaN or infinity leaves the sum meaningless.
    if (!usable) return kRefused;
    // Without this case the bits of 0.0f would be stored, which mean not found yet.
    if (most == 0.0f) return kAllZero;
    const double most_proposals = degree <= kScannedDegree ? kMostProposalsScanned : kMostProposals;
    // For 10 weights, one 5 and nine 1, 5 * 10 = 50 exceeds 1.25 * 14 = 17.5, so the list is
    // uneven.
    if (static_cast<double>(most) * static_cast<double>(degree) > most_proposals * sum)
        return kUneven;
    return std::bit_cast<uint32_t>(most);
}

float WeightBounds::largest(NodeId node, const float* weights, int64_t degree) {
    std::atomic_ref<uint32_t> entry(entries_[node]);
    // Relaxed order is enough because the word is the whole answer and publishes no other data.
    uint32_t bits = entry.load(std::memory_order_relaxed);
    if (bits == 0) {
        bits = find(weights, degree);
        entry.store(bits, std::memory_order_relaxed);
    }
    return answer(bits);
}

float WeightBounds::found(NodeId node) const {
    const uint32_t bits = std::atomic_ref<uint32_t>(entries_[node]).load(std::memory_order_relaxed);
    return bits == 0 ? kNotFound : answer(bits);
}

float WeightBounds::answer(uint32_t bits) {
    if (bits == kUneven) return 0.0f;
    if (bits == kAllZero) return kDeadEnd;
    if (bits == kRefused) return kNotUsable;
    return std::bit_cast<float>(bits);
}

WeightBounds& Vornet::weightBounds() const {
    // Concurrent first callers wait for one construction; if it throws, a later call tries again.
    std::call_once(weight_bounds_once_,
                   [this] { weight_bounds_ = std::make_shared<WeightBounds>(file.num_nodes); });
    return *weight_bounds_;
}

}  // namespace vornet
