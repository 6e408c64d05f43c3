// The per-thread alias cache: hits, least-recently-used eviction, and failures
// that leave the cache as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <span>
#include <stdexcept>
#include <vector>

#include "sampling/alias_cache.h"

namespace vornet {
namespace {

// A provider over a fixed weight list per node that counts its calls.
struct FakeWeights {
    std::map<int64_t, std::vector<float>> weights;
    std::map<int64_t, int> calls;

    WeightsProvider provider() {
        return [this](int64_t node) -> std::span<const float> {
            ++calls[node];
            if (node < 0) throw std::runtime_error("provider refused");
            const auto it = weights.find(node);
            return it == weights.end() ? std::span<const float>()
                                       : std::span<const float>(it->second);
        };
    }
};

TEST(AliasCache, MissBuildsFromProviderAndHitReusesIt) {
    FakeWeights fake;
    fake.weights[7] = {1, 3};
    AliasCache cache(10000, fake.provider());

    const AliasTable& first = cache.get(7, 2);
    EXPECT_EQ(first.prob(0), 0.5);
    EXPECT_EQ(first.prob(1), 1.0);
    EXPECT_EQ(first.alias(0), 1);
    EXPECT_EQ(first.alias(1), 0);
    // A hit does not ask the provider again.
    const AliasTable& again = cache.get(7, 2);
    EXPECT_EQ(&again, &first);
    EXPECT_EQ(fake.calls[7], 1);
}

// A table drawn from beyond the node's current degree would index past its
// list (a mapped file rewritten in place): a held table of another degree is
// built anew, and weights whose count is not the degree are refused.
TEST(AliasCache, TableOfAnotherDegreeIsBuiltAnew) {
    FakeWeights fake;
    AliasCache cache(10000, fake.provider());
    EXPECT_EQ(cache.get(3, 1000).count, 1000);
    EXPECT_EQ(cache.get(3, 1).count, 1);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(fake.calls[3], 2);

    fake.weights[4] = {1, 3};
    EXPECT_EQ(cache.get(4, 2).count, 2);
    try {
        cache.get(4, 5);
        ADD_FAILURE() << "a table of 2 weights for degree 5";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Weights do not match the degree (node 4)");
    }
    EXPECT_EQ(cache.get(4, 2).count, 2);
}

TEST(AliasCache, NoWeightsMeansEqualWeightsOverTheDegree) {
    FakeWeights fake;
    AliasCache cache(10000, fake.provider());
    const AliasTable& table = cache.get(3, 4);
    EXPECT_EQ(table.count, 4);
    for (int64_t i = 0; i < 4; ++i) {
        EXPECT_EQ(table.prob(i), 1.0) << i;
        EXPECT_EQ(table.alias(i), 0) << i;
    }
    EXPECT_EQ(cache.get(5, 0).count, 0);  // degree 0: the empty table
}

TEST(AliasCache, EvictsTheLeastRecentlyUsed) {
    FakeWeights fake;
    AliasCache cache(10000, fake.provider());
    for (int64_t node = 0; node < 10000; ++node) cache.get(node, 1);
    cache.get(0, 1);  // a hit: node 0 becomes the most recently used
    cache.get(10000, 1);
    EXPECT_EQ(cache.size(), 10000u);
    EXPECT_TRUE(cache.contains(0));
    EXPECT_FALSE(cache.contains(1));
    EXPECT_TRUE(cache.contains(2));
    EXPECT_TRUE(cache.contains(10000));
    EXPECT_EQ(fake.calls[0], 1);

    cache.get(10001, 1);  // next out: node 2
    EXPECT_FALSE(cache.contains(2));
    EXPECT_TRUE(cache.contains(3));
    cache.get(1, 1);  // evicted tables are built anew
    EXPECT_EQ(fake.calls[1], 2);
    EXPECT_FALSE(cache.contains(3));
}

TEST(AliasCache, FailuresLeaveTheCacheAsItWas) {
    FakeWeights fake;
    fake.weights[50] = {0, 0};
    AliasCache cache(3, fake.provider());
    for (int64_t node = 0; node < 3; ++node) cache.get(node, 1);

    for (int attempt = 1; attempt <= 2; ++attempt) {
        try {
            cache.get(50, 2);
            ADD_FAILURE() << "a table over zero weights";
        } catch (const std::runtime_error& e) {
            // The node is named after the fixed text.
            EXPECT_STREQ(e.what(), "Weights sum can not be zero (node 50)");
        }
        EXPECT_EQ(fake.calls[50], attempt);  // tried again, not remembered
    }
    EXPECT_THROW(cache.get(-1, 1), std::runtime_error);  // the provider's own error

    EXPECT_EQ(cache.size(), 3u);
    for (int64_t node = 0; node < 3; ++node) EXPECT_TRUE(cache.contains(node)) << node;
    EXPECT_FALSE(cache.contains(50));
    // Node 0 is still the next to go.
    cache.get(9, 1);
    EXPECT_FALSE(cache.contains(0));
    EXPECT_TRUE(cache.contains(1));
}

}  // namespace
}  // namespace vornet
