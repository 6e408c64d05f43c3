// AliasTable: Walker's alias method over one node's out-edge weights, built with
// Vose's algorithm, so that a weighted choice of an out-edge costs O(1).
//
// The table is built in integer units of 2^-32 of a column, so that pairing
// columns loses nothing to rounding: a weight-0 column never gets a share, and
// every column keeps its probability to 2^-32 of a column whatever the degree.
// A draw picks the column and the keep-or-alias coin from separate outputs,
// for the same reason: the coin's resolution must not shrink as the table grows.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "sampling/thread_random.h"

namespace vornet {

// Whether a weight can be drawn by: finite and not negative (NaN is neither).
// Every weighted draw refuses the others (AliasTable::kWeightNotUsable).
inline bool usableWeight(float w) { return w >= 0.0f && !std::isinf(w); }

class AliasTable {
public:
    // The empty table: sample() answers 0 without drawing.
    AliasTable() = default;

    // From a non-empty run of weights. Throws "Weights sum can not be zero",
    // and kWeightNotUsable for a weight that is negative, infinite or NaN.
    static AliasTable build(std::span<const float> weights);

    // A column in 0 .. count - 1, column j with probability weight j / sum.
    // One output picks the column; a second, the coin, only for a column that
    // is not kept whole.
    template <typename Random>
    int64_t sample(Random& random) const;
    int64_t sample() const { return sample(threadRandom()); }

    // The chance of keeping column i (a multiple of 2^-32) and the column taken
    // instead.
    double prob(int64_t i) const { return static_cast<double>(keep(i)) * 0x1p-32; }
    int32_t alias(int64_t i) const { return static_cast<int32_t>(columns_[i] & kAliasMask); }

    int64_t count = 0;

    static constexpr const char* kWeightNotUsable = "Weights must be finite and not negative";

private:
    // One word per column, so a draw reads one place: the keep threshold
    // (0 .. 2^32, 33 bits) above the alias (31 bits, as columns are below 2^31).
    static constexpr int kAliasBits = 31;
    static constexpr uint64_t kAliasMask = (uint64_t{1} << kAliasBits) - 1;
    static constexpr uint64_t kWhole = uint64_t{1} << 32;

    uint64_t keep(int64_t i) const { return columns_[i] >> kAliasBits; }

    std::vector<uint64_t> columns_;
};

template <typename Random>
int64_t AliasTable::sample(Random& random) const {
    if (count == 0) return 0;
    const int64_t i = random.uniformInt(0, count - 1);
    const uint64_t column = columns_[i];
    const uint64_t keep = column >> kAliasBits;
    if (keep == kWhole) return i;
    return random.nextU32() < keep ? i : static_cast<int64_t>(column & kAliasMask);
}

}  // namespace vornet
