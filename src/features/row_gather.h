// Feature rows of many nodes in one call, copied in parallel into one
// caller-owned (n, feature_dim) buffer in the file's element type.
#pragma once

#include <cstdint>
#include <span>

#include "features/feature_store.h"

namespace vornet {

// Bytes of the (nodes.size(), feature_dim) matrix gatherRows writes; throws
// std::length_error when it does not fit in memory's sizes.
uint64_t gatheredBytes(const FeatureStore& store, uint64_t num_rows);

// Copies the row of nodes[i] into row i of `out`. Throws "Unsupported data
// type" first, then refuses an id outside 0 .. num_nodes - 1 with the usual
// node messages (the first such id in order), before copying anything;
// Interrupted when the caller's interrupt check says stop.
void gatherRows(const FeatureStore& store, std::span<const NodeId> nodes, unsigned char* out);

// Refuses (std::invalid_argument) a store with fewer rows than the graph has
// nodes: the rows of a mini-batch of that graph are not all in it.
void checkStoreCoversGraph(const FeatureStore& store, int64_t num_nodes);

}  // namespace vornet
