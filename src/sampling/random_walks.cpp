// The second-order and the uniform walk, one row at a time, and their batches,
// which run many rows at once (interleaved_walks.h). A walk writes only its own
// row and keeps per-thread state (generator, caches) in thread-local storage,
// so rows run in parallel without locks.
#include "sampling/random_walks.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "sampling/alias_cache.h"
#include "sampling/interleaved_walks.h"
#include "sampling/step_weights.h"
#include "sampling/thread_caches.h"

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
        throw std::invalid_argument("p and q are too far apart: 1/p and 1/q must be finite "
                                    "and each step must have a chance to be accepted");
}

int64_t rowWidth(int64_t walk_length) {
    if (walk_length < 0 || walk_length == INT64_MAX) throw std::length_error("vector too long");
    return walk_length + 1;
}

}  // namespace

void Vornet::randomWalk(NodeId start, int64_t walk_length, float p, float q, int64_t* out) const {
    out[0] = start;
    if (walk_length <= 0) return;
    AliasCache& cache = threadAliasCache(*this);
    ThreadRandom& random = threadRandom();
    NodeId cur = start;
    NodeId prev = start;  // read from the second step on, after it is set
    for (int64_t k = 1; k <= walk_length; ++k) {
        if (cur < 0) throwBadNode(cur);
        const GraphFile::Range r = cur < num_nodes ? graph->range(cur) : GraphFile::Range{0, 0};
        const int64_t degree = r.end - r.begin;
        if (degree == 0) {
            // Neither cur nor prev changes any more: the rest of the row is cur.
            std::fill(out + k, out + walk_length + 1, cur);
            return;
        }
        const AliasTable& table = cache.get(cur, degree);
        const NodeId next = k == 1 ? graph->neighbours[r.begin + table.sample(random)]
                                   : secondOrderStep(cur, prev, p, q, table, random);
        out[k] = next;
        prev = cur;
        cur = next;
    }
}

NodeId Vornet::secondOrderStep(NodeId current, NodeId previous, float p, float q,
                               const AliasTable& table, ThreadRandom& random) const {
    const StepWeights w = stepWeights(p, q);
    checkNode(current, num_nodes);
    const GraphFile::Range r = graph->range(current);
    const int64_t degree = r.end - r.begin;
    // The table's columns index the run: one of another length would read beside it.
    if (table.count != degree) throw std::invalid_argument("The alias table does not match the node");
    const NodeId* const run = graph->neighbours + r.begin;
    for (int64_t rejected = 0; rejected <= rejectionLimit(degree); ++rejected) {
        const NodeId candidate = run[table.sample(random)];
        const Chance& coin = candidate == previous         ? w.back_coin
                             : hasEdge(previous, candidate) ? w.in_coin
                                                            : w.out_coin;
        if (random.bernoulli(coin)) return candidate;
    }
    const float* const weights = has_weights ? graph->weights + r.begin : nullptr;
    return run[exactStepColumn(random, run, weights, degree, [&](NodeId candidate) {
        return candidate == previous         ? w.back_chance
               : hasEdge(previous, candidate) ? w.in_chance
                                              : w.out_chance;
    })];
}

void Vornet::uniformWalk(NodeId start, int64_t walk_length, int64_t* out) const {
    out[0] = start;
    if (walk_length <= 0) return;
    ThreadRandom& random = threadRandom();
    NodeId cur = start;
    for (int64_t k = 1; k <= walk_length; ++k) {
        checkNode(cur, num_nodes);
        const GraphFile::Range r = graph->range(cur);
        if (r.end == r.begin) {
            std::fill(out + k, out + walk_length + 1, cur);
            return;
        }
        // The whole 64-bit degree: lists of 2^31 entries or more are drawn in full.
        cur = graph->neighbours[r.begin + random.uniformInt(0, r.end - r.begin - 1)];
        out[k] = cur;
    }
}

RowMatrix batchRandomWalk(const Vornet& graph, std::span<const NodeId> start_nodes,
                          int64_t walk_length, float p, float q) {
    checkReturnParameters(p, q);
    const int64_t width = rowWidth(walk_length);
    return fillRowBlocks(
        static_cast<int64_t>(start_nodes.size()), width,
        [&](int64_t first, int64_t last, int64_t* cells, FirstFailure& failure) {
            secondOrderWalkBlock({graph, start_nodes, walk_length, cells}, p, q, first, last,
                                 failure);
        });
}

RowMatrix batchUniformWalk(const Vornet& graph, std::span<const NodeId> start_nodes,
                           int64_t walk_length) {
    const int64_t width = rowWidth(walk_length);
    return fillRowBlocks(
        static_cast<int64_t>(start_nodes.size()), width,
        [&](int64_t first, int64_t last, int64_t* cells, FirstFailure& failure) {
            uniformWalkBlock({graph, start_nodes, walk_length, cells}, first, last, failure);
        });
}

}  // namespace vornet
