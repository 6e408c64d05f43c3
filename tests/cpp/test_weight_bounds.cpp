// The shared largest weights of the weighted walks, with their fallback to
// the alias table, found by one thread or by several at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <thread>
#include <vector>

#include "sampling/weight_bounds.h"

namespace vornet {
namespace {

// 0: weights too uneven for rejection; kNotUsable: weights the table refuses,
// so that it raises the error with the node named; kDeadEnd: weights that are
// all 0.
TEST(WeightBounds, LargestOrTheTable) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        std::vector<float> weights;
        float expected;
    };
    // weights                                  largest
    constexpr float kDeadEnd = WeightBounds::kDeadEnd;
    constexpr float kNotUsable = WeightBounds::kNotUsable;
    // 32 weights of 1, then `last`: a list too long to scan.
    const auto longList = [](float last) {
        std::vector<float> w(32, 1.0f);
        w.push_back(last);
        return w;
    };
    // clang-format off
    // weights                      largest
    const Case cases[] = {
        {{2.5f},                    2.5f},
        {{1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f}, 1.0f},  // a weight-0 edge is fine
        {{1, 1, 1, 1, 1.25f},       1.25f},       // 5 * 1.25 < 1.25 * 5.25: rejection
        {{1, 1, 1, 1, 1.4f},        0.0f},        // 5 * 1.4 > 1.25 * 5.4: scanned
        {longList(4.4f),            4.4f},        // 33 * 4.4 < 4 * 36.4: rejection
        {longList(4.5f),            0.0f},        // 33 * 4.5 > 4 * 36.5: the table
        {{0.0f, 0.0f},              kDeadEnd},    // no edge can be taken
        {{-0.0f, 0.0f},             kDeadEnd},
        {{0.0f, kNaN},              kNotUsable},  // the table names the weight
        {{1.0f, -1.0f, 5.0f},       kNotUsable},
        {{1.0f, kNaN},              kNotUsable},
        {{kInf, 1.0f},              kNotUsable},
        {{-0.0f, 1, 1, 1, 1, 1},    1.0f},        // -0 is 0
    };
    // clang-format on
    WeightBounds bounds(std::size(cases));
    for (int64_t node = 0; node < static_cast<int64_t>(std::size(cases)); ++node) {
        const auto& w = cases[node].weights;
        const int64_t degree = static_cast<int64_t>(w.size());
        EXPECT_EQ(bounds.largest(node, w.data(), degree), cases[node].expected) << "node " << node;
        // Found once: the second answer is read back, whatever the weights say now.
        const std::vector<float> other(w.size(), 1000.0f);
        EXPECT_EQ(bounds.largest(node, other.data(), degree), cases[node].expected)
            << "node " << node;
    }
}

// Threads that reach the same new nodes at once all get each node's value.
TEST(WeightBounds, FoundByThreadsAtOnce) {
    constexpr int64_t kNodes = 1 << 16;
    constexpr int kThreads = 4;
    // Even enough for rejection: the largest at most 1.2 times the others.
    const auto largestOf = [](int64_t node) { return 1.0f + static_cast<float>(node % 7) / 32.0f; };
    const auto weightsOf = [&](int64_t node) {
        return std::vector<float>{1.0f, largestOf(node), 1.1f};
    };
    WeightBounds bounds(kNodes);
    std::vector<int64_t> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int64_t node = 0; node < kNodes; ++node) {
                const std::vector<float> w = weightsOf(node);
                const float expected = std::max(1.1f, largestOf(node));
                wrong[t] += bounds.largest(node, w.data(), 3) != expected;
            }
        });
    for (auto& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace vornet
