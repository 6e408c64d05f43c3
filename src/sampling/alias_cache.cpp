// The cache's lookup: a hit relinks one list node and allocates nothing; a miss
// builds the table before anything is evicted, so a failed build changes nothing.
#include "sampling/alias_cache.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace vornet {

AliasCache::AliasCache(uint64_t capacity, WeightsProvider weightsProvider)
    : capacity(capacity), weightsProvider(std::move(weightsProvider)) {
    // Sized once, so that filling the cache never rehashes.
    entries.reserve(std::min<uint64_t>(capacity, 1u << 20));
}

const AliasTable& AliasCache::get(int64_t node, int64_t degree) {
    if (const auto hit = entries.find(node); hit != entries.end()) {
        recency.splice(recency.begin(), recency, hit->second.position);
        return hit->second.table;
    }

    // The provider's span stays valid while the table is built (for a graph it
    // is the node's run of the mapped weights), so it is read in place.
    AliasTable table;
    if (const std::span<const float> weights = weightsProvider(node); !weights.empty())
        table = AliasTable::build(weights);
    else if (degree > 0)
        table = AliasTable::build(std::vector<float>(static_cast<size_t>(degree), 1.0f));

    if (recency.size() >= capacity && !recency.empty()) {
        entries.erase(recency.back());
        recency.pop_back();
    }
    recency.push_front(node);
    try {
        return entries.try_emplace(node, Entry{std::move(table), recency.begin()})
            .first->second.table;
    } catch (...) {
        recency.pop_front();  // keep the list and the map holding the same nodes
        throw;
    }
}

}  // namespace vornet
