// Building and probing the hashed neighbour sets. Each node has one place in the
// slot table, so a lookup is one hash and one comparison; a place builds the
// set of a node asked about repeatedly, and the cells of all sets together
// stay within the budget by freeing other sets, in turn, before a new one is
// built.
#include "sampling/neighbour_set_cache.h"

#include <algorithm>
#include <bit>
#include <new>

namespace vornet {

NeighbourSetCache::NeighbourSetCache(uint64_t cell_budget, uint32_t slots)
    : cell_budget(cell_budget), slots_(std::bit_ceil(std::max<uint32_t>(slots, 1))) {}

// GCC adds a copy of the function for processors with AVX2, chosen when the
// module is loaded; other compilers (the fuzzing build) make the plain one.
#if defined(__GNUC__) && !defined(__clang__)
#define VORNET_AVX2_CLONE __attribute__((target_clones("avx2", "default")))
#else
#define VORNET_AVX2_CLONE
#endif

// Blocks of eight compare without branches, which the compiler turns into
// vector code: four ids an instruction with AVX2.
VORNET_AVX2_CLONE bool NeighbourSetCache::scan(std::span<const NodeId> list, NodeId target) {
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

const NeighbourSetCache::Set* NeighbourSetCache::find(NodeId node, std::span<const NodeId> list) {
    const uint64_t n = list.size();
    if (n <= static_cast<uint64_t>(kScanLimit)) return nullptr;
    Slot& slot = slots_[placeOf(node)];
    // A set is only good for the list it was built from: a node whose list
    // changed length (the mapped file was rewritten) gets a new one.
    if (slot.node == node && slot.set.list_size_ != n) release(slot);
    if (slot.node != node) {
        if (slot.asked != node) {
            slot.asked = node;
            slot.questions = 0;
        }
        if (++slot.questions < kQuestionsBeforeBuild) return nullptr;
        const uint64_t capacity = std::bit_ceil(2 * n);
        if (capacity > cell_budget) return nullptr;
        try {
            build(slot, node, list, capacity);
        } catch (const std::bad_alloc&) {
            return nullptr;  // no room for a set: the list can still be scanned
        }
    }
    return &slot.set;
}

bool NeighbourSetCache::holds(NodeId node) const { return slots_[placeOf(node)].node == node; }

bool NeighbourSetCache::Set::contains(NodeId target) const {
    if (target == kEmpty) return holds_empty_marker_;
    for (uint64_t i = hash(target) >> shift_;; i = (i + 1) & mask_) {
        const NodeId cell = cells_[i];
        if (cell == target) return true;
        if (cell == kEmpty) return false;
    }
}

void NeighbourSetCache::release(Slot& slot) {
    if (slot.node < 0) return;
    used_ -= slot.set.mask_ + 1;
    slot.node = -1;
    slot.set = Set();
}

void NeighbourSetCache::build(Slot& slot, NodeId node, std::span<const NodeId> list,
                              uint64_t capacity) {
    release(slot);
    while (used_ + capacity > cell_budget) {
        release(slots_[hand_]);
        hand_ = (hand_ + 1) & (slots_.size() - 1);
    }
    // The slot stays free until its set is whole, also if the allocation fails.
    Set set;
    set.cells_.reset(new NodeId[capacity]);
    std::fill_n(set.cells_.get(), capacity, Set::kEmpty);
    set.mask_ = capacity - 1;
    set.list_size_ = list.size();
    set.shift_ = 64 - std::countr_zero(capacity);
    for (const NodeId v : list) {
        if (v == Set::kEmpty) {
            set.holds_empty_marker_ = true;
            continue;
        }
        uint64_t i = hash(v) >> set.shift_;
        while (set.cells_[i] != Set::kEmpty && set.cells_[i] != v) i = (i + 1) & set.mask_;
        set.cells_[i] = v;
    }
    slot.set = std::move(set);
    slot.node = node;
    slot.asked = -1;  // once evicted, the set must be asked for anew
    slot.questions = 0;
    used_ += capacity;
}

}  // namespace vornet
