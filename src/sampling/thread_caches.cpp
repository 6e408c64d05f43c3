// Thread-local storage of the walk caches, rebound when the graph changes.
#include "sampling/thread_caches.h"

#include <cstdint>
#include <memory>
#include <span>

namespace vornet {

namespace {

// The thread's cache of type Cache for `graph`, made by make(graph) when the
// thread has none or has one for another graph. The old one is dropped first,
// so that two never coexist.
template <typename Cache, typename Make>
Cache& boundToGraph(const Vornet& graph, const Make& make) {
    thread_local std::unique_ptr<Cache> cache;
    thread_local uint64_t bound_to = 0;
    if (!cache || bound_to != graph.identity) {
        cache.reset();
        bound_to = 0;
        cache = make(graph);
        bound_to = graph.identity;
    }
    return *cache;
}

}  // namespace

AliasCache& threadAliasCache(const Vornet& graph) {
    return boundToGraph<AliasCache>(graph, [](const Vornet& g) {
        return std::make_unique<AliasCache>(Vornet::kAliasCacheCapacity, [&g](int64_t node) {
            return g.file.has_weights ? g.getWeights(node) : std::span<const float>();
        });
    });
}

NeighbourSetCache& threadNeighbourSets(const Vornet& graph) {
    return boundToGraph<NeighbourSetCache>(
        graph, [](const Vornet&) { return std::make_unique<NeighbourSetCache>(); });
}

}  // namespace vornet
