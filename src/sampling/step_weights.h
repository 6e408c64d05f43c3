// The three weights of a second-order step, from the return parameter p and the
// in-out parameter q, in single precision, and the envelope of the acceptance
// test. Shared by the single-row walk and the ring of the batch walks.
#pragma once

#include <algorithm>

namespace vornet {

struct StepWeights {
    float back;   // 1/p: return to the previous node
    float out;    // 1/q: move away from it
    float bound;  // the largest of 1, back and out
};

inline StepWeights stepWeights(float p, float q) {
    const float back = 1.0f / p;
    const float out = 1.0f / q;
    return {back, out, std::max({1.0f, back, out})};
}

}  // namespace vornet
