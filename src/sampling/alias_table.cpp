// Building an alias table. The order of the two work stacks decides which column
// pairs with which, so it is kept exactly: both are last in, first out. The
// columns are counted in integer units (2^32 to a column) so that the pairing is
// exact: the units left always equal the columns left, and the heavy stack can
// never run dry while a light column still waits for its partner.
#include "sampling/alias_table.h"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace vornet {

AliasTable AliasTable::build(std::span<const float> weights) {
    const int64_t n = static_cast<int64_t>(weights.size());
    if (n - 1 > static_cast<int64_t>(kAliasMask))
        throw std::length_error("Alias table too large: more than 2^31 columns");

    double sum = 0.0;
    for (const float w : weights) {
        if (!usableWeight(w)) throw std::runtime_error(kWeightNotUsable);
        sum += static_cast<double>(w);
    }
    if (sum == 0.0) throw std::runtime_error("Weights sum can not be zero");

    // Each column's share of n * 2^32 units, rounded down; the units that
    // leaves over (fewer than one a column) go one each to the columns of
    // positive weight in order, so that no column is off by a whole unit. n <=
    // 2^31, so n * 2^32 fits.
    const uint64_t total = static_cast<uint64_t>(n) << 32;
    const double scale = static_cast<double>(total) / sum;
    std::vector<uint64_t> units(static_cast<size_t>(n));
    uint64_t assigned = 0;
    int64_t heaviest = 0;
    for (int64_t i = 0; i < n; ++i) {
        const double u = std::floor(static_cast<double>(weights[i]) * scale);
        units[i] = u >= static_cast<double>(total) ? total : static_cast<uint64_t>(u);
        assigned += units[i];
        if (units[i] > units[heaviest]) heaviest = i;
    }
    if (assigned > total) {
        units[heaviest] -= assigned - total;  // the scale rounded up: a few units
    } else {
        for (uint64_t left = total - assigned; left > 0;)
            for (int64_t i = 0; i < n && left > 0; ++i)
                if (weights[i] > 0.0f) ++units[i], --left;
    }

    std::vector<int32_t> alias(static_cast<size_t>(n), 0);
    std::vector<int32_t> small;
    std::vector<int32_t> large;
    small.reserve(n);
    large.reserve(n);
    for (int64_t i = 0; i < n; ++i)
        (units[i] < kWhole ? small : large).push_back(static_cast<int32_t>(i));
    while (!small.empty() && !large.empty()) {
        const int32_t l = small.back();
        small.pop_back();
        const int32_t g = large.back();
        large.pop_back();
        alias[l] = g;
        units[g] -= kWhole - units[l];
        (units[g] < kWhole ? small : large).push_back(g);
    }
    // What is left is exactly whole (the units left equal the columns left).
    for (const int32_t i : small) units[i] = kWhole;
    for (const int32_t i : large) units[i] = kWhole;

    AliasTable table;
    table.count = n;
    for (int64_t i = 0; i < n; ++i)
        units[i] = units[i] << kAliasBits | static_cast<uint64_t>(alias[i]);
    table.columns_ = std::move(units);
    return table;
}

}  // namespace vornet
