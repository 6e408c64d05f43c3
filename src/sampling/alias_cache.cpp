// The cache's lookup: a hit relinks one list node and allocates nothing; a miss
// builds the table before anything is evicted, so a failed build changes nothing.
#include "sampling/alias_cache.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vornet {

AliasCache::AliasCache(uint64_t capacity, WeightsProvider weightsProvider)
    : capacity(capacity), weightsProvider(std::move(weightsProvider)) {
    // Sized once, so that filling the cache never rehashes.
    entries.reserve(std::min<uint64_t>(capacity, 1u << 20));
}

// Build's errors name the node, so that a batch's error says which node's
// weights to look at.
AliasTable buildAliasTableFor(int64_t node, int64_t degree, std::span<const float> weights) {
    try {
        if (!weights.empty()) {
            if (static_cast<int64_t>(weights.size()) != degree)
                throw std::runtime_error("Weights do not match the degree");
            return AliasTable::build(weights);
        }
        if (degree > 0)
            return AliasTable::build(std::vector<float>(static_cast<size_t>(degree), 1.0f));
        return AliasTable();
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string(e.what()) + " (node " + std::to_string(node) + ")");
    }
}

const AliasTable& AliasCache::get(int64_t node, int64_t degree) {
    const auto hit = entries.find(node);
    // A table is only good for the degree it was built for: the caller draws
    // places below its degree from it.
    if (hit != entries.end() && hit->second.table.count == degree) {
        recency.splice(recency.begin(), recency, hit->second.position);
        return hit->second.table;
    }

    // The provider's span stays valid while the table is built (for a graph it
    // is the node's run of the mapped weights), so it is read in place.
    AliasTable table = buildAliasTableFor(node, degree, weightsProvider(node));

    if (hit != entries.end()) {  // the node's degree changed: replace its table
        hit->second.table = std::move(table);
        recency.splice(recency.begin(), recency, hit->second.position);
        return hit->second.table;
    }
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
