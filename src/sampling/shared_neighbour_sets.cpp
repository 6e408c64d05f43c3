// Building, publishing and probing the shared neighbour sets. A thread claims
// a node's directory entry before it builds, so each set is built once; it
// publishes the set with a release store, so a thread that loads the pointer
// (acquire) sees every cell. Threads that find an entry claimed scan the list
// meanwhile, as they would without the set.
#include "sampling/shared_neighbour_sets.h"

#include <algorithm>
#include <new>

#include "graph/vornet.h"

namespace vornet {

uint64_t SharedNeighbourSets::budgetFor(int64_t num_edges) {
    const uint64_t half_the_neighbours = static_cast<uint64_t>(std::max<int64_t>(num_edges, 0)) * 4;
    return std::min<uint64_t>(half_the_neighbours, uint64_t{1} << 30);
}

SharedNeighbourSets::SharedNeighbourSets(int64_t num_nodes, uint64_t budget_bytes)
    : budget_bytes(budget_bytes),
      directory_(static_cast<std::atomic<uintptr_t>*>(std::calloc(
          static_cast<size_t>(std::max<int64_t>(num_nodes, 1)), sizeof(std::atomic<uintptr_t>)))) {
    static_assert(sizeof(std::atomic<uintptr_t>) == sizeof(uintptr_t) &&
                  std::atomic<uintptr_t>::is_always_lock_free);
    if (!directory_) throw std::bad_alloc();
}

SharedNeighbourSets::~SharedNeighbourSets() = default;

uint64_t SharedNeighbourSets::Set::place(NodeId target) const {
    // A multiplicative hash, then its high bits scaled to the capacity.
    const uint64_t h = static_cast<uint64_t>(target) * 0x9E3779B97F4A7C15ull;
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
    std::atomic<uintptr_t>& entry = directory_[node];
    uintptr_t seen = entry.load(std::memory_order_acquire);
    for (;;) {
        if (seen >= kFirstAddress) {
            // A set is only good for the list it was built from (the mapped
            // file may have been rewritten since).
            const Set* set = reinterpret_cast<const Set*>(seen);
            return set->list_size_ == n ? set : nullptr;
        }
        if (seen == kBuilding || seen == kNone) return nullptr;
        const uintptr_t next = seen + 1 < kQuestionsBeforeBuild ? seen + 1 : kBuilding;
        if (entry.compare_exchange_weak(seen, next, std::memory_order_acquire)) {
            if (next != kBuilding) return nullptr;
            break;  // this thread builds the set
        }
    }
    uintptr_t published = kNone;
    const uint64_t capacity = 2 * n;
    const uint64_t bytes = capacity * sizeof(uint32_t);
    if (used_.fetch_add(bytes, std::memory_order_relaxed) + bytes > budget_bytes) {
        used_.fetch_sub(bytes, std::memory_order_relaxed);
    } else {
        try {
            auto set = std::make_unique<Set>();
            set->cells_.reset(new uint32_t[capacity]);
            std::fill_n(set->cells_.get(), capacity, Set::kEmpty);
            set->capacity_ = capacity;
            set->list_size_ = n;
            bool fits = true;
            for (const NodeId v : list) {
                if (static_cast<uint64_t>(v) >= Set::kEmpty) {
                    fits = false;  // an id the cells cannot hold
                    break;
                }
                uint64_t i = set->place(v);
                while (set->cells_[i] != Set::kEmpty && set->cells_[i] != v)
                    if (++i == capacity) i = 0;
                set->cells_[i] = static_cast<uint32_t>(v);
            }
            if (fits) {
                std::lock_guard<std::mutex> lock(owned_mutex_);
                owned_.push_back(std::move(set));
                published = reinterpret_cast<uintptr_t>(owned_.back().get());
            } else {
                used_.fetch_sub(bytes, std::memory_order_relaxed);
            }
        } catch (const std::bad_alloc&) {
            used_.fetch_sub(bytes, std::memory_order_relaxed);  // the list can still be scanned
        }
    }
    entry.store(published, std::memory_order_release);
    return published == kNone ? nullptr : reinterpret_cast<const Set*>(published);
}

SharedNeighbourSets& Vornet::neighbourSets() const {
    std::call_once(neighbour_sets_once_, [this] {
        neighbour_sets_ = std::make_shared<SharedNeighbourSets>(
            file.num_nodes, SharedNeighbourSets::budgetFor(file.num_edges));
    });
    return *neighbour_sets_;
}

}  // namespace vornet
