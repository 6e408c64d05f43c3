// SharedNodeObjects: one object per node of a graph (an alias table, a hub's
// masses, a hub's neighbour set), built by a thread that asks, published to
// every thread and kept for the life of the graph, within a byte budget.
// Lookups take no lock: a thread claims a node's directory entry before it
// builds, so each object is built once, and publishes it with a release store,
// so a thread that loads the address (acquire) sees the whole object. A thread
// that finds the entry claimed, or the budget spent, answers null and does
// without. An object can wait for its node's kQuestionsBeforeBuild-th
// question, so that nodes asked about rarely never cost a build.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "base/huge_pages.h"
#include "base/prefetch.h"
#include "graph/graph_format.h"

namespace vornet {

template <typename T, uintptr_t kQuestionsBeforeBuild = 1>
class SharedNodeObjects {
public:
    // Nothing is allocated up front but the directory, zero pages of 8 bytes
    // a node that the system backs only where an entry is written (in 2 MiB
    // pieces where it can: huge_pages.h).
    SharedNodeObjects(int64_t num_nodes, uint64_t budget_bytes)
        : budget_bytes(budget_bytes),
          directory_(static_cast<std::atomic<uintptr_t>*>(
              std::calloc(static_cast<size_t>(std::max<int64_t>(num_nodes, 1)),
                          sizeof(std::atomic<uintptr_t>)))) {
        static_assert(sizeof(std::atomic<uintptr_t>) == sizeof(uintptr_t) &&
                      std::atomic<uintptr_t>::is_always_lock_free);
        if (!directory_) throw std::bad_alloc();
        adviseHugePages(directory_.get(), static_cast<size_t>(std::max<int64_t>(num_nodes, 1)) *
                                              sizeof(std::atomic<uintptr_t>));
    }

    SharedNodeObjects(const SharedNodeObjects&) = delete;
    SharedNodeObjects& operator=(const SharedNodeObjects&) = delete;

    // The node's object (node in 0 .. num_nodes - 1), or null: asked about
    // fewer than kQuestionsBeforeBuild times, being built by another thread
    // right now, or `bytes` more would pass the budget. The asker of the
    // kQuestionsBeforeBuild-th question builds it with build(), which returns
    // a std::unique_ptr<T> or null (nothing to keep); what build throws leaves
    // the entry unasked, so that the next asker builds and throws again.
    // Objects stay valid for the life of this one.
    template <typename Build>
    const T* find(NodeId node, uint64_t bytes, const Build& build) {
        std::atomic<uintptr_t>& entry = directory_[node];
        uintptr_t seen = entry.load(std::memory_order_acquire);
        for (;;) {
            if (seen >= kFirstAddress) return reinterpret_cast<const T*>(seen);
            if (seen == kBuilding || seen == kNone) return nullptr;
            const uintptr_t next = seen + 1 < kQuestionsBeforeBuild ? seen + 1 : kBuilding;
            if (entry.compare_exchange_weak(seen, next, std::memory_order_acquire)) {
                if (next != kBuilding) return nullptr;
                break;  // this thread builds
            }
        }
        if (used_.fetch_add(bytes, std::memory_order_relaxed) + bytes > budget_bytes) {
            used_.fetch_sub(bytes, std::memory_order_relaxed);
            entry.store(kNone, std::memory_order_release);
            return nullptr;
        }
        std::unique_ptr<T> object;
        try {
            object = build();
        } catch (...) {
            used_.fetch_sub(bytes, std::memory_order_relaxed);
            entry.store(0, std::memory_order_release);
            throw;
        }
        uintptr_t published = kNone;
        if (object) {
            try {
                std::lock_guard<std::mutex> lock(owned_mutex_);
                owned_.push_back(std::move(object));
                published = reinterpret_cast<uintptr_t>(owned_.back().get());
            } catch (const std::bad_alloc&) {
                object.reset();  // not kept: askers do without
            }
        }
        if (published == kNone) used_.fetch_sub(bytes, std::memory_order_relaxed);
        entry.store(published, std::memory_order_release);
        return published == kNone ? nullptr : reinterpret_cast<const T*>(published);
    }

    // Asks for the node's directory entry ahead of use.
    void prefetch(NodeId node) const { prefetchLine(directory_.get() + node); }
    // Asks for the node's object, where it has one, once its entry is at hand.
    void prefetchObject(NodeId node) const {
        const uintptr_t seen = directory_[node].load(std::memory_order_relaxed);
        if (seen >= kFirstAddress) prefetchLine(reinterpret_cast<const void*>(seen));
    }

    uint64_t bytesUsed() const { return used_.load(std::memory_order_relaxed); }
    const uint64_t budget_bytes;

private:
    // A directory entry: the questions so far (0 .. kQuestionsBeforeBuild -
    // 1), then kBuilding while one thread builds, then the object's address
    // or kNone. No object lives at an address this low.
    static_assert(kQuestionsBeforeBuild >= 1 && kQuestionsBeforeBuild + 1 < 4096);
    static constexpr uintptr_t kBuilding = kQuestionsBeforeBuild;
    static constexpr uintptr_t kNone = kQuestionsBeforeBuild + 1;
    static constexpr uintptr_t kFirstAddress = 4096;

    struct Free {
        void operator()(void* p) const { std::free(p); }
    };
    std::unique_ptr<std::atomic<uintptr_t>[], Free> directory_;
    std::atomic<uint64_t> used_{0};
    std::mutex owned_mutex_;  // taken only to keep a new object
    std::vector<std::unique_ptr<T>> owned_;
};

// The budget of one graph's shared objects of one kind (alias tables, hub
// masses): the bytes of its neighbour array, but at least 16 MiB (a small
// graph's hubs fit) and at most 1 GiB.
inline uint64_t sharedNodeObjectsBudget(int64_t num_edges) {
    const uint64_t neighbour_bytes = static_cast<uint64_t>(std::max<int64_t>(num_edges, 0)) * 8;
    return std::clamp<uint64_t>(neighbour_bytes, uint64_t{1} << 24, uint64_t{1} << 30);
}

}  // namespace vornet
