// Vornet: the graph class behind Python's Graph. Owns one loaded GraphFile and
// answers the per-node questions that walks and samplers ask in their loops.
// The walk and sampling methods are defined in src/sampling, which builds on
// this header; nothing here includes sampling.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "base/node_check.h"
#include "graph/graph_file.h"

namespace vornet {

class AliasTable;
class HubMasses;
class SharedNeighbourSets;
class WeightBounds;
// Its definition gives the question count a default of 1, named here.
template <typename T, uintptr_t kQuestionsBeforeBuild>
class SharedNodeObjects;

class Vornet {
public:
    explicit Vornet(std::string filename);

    Vornet(const Vornet&) = delete;
    Vornet& operator=(const Vornet&) = delete;

    // 0 for ids outside 0 .. num_nodes - 1.
    int64_t getDegree(NodeId node) const;
    std::span<const NodeId> getNeighbours(NodeId node) const;
    std::span<const float> getWeights(NodeId node) const { return file.getWeights(node); }
    bool hasEdge(NodeId from, NodeId to) const;

    // Sampling; defined in src/sampling. Each fills a caller-owned row and draws
    // from the calling thread's generator.

    // Node2Vec-style walk of walk_length steps into out[0 .. walk_length]: the
    // first step follows the edge weights, later ones are weighted proposals
    // accepted with weight 1/p (back), 1 (a neighbour of the previous node) or
    // 1/q (further out). Dead ends (no out-edges, or out-weights all 0) and ids
    // at or above num_nodes repeat. p and q are those that batchRandomWalk
    // accepts.
    void randomWalk(NodeId start, int64_t walk_length, float p, float q, int64_t* out) const;
    // One later step from `current` (a node with out-edges, `table` its alias
    // table) given the node before it.
    NodeId secondOrderStep(NodeId current, NodeId previous, float p, float q,
                           const AliasTable& table) const;
    // Every step uniform over the stored out-edge positions; dead ends repeat,
    // ids at or above num_nodes throw.
    void uniformWalk(NodeId start, int64_t walk_length, int64_t* out) const;
    // Up to K distinct positions of the node's list, uniformly, into out[0 ..
    // min(degree, K) - 1]; cells beyond are not touched.
    void sampleNeighbours(NodeId node, int64_t K, int64_t* out) const;

    // The mapped file, and with it the counts and the weights flag.
    const GraphFile file;
    // The name it was opened by, made absolute against the working directory
    // of that moment: a pickle reopens the same file from any directory.
    const std::string filename;
    // Unique for the life of the process (addresses are reused after a graph
    // dies): per-thread state built for one graph is keyed by it.
    const uint64_t identity;

    // The most alias tables a thread keeps for a graph once the shared tables'
    // budget is spent: the interface's fixed capacity.
    static constexpr uint64_t kAliasCacheCapacity = 10000;

    // The nodes' largest weights for the weighted walks, shared by all threads
    // and made on first use, so that opening builds nothing; defined in
    // src/sampling.
    WeightBounds& weightBounds() const;
    // The hashed neighbour sets of its hubs, likewise.
    SharedNeighbourSets& neighbourSets() const;
    // The masses of hubs whose second-order steps fall back to an exact draw,
    // likewise.
    SharedNodeObjects<HubMasses, 1>& hubMasses() const;
    // The alias tables of the weighted walks, likewise.
    SharedNodeObjects<AliasTable, 1>& aliasTables() const;

    // The seed of the sampling calls (none: each thread's generator from the
    // random device). Setting one, even the same again, restarts the
    // numbering of the calls that draw from it.
    void setSeed(std::optional<uint64_t> seed);
    struct SeededCall {
        uint64_t seed;
        uint64_t number;  // 0 for the first call after setSeed
    };
    // Numbers a sampling call: the seed and the call's place in the sequence,
    // or nothing while no seed is set. Safe from any thread; concurrent calls
    // are numbered in the order they ask.
    std::optional<SeededCall> nextSeededCall() const;

private:
    mutable std::mutex seed_mutex_;
    std::optional<uint64_t> seed_;
    mutable uint64_t seeded_calls_ = 0;
    mutable std::once_flag weight_bounds_once_;
    // Shared, not unique: the type is complete only in src/sampling.
    mutable std::shared_ptr<WeightBounds> weight_bounds_;
    mutable std::once_flag neighbour_sets_once_;
    mutable std::shared_ptr<SharedNeighbourSets> neighbour_sets_;
    mutable std::once_flag hub_masses_once_;
    mutable std::shared_ptr<SharedNodeObjects<HubMasses, 1>> hub_masses_;
    mutable std::once_flag alias_tables_once_;
    mutable std::shared_ptr<SharedNodeObjects<AliasTable, 1>> alias_tables_;
};

}  // namespace vornet
