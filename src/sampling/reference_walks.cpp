// The one-walk methods of Vornet: one row at a time, step by step, as the
// contract of the batch kernels states it. The batches run the same walks many
// at a time (walk_batch.h); tests hold them to these.
#include <algorithm>
#include <stdexcept>

#include "graph/vornet.h"
#include "sampling/alias_cache.h"
#include "sampling/step_weights.h"
#include "sampling/thread_caches.h"
#include "sampling/thread_random.h"

namespace vornet {

void Vornet::randomWalk(NodeId start, int64_t walk_length, float p, float q, int64_t* out) const {
    out[0] = start;
    if (walk_length <= 0) return;
    // A start must be a node; only ids reached by a step repeat.
    checkNode(start, file.num_nodes);
    AliasCache& cache = threadAliasCache(*this);
    ThreadRandom& random = threadRandom();
    NodeId cur = start;
    NodeId prev = start;  // read from the second step on, after it is set
    for (int64_t k = 1; k <= walk_length; ++k) {
        if (cur < 0) throwBadNode(cur);
        const GraphFile::Range r = cur < file.num_nodes ? file.range(cur) : GraphFile::Range{0, 0};
        const int64_t degree = r.end - r.begin;
        if (file.isDeadEnd(r)) {
            // Neither cur nor prev changes any more: the rest of the row is cur.
            std::fill(out + k, out + walk_length + 1, cur);
            return;
        }
        const AliasTable& table = cache.get(cur, degree);
        const NodeId next = k == 1 ? file.neighbours[r.begin + table.sample(random)]
                                   : secondOrderStep(cur, prev, p, q, table);
        out[k] = next;
        prev = cur;
        cur = next;
    }
}

NodeId Vornet::secondOrderStep(NodeId current, NodeId previous, float p, float q,
                               const AliasTable& table) const {
    ThreadRandom& random = threadRandom();
    const StepWeights w = stepWeights(p, q);
    checkNode(current, file.num_nodes);
    const GraphFile::Range r = file.range(current);
    const int64_t degree = r.end - r.begin;
    // The table's columns index the run: one of another length would read beside it.
    if (table.count != degree)
        throw std::invalid_argument("The alias table does not match the node");
    const NodeId* const run = file.neighbours + r.begin;
    for (int64_t rejected = 0; rejected <= rejectionLimit(degree); ++rejected) {
        const NodeId candidate = run[table.sample(random)];
        const Chance& coin = candidate == previous          ? w.back_coin
                             : hasEdge(previous, candidate) ? w.in_coin
                                                            : w.out_coin;
        if (random.bernoulli(coin)) return candidate;
    }
    const float* const weights = file.has_weights ? file.weights + r.begin : nullptr;
    return run[exactStepColumn(random, run, weights, degree, [&](NodeId candidate) {
        return candidate == previous          ? w.back_chance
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
        checkNode(cur, file.num_nodes);
        const GraphFile::Range r = file.range(cur);
        if (r.end == r.begin) {
            std::fill(out + k, out + walk_length + 1, cur);
            return;
        }
        // The whole 64-bit degree: lists of 2^31 entries or more are drawn in full.
        cur = file.neighbours[r.begin + random.uniformInt(0, r.end - r.begin - 1)];
        out[k] = cur;
    }
}

}  // namespace vornet
