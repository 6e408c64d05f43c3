// The hashed neighbour sets shared by threads: what a set answers, what it
// refuses to hold, the budget, and sets asked for by many threads at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "sampling/shared_neighbour_sets.h"

namespace vornet {
namespace {

std::vector<NodeId> listOf(int64_t length, int64_t step, NodeId first = 0) {
    std::vector<NodeId> list;
    for (int64_t i = 0; i < length; ++i) list.push_back(first + i * step);
    return list;
}

// The answer to the question that may build: the earlier ones are null.
const SharedNeighbourSets::Set* ask(SharedNeighbourSets& sets, NodeId node,
                                    const std::vector<NodeId>& list) {
    for (uintptr_t i = 1; i < SharedNeighbourSets::kQuestionsBeforeBuild; ++i)
        EXPECT_EQ(sets.find(node, list), nullptr) << "question " << i << " of node " << node;
    return sets.find(node, list);
}

TEST(SharedNeighbourSets, AnswersLikeTheList) {
    SharedNeighbourSets sets(4, uint64_t{1} << 20);
    // Repeated ids, and ids next to the free-cell marker.
    std::vector<NodeId> list = listOf(200, 3);
    list.push_back(3);
    list.push_back(int64_t{UINT32_MAX} - 1);
    const SharedNeighbourSets::Set* set = ask(sets, 2, list);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->size(), list.size());
    struct Case {
        NodeId target;
        bool held;
    };
    // target                            held
    const Case cases[] = {
        {0, true},
        {597, true},
        {3, true},
        {1, false},
        {600, false},
        {int64_t{UINT32_MAX} - 1, true},
        {int64_t{UINT32_MAX}, false},  // the marker itself is never held
        {-1, false},
        {std::numeric_limits<NodeId>::min(), false},
        {int64_t{1} << 32, false},  // would truncate to 0, which is held
    };
    for (const Case& c : cases) EXPECT_EQ(set->contains(c.target), c.held) << c.target;
    // Asked again: the same set, built once.
    EXPECT_EQ(sets.find(2, list), set);
}

// Null sends the caller to scan: short lists, lists with ids the 32-bit cells
// cannot hold, sets beyond the budget, and a list whose length changed.
TEST(SharedNeighbourSets, ListsLeftToScan) {
    const uint64_t one_set = 2 * 100 * sizeof(uint32_t);
    SharedNeighbourSets sets(8, one_set);
    EXPECT_EQ(ask(sets, 0, listOf(SharedNeighbourSets::kScanLimit, 1)), nullptr);
    EXPECT_EQ(ask(sets, 1, listOf(100, 1, -1)), nullptr);             // holds -1
    EXPECT_EQ(ask(sets, 2, listOf(100, int64_t{1} << 26)), nullptr);  // beyond 2^32
    EXPECT_EQ(sets.bytesUsed(), 0u);                                  // refused sets give back
    ASSERT_NE(ask(sets, 3, listOf(100, 1)), nullptr);
    EXPECT_EQ(sets.bytesUsed(), one_set);
    EXPECT_EQ(ask(sets, 4, listOf(100, 1)), nullptr);  // the budget is spent
    EXPECT_EQ(sets.find(4, listOf(100, 1)), nullptr);  // and stays so
    EXPECT_EQ(sets.bytesUsed(), one_set);
    EXPECT_EQ(sets.find(3, listOf(101, 1)), nullptr);  // built from another list
    EXPECT_NE(sets.find(3, listOf(100, 1)), nullptr);
}

// Many threads asking for the same new sets at once: each set is built by one
// of them, the others scan meanwhile (null) or get the whole set; no thread
// ever sees a set that answers wrongly.
TEST(SharedNeighbourSets, AskedByThreadsAtOnce) {
    constexpr int64_t kNodes = 512;
    constexpr int kThreads = 4;
    const auto listFor = [](int64_t node) { return listOf(65 + node % 200, node % 5 + 1, node); };
    SharedNeighbourSets sets(kNodes, uint64_t{1} << 24);
    std::vector<int64_t> wrong(kThreads, 0);
    std::vector<const SharedNeighbourSets::Set*> last(kThreads * kNodes, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round)
                for (int64_t node = 0; node < kNodes; ++node) {
                    const std::vector<NodeId> list = listFor(node);
                    const SharedNeighbourSets::Set* set = sets.find(node, list);
                    if (!set) continue;
                    last[t * kNodes + node] = set;
                    for (const NodeId v : list) wrong[t] += !set->contains(v);
                    wrong[t] += set->contains(list.back() + 1);
                }
        });
    for (auto& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
    // Once built, every thread gets the same set.
    for (int64_t node = 0; node < kNodes; ++node) {
        const SharedNeighbourSets::Set* set = sets.find(node, listFor(node));
        ASSERT_NE(set, nullptr) << node;
        for (int t = 0; t < kThreads; ++t)
            if (last[t * kNodes + node]) {
                EXPECT_EQ(last[t * kNodes + node], set) << node;
            }
    }
}

}  // namespace
}  // namespace vornet
