// Each hop runs in three passes: the sample sizes of the frontier (serial, it
// is a read of two offsets per node), the draws into one flat array at those
// offsets (parallel over the frontier, every node writing its own run), and
// the numbering of the nodes reached (serial, so that local ids follow the
// order of discovery and do not depend on the thread count).
#include "sampling/minibatch.h"

#include <omp.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "sampling/batch_driver.h"

namespace vornet {

namespace {

// Global id -> local id, by open addressing with linear probing. Ids are
// checked non-negative before they get here, so -1 marks an empty slot.
class LocalIds {
public:
    explicit LocalIds(size_t expected) { rehash(capacityFor(expected)); }

    // The local id of `node`, giving it `next` when it has none yet; `added`
    // tells which.
    int64_t find_or_add(NodeId node, int64_t next, bool& added) {
        if ((size_ + 1) * 2 > keys_.size()) rehash(keys_.size() * 2);
        size_t slot = home(node);
        while (keys_[slot] != -1) {
            if (keys_[slot] == node) {
                added = false;
                return values_[slot];
            }
            slot = (slot + 1) & mask_;
        }
        keys_[slot] = node;
        values_[slot] = next;
        ++size_;
        added = true;
        return next;
    }

private:
    static size_t capacityFor(size_t expected) {
        size_t capacity = 16;
        while (capacity < expected * 2) capacity *= 2;
        return capacity;
    }

    size_t home(NodeId node) const {
        // Fibonacci hashing: consecutive ids land far apart.
        return static_cast<size_t>((static_cast<uint64_t>(node) * 0x9E3779B97F4A7C15ull) >> shift_);
    }

    void rehash(size_t capacity) {
        std::vector<NodeId> keys(capacity, -1);
        std::vector<int64_t> values(capacity);
        keys.swap(keys_);
        values.swap(values_);
        mask_ = capacity - 1;
        shift_ = 64 - static_cast<unsigned>(__builtin_ctzll(capacity));
        for (size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] == -1) continue;
            size_t slot = home(keys[i]);
            while (keys_[slot] != -1) slot = (slot + 1) & mask_;
            keys_[slot] = keys[i];
            values_[slot] = values[i];
        }
    }

    std::vector<NodeId> keys_;
    std::vector<int64_t> values_;
    size_t size_ = 0;
    size_t mask_ = 0;
    unsigned shift_ = 0;
};

// Below this many frontier nodes a parallel region costs more than the draws.
constexpr int64_t kParallelFrontier = 64;

// Draws the sample of frontier[i] into sampled[first[i] .. first[i + 1]).
void drawHop(const Vornet& graph, std::span<const NodeId> frontier, int64_t K,
             const std::vector<int64_t>& first, NodeId* sampled) {
    const int64_t n = static_cast<int64_t>(frontier.size());
    FirstFailure failure;
#pragma omp parallel if (n >= kParallelFrontier)
    {
        FirstFailure mine;
#pragma omp for schedule(static)
        for (int64_t i = 0; i < n; ++i) {
            if (mine) continue;
            try {
                graph.sampleNeighbours(frontier[i], K, sampled + first[i]);
            } catch (...) {
                mine.keep(i, std::current_exception());
            }
        }
        if (mine) {
#pragma omp critical(vornet_minibatch_error)
            failure.keep(mine.row, std::move(mine.error));
        }
    }
    if (failure) std::rethrow_exception(failure.error);
}

}  // namespace

MiniBatch sampleMiniBatch(const Vornet& graph, std::span<const NodeId> seeds,
                          std::span<const int64_t> fanouts) {
    for (const int64_t K : fanouts)
        if (K < -1)
            throw std::invalid_argument(
                "fan-out must be -1 (all neighbours) or a count of at least 0");
    for (const NodeId seed : seeds) checkNode(seed, graph.num_nodes);

    MiniBatch batch;
    batch.nodes.assign(seeds.begin(), seeds.end());
    LocalIds local(seeds.size());
    for (size_t i = 0; i < seeds.size(); ++i) {
        bool added;
        local.find_or_add(seeds[i], static_cast<int64_t>(i), added);
    }

    // The frontier as a range of batch.nodes: the seeds, then each hop's new nodes.
    size_t frontier_begin = 0;
    std::vector<int64_t> first;
    std::vector<NodeId> sampled;
    for (const int64_t fanout : fanouts) {
        const size_t frontier_end = batch.nodes.size();
        const size_t frontier_size = frontier_end - frontier_begin;
        // Valid until the numbering below appends to batch.nodes.
        const std::span<const NodeId> frontier(batch.nodes.data() + frontier_begin, frontier_size);
        first.assign(frontier_size + 1, 0);
        for (size_t i = 0; i < frontier_size; ++i) {
            const int64_t degree = graph.getDegree(frontier[i]);
            first[i + 1] = first[i] + (fanout == -1 ? degree : std::min(degree, fanout));
        }
        const int64_t num_edges = first.back();
        sampled.resize(static_cast<size_t>(num_edges));
        // All of a node's neighbours: K = degree takes its list without a draw.
        const int64_t K = fanout == -1 ? INT64_MAX : fanout;
        drawHop(graph, frontier, K, first, sampled.data());

        HopEdges& hop = batch.hops.emplace_back();
        hop.num_edges = num_edges;
        hop.cells.resize(static_cast<size_t>(2 * num_edges));
        int64_t* const source = hop.cells.data();
        int64_t* const target = source + num_edges;
        for (size_t i = 0; i < frontier_size; ++i) {
            const int64_t target_id = static_cast<int64_t>(frontier_begin + i);
            for (int64_t e = first[i]; e < first[i + 1]; ++e) {
                const NodeId v = sampled[static_cast<size_t>(e)];
                // A neighbour id beyond the graph can only come from a corrupt file.
                checkNode(v, graph.num_nodes);
                bool added;
                source[e] = local.find_or_add(v, static_cast<int64_t>(batch.nodes.size()), added);
                if (added) batch.nodes.push_back(v);
                target[e] = target_id;
            }
        }
        frontier_begin = frontier_end;
    }
    return batch;
}

}  // namespace vornet
