// Bounds for statistical tests of sampled frequencies. The tolerance is computed
// from the Chernoff bound P(X >= n a) <= exp(-n KL(a || p)) for a binomial X,
// which holds for every n, so a correct sampler fails a check with at most the
// chosen probability, whatever the sample size.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace vornet::testing {

// Failure budget of one test; it is shared by all the cells that test checks.
inline constexpr double kFalseFailureRate = 1e-7;

inline double klDivergence(double a, double p) {
    const auto term = [](double x, double y) { return x == 0.0 ? 0.0 : x * std::log(x / y); };
    return term(a, p) + term(1.0 - a, 1.0 - p);
}

// The smallest and largest counts out of n that a cell of probability p may show
// while each tail keeps probability at most alpha / 2.
struct CountRange {
    double low;
    double high;
};
inline CountRange binomialRange(int64_t n, double p, double alpha) {
    if (p <= 0.0) return {0.0, 0.0};
    if (p >= 1.0) return {double(n), double(n)};
    const double budget = std::log(2.0 / alpha) / double(n);
    // KL(a || p) grows as a moves away from p: bisect for where it reaches budget.
    const auto edge = [&](double far) {
        double inner = p, outer = far;
        for (int i = 0; i < 200; ++i) {
            const double mid = 0.5 * (inner + outer);
            (klDivergence(mid, p) < budget ? inner : outer) = mid;
        }
        return outer;
    };
    return {std::floor(edge(0.0) * double(n)), std::ceil(edge(1.0) * double(n))};
}

// Checks each cell's count against its probability, sharing kFalseFailureRate
// among the cells (Bonferroni).
inline void expectFrequencies(const std::vector<int64_t>& counts, const std::vector<double>& probs,
                              int64_t n) {
    ASSERT_EQ(counts.size(), probs.size());
    const double alpha = kFalseFailureRate / double(counts.size());
    for (size_t i = 0; i < counts.size(); ++i) {
        const CountRange r = binomialRange(n, probs[i], alpha);
        EXPECT_GE(double(counts[i]), r.low) << "cell " << i << " p=" << probs[i] << " n=" << n;
        EXPECT_LE(double(counts[i]), r.high) << "cell " << i << " p=" << probs[i] << " n=" << n;
    }
}

}  // namespace vornet::testing
