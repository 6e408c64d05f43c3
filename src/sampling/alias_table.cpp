// Building an alias table. The order of the two work stacks decides which column
// pairs with which, so it is kept exactly: both are last in, first out.
#include "sampling/alias_table.h"

#include <limits>
#include <stdexcept>

namespace vornet {

AliasTable AliasTable::build(std::span<const float> weights) {
    const int64_t n = static_cast<int64_t>(weights.size());
    // alias holds 32-bit column numbers.
    if (n - 1 > std::numeric_limits<int32_t>::max())
        throw std::length_error("Alias table too large: more than 2^31 columns");

    double sum = 0.0;
    for (const float w : weights) sum += static_cast<double>(w);
    if (sum == 0.0) throw std::runtime_error("Weights sum can not be zero");
    const double scale = static_cast<double>(n) / sum;

    AliasTable table;
    table.count = n;
    table.prob.resize(n);
    table.alias.assign(n, 0);

    std::vector<int32_t> small;
    std::vector<int32_t> large;
    small.reserve(n);
    large.reserve(n);
    for (int64_t i = 0; i < n; ++i) {
        table.prob[i] = static_cast<float>(static_cast<double>(weights[i]) * scale);
        (table.prob[i] < 1.0f ? small : large).push_back(static_cast<int32_t>(i));
    }
    while (!small.empty() && !large.empty()) {
        const int32_t l = small.back();
        small.pop_back();
        const int32_t g = large.back();
        large.pop_back();
        table.alias[l] = g;
        table.prob[g] = table.prob[g] - (1.0f - table.prob[l]);
        (table.prob[g] < 1.0f ? small : large).push_back(g);
    }
    for (const int32_t i : small) table.prob[i] = 1.0f;
    for (const int32_t i : large) table.prob[i] = 1.0f;
    return table;
}

}  // namespace vornet
