// The alias tables of a graph's nodes, shared by all threads (SharedNodeObjects
// over AliasTable), within a budget: as many bytes as the graph's neighbour
// array (8 bytes a column, so the tables of nearly all of a graph's nodes fit,
// should they all need one), but at least 16 MiB and at most 1 GiB. A node whose table does
// not fit draws from the thread's cache of tables (alias_cache.h).
#pragma once

#include <cstdint>

#include "sampling/alias_table.h"
#include "sampling/shared_node_objects.h"

namespace vornet {

// The bytes a node's table of `degree` columns counts against the budget.
uint64_t aliasTableBytes(int64_t degree);

}  // namespace vornet
