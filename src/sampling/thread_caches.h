// The calling thread's caches for the second-order walk, each bound to one
// graph: the alias tables and the hashed neighbour sets.
#pragma once

#include "graph/vornet.h"
#include "sampling/alias_cache.h"
#include "sampling/neighbour_set_cache.h"

namespace vornet {

// Node numbers mean different lists in different graphs, and a graph's address
// can be reused once it is gone, so each cache is keyed by the graph's identity
// and made anew when the thread walks another graph: it never serves another
// graph's data and never reads a graph that no longer exists.
AliasCache& threadAliasCache(const Vornet& graph);
NeighbourSetCache& threadNeighbourSets(const Vornet& graph);

}  // namespace vornet
