// The three weights of a second-order step, from the return parameter p and the
// in-out parameter q, in single precision, the envelope of the acceptance test,
// and the exact draw that a step falls back to when the test would take too
// long. Shared by the single-row walk and the ring of the batch walks.
#pragma once

#include <algorithm>
#include <cstdint>

#include "graph/graph_format.h"
#include "sampling/thread_random.h"

namespace vornet {

struct StepWeights {
    float back;   // 1/p: return to the previous node
    float out;    // 1/q: move away from it
    float bound;  // the largest of 1, back and out
    // A proposal's chance of acceptance, weight / bound: back to the previous
    // node, to one of its neighbours, further out.
    float back_chance;
    float in_chance;
    float out_chance;
    Chance back_coin;
    Chance in_coin;
    Chance out_coin;
};

inline StepWeights stepWeights(float p, float q) {
    const float back = 1.0f / p;
    const float out = 1.0f / q;
    const float bound = std::max({1.0f, back, out});
    const float back_chance = back / bound;
    const float in_chance = 1.0f / bound;
    const float out_chance = out / bound;
    return {back,
            out,
            bound,
            back_chance,
            in_chance,
            out_chance,
            Chance(back_chance),
            Chance(in_chance),
            Chance(out_chance)};
}

// Proposals a step may reject before it draws its node exactly instead. When
// p and q make acceptance hopeless (q = 1e30 where no candidate neighbours the
// previous node, say), rejection alone would run for ages; a pass over the
// list costs about as much as this many proposals. Rejection sampling forgets
// its past, so switching after any number of rejections keeps the
// distribution exact.
inline int64_t rejectionLimit(int64_t degree) { return 4 * degree + 16; }

// The column of the next node drawn from the full distribution over the
// current node's list: column j with weight weights[j] (1 each when null)
// times chanceOf(list[j]), the acceptance chance of its kind. Two passes over
// the list and no allocation; the total is positive, as every chance is and
// some weight is (the node's table was built from them).
template <typename Random, typename ChanceOf>
int64_t exactStepColumn(Random& random, const NodeId* list, const float* weights, int64_t degree,
                        const ChanceOf& chanceOf) {
    const auto weightOf = [&](int64_t j) {
        return (weights ? static_cast<double>(weights[j]) : 1.0) *
               static_cast<double>(chanceOf(list[j]));
    };
    double total = 0.0;
    for (int64_t j = 0; j < degree; ++j) total += weightOf(j);
    const double u = random.uniformDouble() * total;
    double sum = 0.0;
    int64_t last = 0;  // the last column of positive weight, should u round up to total
    for (int64_t j = 0; j < degree; ++j) {
        const double w = weightOf(j);
        if (w <= 0.0) continue;
        sum += w;
        if (u < sum) return j;
        last = j;
    }
    return last;
}

}  // namespace vornet
