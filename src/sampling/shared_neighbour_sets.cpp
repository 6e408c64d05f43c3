// Building and probing the shared neighbour sets; SharedNodeObjects claims,
// publishes and keeps them. Threads that find a set being built scan the list
// meanwhile, as they would without the set.
#include "sampling/shared_neighbour_sets.h"

#include <algorithm>
#include <new>

#include "base/id_hash.h"
#include "graph/vornet.h"

namespace vornet {

uint64_t SharedNeighbourSets::budgetFor(int64_t num_edges) {
    const uint64_t half_the_neighbours = static_cast<uint64_t>(std::max<int64_t>(num_edges, 0)) * 4;
    return std::min<uint64_t>(half_the_neighbours, uint64_t{1} << 30);
}

uint64_t SharedNeighbourSets::Set::place(NodeId target) const {
    // The high bits of the hash scaled to the capacity.
    const uint64_t h = idHash(static_cast<uint64_t>(target));
    return static_cast<uint64_t>((static_cast<unsigned __int128>(h) * capacity_) >> 64);
}

bool SharedNeighbourSets::Set::contains(NodeId target) const {
    if (static_cast<uint64_t>(target) >= kEmpty) return false;  // no such id is held
    const uint32_t t = static_cast<uint32_t>(target);
    for (uint64_t i = place(target);;) {
        const uint32_t cell = cells_[i];
        if (cell == t) return true;
        if (cell == kEmpty) return false;
        if (++i == capacity_) i = 0;
    }
}

const SharedNeighbourSets::Set* SharedNeighbourSets::find(NodeId node,
                                                          std::span<const NodeId> list) {
    const uint64_t n = list.size();
    if (n <= static_cast<uint64_t>(kScanLimit)) return nullptr;
    const uint64_t capacity = 2 * n;
    const Set* set = sets_.find(node, capacity * sizeof(uint32_t), [&]() -> std::unique_ptr<Set> {
        try {
            auto built = std::make_unique<Set>();
            built->cells_.reset(new uint32_t[capacity]);
            std::fill_n(built->cells_.get(), capacity, Set::kEmpty);
            built->capacity_ = capacity;
            built->list_size_ = n;
            for (const NodeId v : list) {
                if (static_cast<uint64_t>(v) >= Set::kEmpty)
                    return nullptr;  // an id the cells cannot hold
                uint64_t i = built->place(v);
                while (built->cells_[i] != Set::kEmpty && built->cells_[i] != v)
                    if (++i == capacity) i = 0;
                built->cells_[i] = static_cast<uint32_t>(v);
            }
            return built;
        } catch (const std::bad_alloc&) {
            return nullptr;  // the list can still be scanned
        }
    });
    // A set is only good for the list it was built from (the mapped file may
    // have been rewritten since).
    return set != nullptr && set->list_size_ == n ? set : nullptr;
}

SharedNeighbourSets& Vornet::neighbourSets() const {
    std::call_once(neighbour_sets_once_, [this] {
        neighbour_sets_ = std::make_shared<SharedNeighbourSets>(
            file.num_nodes, SharedNeighbourSets::budgetFor(file.num_edges));
    });
    return *neighbour_sets_;
}

}  // namespace vornet
