// The per-thread hashed neighbour sets: every answer agrees with a scan of the
// list, long lists are held once asked about often enough in a row, and the
// cells of all sets stay within the budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <span>
#include <vector>

#include "sampling/neighbour_set_cache.h"

namespace vornet {
namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kLimit = NeighbourSetCache::kScanLimit;
bool scanned(std::span<const NodeId> list, NodeId target) {
    return std::find(list.begin(), list.end(), target) != list.end();
}

constexpr uint32_t kAsks = NeighbourSetCache::kQuestionsBeforeBuild;

// Asks about the node's list often enough for its set to be built, checking
// each answer.
void askUntilBuilt(NeighbourSetCache& cache, NodeId node, std::span<const NodeId> list,
                   NodeId target) {
    for (uint32_t i = 0; i < kAsks; ++i)
        ASSERT_EQ(cache.contains(node, list, target), scanned(list, target)) << node;
}

// n ids spread over a range wider than any table, so that probes collide.
std::vector<NodeId> spread(int64_t n, int64_t step = 1 << 20) {
    std::vector<NodeId> list(n);
    for (int64_t i = 0; i < n; ++i) list[i] = 3 + i * step;
    return list;
}

struct ListCase {
    const char* what;
    std::vector<NodeId> list;
    bool held;  // whether a set is built for it
};

TEST(NeighbourSetCache, AgreesWithAScan) {
    std::vector<NodeId> odd_ids = spread(kLimit + 1);
    odd_ids.back() = kMin;  // the value that marks a free cell
    odd_ids.front() = kMax;
    odd_ids[5] = -7;
    std::vector<NodeId> repeats = spread(kLimit + 1);
    std::fill(repeats.begin() + 10, repeats.begin() + 40, NodeId{99});
    std::vector<NodeId> one_id(3 * kLimit, NodeId{42});

    // clang-format off
    //  what                      list                        held
    const ListCase cases[] = {
        {"empty",                 {},                         false},
        {"at the scan limit",     spread(kLimit),             false},
        {"one past it",           spread(kLimit + 1),         true},
        {"long",                  spread(5000, 7),            true},
        {"dense ids",             spread(1000, 1),            true},
        {"extreme and negative",  odd_ids,                    true},
        {"repeated entries",      repeats,                    true},
        {"one id many times",     one_id,                     true},
    };
    // clang-format on
    for (const ListCase& c : cases) {
        NeighbourSetCache cache;
        std::vector<NodeId> targets = c.list;
        for (const NodeId v :
             c.list) {  // the ids beside each entry (kMin and kMax are added below)
            if (v != kMax) targets.push_back(v + 1);
            if (v != kMin) targets.push_back(v - 1);
        }
        targets.insert(targets.end(), {0, 1, 2, -1, kMin, kMax, kMin + 1, kMax - 1});
        for (int round = 0; round < 2; ++round) {  // scanned, then built and held
            for (const NodeId t : targets)
                ASSERT_EQ(cache.contains(11, c.list, t), scanned(c.list, t))
                    << c.what << ", target " << t << ", round " << round;
            EXPECT_EQ(cache.holds(11), c.held) << c.what;
        }
    }
}

TEST(NeighbourSetCache, KeepsWithinItsBudget) {
    // Sets of 100 entries take 256 cells; a budget of 1000 holds three.
    NeighbourSetCache cache(1000, 64);
    std::vector<std::vector<NodeId>> lists;
    for (int64_t node = 0; node < 20; ++node) lists.push_back(spread(100, node + 2));
    for (int64_t node = 0; node < 20; ++node) {
        askUntilBuilt(cache, node, lists[node], lists[node][50]);
        EXPECT_TRUE(cache.holds(node)) << node;
        EXPECT_LE(cache.cells(), cache.cell_budget) << node;
    }
    int held = 0;
    for (int64_t node = 0; node < 20; ++node) held += cache.holds(node);
    EXPECT_EQ(held, 3);
    EXPECT_EQ(cache.cells(), 3u * 256);

    // A list whose set alone would pass the budget is scanned, never held.
    const std::vector<NodeId> huge = spread(600);
    for (uint32_t i = 0; i < 2 * kAsks; ++i) {
        EXPECT_TRUE(cache.contains(77, huge, huge[599]));
        EXPECT_FALSE(cache.contains(77, huge, 4));
    }
    EXPECT_FALSE(cache.holds(77));
}

TEST(NeighbourSetCache, NodesSharingAPlaceReplaceEachOther) {
    // One place for every node: each question about another node rebuilds.
    NeighbourSetCache cache(uint64_t{1} << 20, 1);
    const std::vector<NodeId> a = spread(kLimit + 5, 3);
    const std::vector<NodeId> b = spread(kLimit + 5, 5);
    for (int round = 0; round < 3; ++round) {
        askUntilBuilt(cache, 1, a, a[7]);
        EXPECT_FALSE(cache.contains(1, a, b[7]));
        EXPECT_TRUE(cache.holds(1));
        askUntilBuilt(cache, 2, b, b[7]);
        EXPECT_FALSE(cache.contains(2, b, a[7]));
        EXPECT_TRUE(cache.holds(2));
        EXPECT_FALSE(cache.holds(1));
    }
    EXPECT_EQ(cache.cells(), 256u);
}

TEST(NeighbourSetCache, BuildsOnlyForListsAskedAboutInARow) {
    NeighbourSetCache cache(uint64_t{1} << 20, 1);
    const std::vector<NodeId> a = spread(kLimit + 5, 3);
    const std::vector<NodeId> b = spread(kLimit + 5, 5);
    // One question short: scanned only.
    for (uint32_t i = 0; i + 1 < kAsks; ++i) EXPECT_TRUE(cache.contains(1, a, a[3]));
    EXPECT_FALSE(cache.holds(1));
    EXPECT_EQ(cache.cells(), 0u);
    // Questions about two nodes that share the place, in turn: never built.
    for (uint32_t i = 0; i < 4 * kAsks; ++i) {
        EXPECT_TRUE(cache.contains(2, b, b[3]));
        EXPECT_TRUE(cache.contains(1, a, a[3]));
    }
    EXPECT_FALSE(cache.holds(1));
    EXPECT_FALSE(cache.holds(2));
    // Asked about often enough in a row: built; and, once replaced, asked for
    // anew before it is built again.
    askUntilBuilt(cache, 1, a, a[3]);
    EXPECT_TRUE(cache.holds(1));
    askUntilBuilt(cache, 2, b, b[3]);
    EXPECT_FALSE(cache.holds(1));
    EXPECT_TRUE(cache.contains(1, a, a[3]));
    EXPECT_FALSE(cache.holds(1));
}

// A node's list that changed length (its mapped file was rewritten) is not
// answered from the set of its old list.
TEST(NeighbourSetCache, SetOfAListOfAnotherLengthIsDropped) {
    NeighbourSetCache cache;
    const std::vector<NodeId> before = spread(kLimit + 40, 3);
    const std::vector<NodeId> after = spread(kLimit + 20, 7);
    askUntilBuilt(cache, 5, before, before[30]);
    ASSERT_TRUE(cache.holds(5));
    EXPECT_FALSE(cache.contains(5, after, before[30]));
    EXPECT_TRUE(cache.contains(5, after, after[30]));
    EXPECT_FALSE(cache.holds(5));
    askUntilBuilt(cache, 5, after, after[30]);
    EXPECT_TRUE(cache.holds(5));
    EXPECT_FALSE(cache.contains(5, after, before[30]));
}

}  // namespace
}  // namespace vornet
