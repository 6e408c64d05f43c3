// NeighbourSetCache: one thread's hashed neighbour sets of the long lists of one
// graph. The second-order walk asks, for most proposals, whether the candidate
// is an out-neighbour of the previous node; for a hub that is a scan of its
// whole list each time. A set built once answers in O(1) from then on, and
// building it costs about one scan, so a hub never costs much more than before.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "graph/graph_format.h"

namespace vornet {

class NeighbourSetCache {
public:
    // Lists of this many entries or fewer are scanned: a few cache lines read
    // in order cost less than a set's random probe.
    static constexpr int64_t kScanLimit = 64;

    // At most `cell_budget` cells (8 bytes each) over all sets, in `slots`
    // places chosen by node number (a power of two).
    explicit NeighbourSetCache(uint64_t cell_budget = uint64_t{1} << 21, uint32_t slots = 4096);

    NeighbourSetCache(const NeighbourSetCache&) = delete;
    NeighbourSetCache& operator=(const NeighbourSetCache&) = delete;

    // Whether `list`, the out-neighbours of `node`, holds `target`. A list
    // longer than kScanLimit is answered from the node's set, built on first
    // use (evicting other sets to stay within the budget); a list too long for
    // the budget is scanned.
    bool contains(NodeId node, std::span<const NodeId> list, NodeId target);

    // Whether the node's set is held now, and the cells held over all sets.
    bool holds(NodeId node) const;
    uint64_t cells() const { return used_; }
    const uint64_t cell_budget;

private:
    // An open-addressing set of node ids, load at most one half, linear probes.
    struct Set {
        NodeId node = -1;  // -1: the slot is free
        uint64_t mask = 0;
        bool holds_empty_marker = false;  // kEmpty itself is in the list
        std::unique_ptr<NodeId[]> cells;
    };
    static constexpr NodeId kEmpty = INT64_MIN;

    static uint64_t hash(NodeId id) { return static_cast<uint64_t>(id) * 0x9E3779B97F4A7C15ull; }
    static bool setContains(const Set& set, NodeId target);
    Set& slotOf(NodeId node) { return slots_[(hash(node) >> 32) & (slots_.size() - 1)]; }
    const Set& slotOf(NodeId node) const {
        return slots_[(hash(node) >> 32) & (slots_.size() - 1)];
    }
    void release(Set& set);
    void build(Set& set, NodeId node, std::span<const NodeId> list, uint64_t capacity);

    std::vector<Set> slots_;
    uint64_t used_ = 0;
    size_t hand_ = 0;  // where eviction to make room looks next
};

}  // namespace vornet
