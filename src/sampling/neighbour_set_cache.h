// NeighbourSetCache: one thread's hashed neighbour sets of the long lists of one
// graph. The second-order walk asks, for most proposals, whether the candidate
// is an out-neighbour of the previous node; for a hub that is a scan of its
// whole list each time. A set built once answers in O(1) from then on, and
// building it costs about one scan, so a hub never costs much more than its
// scans would. It serves the lists the graph's shared sets
// (shared_neighbour_sets.h) do not hold: those past their budget, those with
// ids beyond 32 bits and those another thread is building the set of.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/id_hash.h"
#include "graph/graph_format.h"

namespace vornet {

class NeighbourSetCache {
public:
    // Lists of this many entries or fewer are scanned: a few cache lines read
    // in order cost less than a set's random probe.
    static constexpr int64_t kScanLimit = 64;

    // An open-addressing set of node ids, load at most one half, linear probes.
    class Set {
    public:
        bool contains(NodeId target) const;
        // The cell where the search for target starts, to prefetch it.
        const NodeId* home(NodeId target) const { return cells_.get() + (hash(target) >> shift_); }

    private:
        friend class NeighbourSetCache;
        static constexpr NodeId kEmpty = INT64_MIN;  // marks a free cell

        std::unique_ptr<NodeId[]> cells_;
        uint64_t mask_ = 0;
        uint64_t list_size_ = 0;  // the length of the list it was built from
        int shift_ = 64;
        bool holds_empty_marker_ = false;  // kEmpty itself is in the list
    };

    // A set is built once its list has been asked about this many times in a
    // row at its place (other nodes' questions there start the count again):
    // building costs a few scans, and most hubs of a large graph are met too
    // rarely to earn their set back before it would be evicted.
    static constexpr uint32_t kQuestionsBeforeBuild = 16;

    // At most `cell_budget` cells (8 bytes each) over all sets, in `slots`
    // places chosen by node number (rounded up to a power of two). The
    // defaults: 32 MiB a thread, sets for lists of up to 2^21 entries in all,
    // which bounds the whole team's memory; 8192 places, so that a few
    // thousand hubs seldom contend for one, in well under a MiB of slots.
    explicit NeighbourSetCache(uint64_t cell_budget = uint64_t{1} << 22, uint32_t slots = 8192);

    NeighbourSetCache(const NeighbourSetCache&) = delete;
    NeighbourSetCache& operator=(const NeighbourSetCache&) = delete;

    // The set of `list`, the out-neighbours of `node`, built when it has been
    // asked for often enough (evicting other sets to stay within the budget).
    // Null for a list to scan instead: one of kScanLimit entries or fewer, one
    // without a set yet, or one too long for the budget. Valid until the next
    // call of find or contains.
    const Set* find(NodeId node, std::span<const NodeId> list);

    // Whether `list`, the out-neighbours of `node`, holds `target`.
    bool contains(NodeId node, std::span<const NodeId> list, NodeId target) {
        const Set* set = find(node, list);
        return set ? set->contains(target) : scan(list, target);
    }
    static bool scan(std::span<const NodeId> list, NodeId target);

    // Whether the node's set is held now, and the cells held over all sets.
    bool holds(NodeId node) const;
    uint64_t cells() const { return used_; }
    const uint64_t cell_budget;

private:
    struct Slot {
        NodeId node = -1;  // whose set is held; -1: none
        Set set;
        NodeId asked = -1;       // the node last asked about here without a set
        uint32_t questions = 0;  // how many times in a row
    };

    static uint64_t hash(NodeId id) { return idHash(static_cast<uint64_t>(id)); }
    size_t placeOf(NodeId node) const { return (hash(node) >> 32) & (slots_.size() - 1); }
    void release(Slot& slot);
    void build(Slot& slot, NodeId node, std::span<const NodeId> list, uint64_t capacity);

    std::vector<Slot> slots_;
    uint64_t used_ = 0;
    size_t hand_ = 0;  // where eviction to make room looks next
};

}  // namespace vornet
