// The batch walks' entry points: check the arguments, size the matrix and hand
// each thread's block of rows to its kernel (walk_batch.h). A walk writes only
// its own row and keeps per-thread state (generator, caches) in thread-local
// storage, so rows run in parallel without locks.
#include "sampling/walks.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>

#include "base/checked_arithmetic.h"
#include "base/legacy_messages.h"
#include "sampling/second_order_walks.h"
#include "sampling/step_weights.h"
#include "sampling/uniform_walks.h"

namespace vornet {

namespace {

// Refuses p and q for which the acceptance test could loop for ever: a weight
// that is not a positive finite number, or one so small next to the largest
// that the acceptance chance rounds to 0.
void checkReturnParameters(float p, float q) {
    if (!(std::isfinite(p) && std::isfinite(q) && p > 0.0f && q > 0.0f))
        throw std::invalid_argument("p and q must be finite and greater than 0");
    const StepWeights w = stepWeights(p, q);
    if (!std::isfinite(w.bound) || std::min({1.0f, w.back, w.out}) / w.bound == 0.0f)
        throw std::invalid_argument(
            "p and q are too far apart: 1/p and 1/q must be finite "
            "and each step must have a chance to be accepted");
}

const CallStreams* streamsOf(const std::optional<CallStreams>& streams) {
    return streams ? &*streams : nullptr;
}

int64_t rowWidth(int64_t walk_length) {
    int64_t width = 0;
    if (walk_length < 0 || !checkedAdd<int64_t>(walk_length, 1, width))
        throw std::length_error(legacy::kVectorTooLong);
    return width;
}

}  // namespace

RowMatrix batchRandomWalk(const Vornet& graph, std::span<const NodeId> start_nodes,
                          int64_t walk_length, float p, float q) {
    checkReturnParameters(p, q);
    const int64_t width = rowWidth(walk_length);
    const std::optional<CallStreams> streams = nextCallStreams(graph);
    return fillRowBlocks(static_cast<int64_t>(start_nodes.size()), width,
                         [&](int64_t first, int64_t last, int64_t* cells, FirstFailure& failure) {
                             secondOrderWalkBlock(
                                 {graph, start_nodes, walk_length, cells, streamsOf(streams)}, p, q,
                                 first, last, failure);
                         });
}

RowMatrix batchUniformWalk(const Vornet& graph, std::span<const NodeId> start_nodes,
                           int64_t walk_length) {
    const int64_t width = rowWidth(walk_length);
    const std::optional<CallStreams> streams = nextCallStreams(graph);
    return fillRowBlocks(static_cast<int64_t>(start_nodes.size()), width,
                         [&](int64_t first, int64_t last, int64_t* cells, FirstFailure& failure) {
                             uniformWalkBlock(
                                 {graph, start_nodes, walk_length, cells, streamsOf(streams)},
                                 first, last, failure);
                         });
}

}  // namespace vornet
