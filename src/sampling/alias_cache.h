// AliasCache: one thread's alias tables for one graph, least recently used out
// first, so that a table is built once per node and thread while it stays among
// the `capacity` most recently used.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <span>
#include <unordered_map>

#include "sampling/alias_table.h"

namespace vornet {

// A node's out-edge weights, valid until the next call; an empty span stands
// for equal weights.
using WeightsProvider = std::function<std::span<const float>(int64_t node)>;

// The table of a node's out-edge weights (an empty span: `degree` equal
// weights). Throws build's errors with the node named, and "Weights do not
// match the degree".
AliasTable buildAliasTableFor(int64_t node, int64_t degree, std::span<const float> weights);

class AliasCache {
public:
    AliasCache(uint64_t capacity, WeightsProvider weightsProvider);

    AliasCache(const AliasCache&) = delete;
    AliasCache& operator=(const AliasCache&) = delete;

    // The node's table, of `degree` columns; valid until the next get. A table
    // held for another degree is built anew (the mapped file changed). Throws
    // what the provider throws, and build's errors with the node named; then
    // leaves the cache as it was.
    const AliasTable& get(int64_t node, int64_t degree);

    uint64_t size() const { return entries.size(); }
    bool contains(int64_t node) const { return entries.contains(node); }

    const uint64_t capacity;

private:
    struct Entry {
        AliasTable table;
        std::list<int64_t>::iterator position;
    };

    WeightsProvider weightsProvider;
    std::unordered_map<int64_t, Entry> entries;
    std::list<int64_t> recency;  // most recently used first
};

}  // namespace vornet
