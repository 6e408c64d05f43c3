// AliasTable: Walker's alias method over one node's out-edge weights, built with
// Vose's algorithm, so that a weighted choice of an out-edge costs O(1).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sampling/thread_random.h"

namespace vornet {

class AliasTable {
public:
    // The empty table: sample() answers 0 without drawing.
    AliasTable() = default;

    // From a non-empty run of weights; throws "Weights sum can not be zero".
    static AliasTable build(std::span<const float> weights);

    // A column in 0 .. count - 1, column j with probability weight j / sum.
    template <typename Random>
    int64_t sample(Random& random) const;
    int64_t sample() const { return sample(threadRandom()); }

    int64_t count = 0;
    std::vector<float> prob;     // chance of keeping column i
    std::vector<int32_t> alias;  // column taken instead when i is not kept

    // Up to here one single-precision draw, scaled by count, reaches every
    // column with an index below count.
    static constexpr int64_t kSinglePrecisionColumns = int64_t{1} << 24;
};

template <typename Random>
int64_t AliasTable::sample(Random& random) const {
    if (count == 0) return 0;
    int64_t i;
    float f;
    if (count <= kSinglePrecisionColumns) [[likely]] {
        const float x = static_cast<float>(count) * random.uniformFloat();
        i = static_cast<int64_t>(x);
        f = x - static_cast<float>(i);
    } else {
        // A float has 2^24 values, too few to reach every column of a wider
        // table, and count * u can round up to count: draw the column exactly
        // and the keep-or-alias coin apart.
        i = random.uniformInt(0, count - 1);
        f = random.uniformFloat();
    }
    return prob[i] > f ? i : alias[i];
}

}  // namespace vornet
