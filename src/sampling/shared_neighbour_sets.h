// SharedNeighbourSets: hashed neighbour sets of a graph's long lists, built
// once and read by every thread. The second-order walk asks, for many
// proposals, whether the candidate neighbours the previous node, and the
// previous node is most often a hub (a walk meets a node about as often as its
// degree), whose list would be scanned whole. A thread's own cache of sets
// (neighbour_set_cache.h) holds few of a large graph's hubs and evicts them to
// make room, so they would be scanned and built again and again; sets shared
// by all threads are built once per graph, within a budget, and never evicted.
// The thread's cache answers for the lists these do not hold.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "graph/graph_format.h"
#include "sampling/shared_node_objects.h"

namespace vornet {

class SharedNeighbourSets {
public:
    // An open-addressing set of 32-bit ids, load at most one half, linear
    // probes: half the bytes of 64-bit cells, so twice the lists fit.
    class Set {
    public:
        bool contains(NodeId target) const;
        // The cell where the search for target starts, to prefetch it.
        const uint32_t* home(NodeId target) const { return cells_.get() + place(target); }
        uint64_t size() const { return list_size_; }

    private:
        friend class SharedNeighbourSets;
        static constexpr uint32_t kEmpty = UINT32_MAX;  // marks a free cell; never an id held

        uint64_t place(NodeId target) const;

        std::unique_ptr<uint32_t[]> cells_;
        uint64_t capacity_ = 0;
        uint64_t list_size_ = 0;  // the length of the list it was built from
    };

    // Lists of this many entries or fewer are scanned, as in a thread's cache.
    static constexpr int64_t kScanLimit = 64;

    // A set is built once its node has been asked about this many times: a
    // hub asked about once (many of a large graph's, in a batch) costs one
    // scan and no set, while one asked about again pays for its set soon. A
    // walk asks several questions at each step past a hub, so waiting for
    // more left most hubs of a batch scanned again and again: the first
    // batch over a new Graph took 3x a later one, and the second still 1.3x.
    static constexpr uintptr_t kQuestionsBeforeBuild = 2;

    // The budget: the cells of all sets take at most half the bytes of the
    // graph's neighbour array (4 bytes a cell, two cells an entry: so lists
    // holding a quarter of the edges at most), and never more than 1 GiB,
    // whatever the graph's size.
    static uint64_t budgetFor(int64_t num_edges);

    SharedNeighbourSets(int64_t num_nodes, uint64_t budget_bytes)
        : sets_(num_nodes, budget_bytes) {}

    // The set of `list`, the out-neighbours of `node` (in 0 .. num_nodes - 1),
    // built by the thread that asks the kQuestionsBeforeBuild-th time, while
    // the budget lasts. Null for a list to ask about another way: one of
    // kScanLimit entries or fewer, one asked about fewer times, one another
    // thread is building the set of right now, one that did not fit the
    // budget, or one with an id outside 0 .. 2^32 - 2. Sets stay valid for the
    // life of this object.
    const Set* find(NodeId node, std::span<const NodeId> list);

    // Asks for the node's directory entry ahead of use.
    void prefetch(NodeId node) const { sets_.prefetch(node); }
    // Asks for the header of the node's set, where it has one, once its
    // entry is at hand: find reads it right after the entry.
    void prefetchSet(NodeId node) const { sets_.prefetchObject(node); }

    uint64_t bytesUsed() const { return sets_.bytesUsed(); }

private:
    SharedNodeObjects<Set, kQuestionsBeforeBuild> sets_;
};

}  // namespace vornet
