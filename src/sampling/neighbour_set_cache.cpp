// Building and probing the hashed neighbour sets. Each node has one place in the
// slot table, so a lookup is one hash and one comparison; the cells of all sets
// together stay within the budget by freeing other sets, in turn, before a new
// one is built.
#include "sampling/neighbour_set_cache.h"

#include <algorithm>
#include <bit>

namespace vornet {

namespace {

// The plain test, for short lists and for lists too long to hash. Blocks of
// eight compare without branches, which the compiler turns into vector code.
bool scan(std::span<const NodeId> list, NodeId target) {
    const NodeId* v = list.data();
    size_t left = list.size();
    for (; left >= 8; v += 8, left -= 8) {
        bool found = false;
        for (int i = 0; i < 8; ++i) found |= v[i] == target;
        if (found) return true;
    }
    for (; left > 0; ++v, --left)
        if (*v == target) return true;
    return false;
}

}  // namespace

NeighbourSetCache::NeighbourSetCache(uint64_t cell_budget, uint32_t slots)
    : cell_budget(cell_budget), slots_(std::bit_ceil(std::max<uint32_t>(slots, 1))) {}

bool NeighbourSetCache::contains(NodeId node, std::span<const NodeId> list, NodeId target) {
    const uint64_t n = list.size();
    if (n <= static_cast<uint64_t>(kScanLimit)) return scan(list, target);
    Set& set = slotOf(node);
    if (set.node != node) {
        const uint64_t capacity = std::bit_ceil(2 * n);
        if (capacity > cell_budget) return scan(list, target);
        build(set, node, list, capacity);
    }
    return setContains(set, target);
}

bool NeighbourSetCache::holds(NodeId node) const { return slotOf(node).node == node; }

bool NeighbourSetCache::setContains(const Set& set, NodeId target) {
    if (target == kEmpty) return set.holds_empty_marker;
    const int shift = 64 - std::countr_zero(set.mask + 1);
    for (uint64_t i = hash(target) >> shift;; i = (i + 1) & set.mask) {
        const NodeId cell = set.cells[i];
        if (cell == target) return true;
        if (cell == kEmpty) return false;
    }
}

void NeighbourSetCache::release(Set& set) {
    if (set.node < 0) return;
    used_ -= set.mask + 1;
    set.node = -1;
    set.cells.reset();
    set.mask = 0;
}

void NeighbourSetCache::build(Set& set, NodeId node, std::span<const NodeId> list,
                              uint64_t capacity) {
    release(set);
    while (used_ + capacity > cell_budget) {
        release(slots_[hand_]);
        hand_ = (hand_ + 1) & (slots_.size() - 1);
    }
    // The set stays free until it is whole, also if the allocation fails.
    std::unique_ptr<NodeId[]> cells(new NodeId[capacity]);
    std::fill_n(cells.get(), capacity, kEmpty);
    const uint64_t mask = capacity - 1;
    const int shift = 64 - std::countr_zero(capacity);
    bool holds_empty_marker = false;
    for (const NodeId v : list) {
        if (v == kEmpty) {
            holds_empty_marker = true;
            continue;
        }
        uint64_t i = hash(v) >> shift;
        while (cells[i] != kEmpty && cells[i] != v) i = (i + 1) & mask;
        cells[i] = v;
    }
    set.cells = std::move(cells);
    set.mask = mask;
    set.holds_empty_marker = holds_empty_marker;
    set.node = node;
    used_ += capacity;
}

}  // namespace vornet
