// The per-node objects shared by all threads: built once by the first asker,
// within the byte budget, and built again after a build that threw.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "sampling/shared_node_objects.h"

namespace vornet {
namespace {

TEST(SharedNodeObjects, BuiltOnceWithinTheBudget) {
    SharedNodeObjects<int> objects(4, 100);
    int builds = 0;
    const auto make = [&](int value) {
        return [&, value] {
            ++builds;
            return std::make_unique<int>(value);
        };
    };
    const int* first = objects.find(0, 60, make(7));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(*first, 7);
    EXPECT_EQ(objects.find(0, 60, make(8)), first);  // kept, not built again
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(objects.bytesUsed(), 60u);
    // 60 more would pass the budget: refused for good, and nothing is built.
    EXPECT_EQ(objects.find(1, 60, make(9)), nullptr);
    EXPECT_EQ(objects.find(1, 10, make(9)), nullptr);
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(objects.bytesUsed(), 60u);
    // Another node that fits.
    const int* other = objects.find(2, 40, make(5));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(*other, 5);
    EXPECT_EQ(objects.bytesUsed(), 100u);
}

TEST(SharedNodeObjects, AFailedBuildIsTriedAgain) {
    SharedNodeObjects<int> objects(2, 100);
    const auto fail = []() -> std::unique_ptr<int> { throw std::runtime_error("bad weights"); };
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_THROW(objects.find(1, 50, fail), std::runtime_error) << "attempt " << attempt;
    EXPECT_EQ(objects.bytesUsed(), 0u);
    const int* kept = objects.find(1, 50, [] { return std::make_unique<int>(3); });
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(*kept, 3);
    // A build that keeps nothing refunds its bytes.
    EXPECT_EQ(objects.find(0, 50, [] { return std::unique_ptr<int>(); }), nullptr);
    EXPECT_EQ(objects.bytesUsed(), 50u);
}

// Threads that ask for the same nodes at once: each node is built once, and
// every answer is that node's object or null (while another thread builds).
TEST(SharedNodeObjects, ThreadsAtOnce) {
    constexpr int64_t kNodes = 1 << 14;
    constexpr int kThreads = 4;
    SharedNodeObjects<int64_t> objects(kNodes, uint64_t{1} << 40);
    std::atomic<int64_t> builds{0};
    std::vector<int64_t> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int64_t node = 0; node < kNodes; ++node) {
                const int64_t* found = objects.find(node, 8, [&] {
                    builds.fetch_add(1);
                    return std::make_unique<int64_t>(node * 3);
                });
                wrong[t] += found != nullptr && *found != node * 3;
            }
        });
    for (auto& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
    EXPECT_EQ(builds.load(), kNodes);
    for (int64_t node = 0; node < kNodes; ++node) {
        const int64_t* found = objects.find(node, 8, [] { return std::make_unique<int64_t>(-1); });
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(*found, node * 3);
    }
}

}  // namespace
}  // namespace vornet
