// Each hop runs in three passes: the sample sizes of the frontier (serial, it
// is a read of two offsets per node), the draws into one flat array at those
// offsets (parallel over the frontier, every node writing its own run), and
// the numbering of the nodes reached (serial, so that local ids follow the
// order of discovery and do not depend on the thread count).
#include "sampling/minibatch.h"

#include <omp.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "base/id_hash.h"
#include "base/interrupt.h"
#include "base/prefetch.h"
#include "sampling/batch_driver.h"
#include "sampling/fanout.h"
#include "sampling/first_failure.h"
#include "sampling/row_random.h"

namespace vornet {

namespace {

// Ids handled between two questions whether to stop (Ctrl-C), and slots
// filled: milliseconds at most.
constexpr size_t kIdsPerInterruptCheck = (size_t{1} << 16) - 1;
constexpr size_t kSlotsPerInterruptCheck = size_t{1} << 20;

// Global id -> local id, by open addressing with linear probing. Ids are
// checked non-negative before they get here, so -1 marks an empty slot. A slot
// holds both, so that a lookup in a table too big for the cache misses once.
class LocalIds {
public:
    explicit LocalIds(size_t expected) { rehash(capacityFor(expected)); }

    // Makes room for `expected` ids in all, so that a hop rehashes at most once.
    void reserve(size_t expected) {
        if (expected * 2 > slots_.size()) rehash(capacityFor(expected));
    }

    // Asks for the slot where a lookup of `node` starts.
    void prefetch(NodeId node) const { prefetchLine(&slots_[home(node)]); }

    // The local id of `node`, giving it `next` when it has none yet; `added`
    // tells which.
    int64_t findOrAdd(NodeId node, int64_t next, bool& added) {
        if ((size_ + 1) * 2 > slots_.size()) rehash(slots_.size() * 2);
        size_t slot = home(node);
        while (slots_[slot].node != -1) {
            if (slots_[slot].node == node) {
                added = false;
                return slots_[slot].local;
            }
            slot = (slot + 1) & mask_;
        }
        slots_[slot] = {node, next};
        ++size_;
        added = true;
        return next;
    }

private:
    struct Slot {
        NodeId node;
        int64_t local;
    };

    static size_t capacityFor(size_t expected) {
        size_t capacity = 16;
        while (capacity < expected * 2) capacity *= 2;
        return capacity;
    }

    size_t home(NodeId node) const {
        return static_cast<size_t>(idHash(static_cast<uint64_t>(node)) >> shift_);
    }

    // Asks between chunks whether to stop (Ctrl-C): the table of a huge batch
    // takes gigabytes to fill.
    void rehash(size_t capacity) {
        std::vector<Slot> old;
        old.reserve(capacity);
        for (size_t first = 0; first < capacity; first += kSlotsPerInterruptCheck) {
            if (first > 0) throwIfInterrupted();
            old.resize(std::min(capacity, first + kSlotsPerInterruptCheck), Slot{-1, 0});
        }
        old.swap(slots_);
        mask_ = capacity - 1;
        shift_ = 64 - static_cast<unsigned>(__builtin_ctzll(capacity));
        for (size_t i = 0; i < old.size(); ++i) {
            if ((i & kIdsPerInterruptCheck) == kIdsPerInterruptCheck) throwIfInterrupted();
            const Slot& s = old[i];
            if (s.node == -1) continue;
            size_t slot = home(s.node);
            while (slots_[slot].node != -1) slot = (slot + 1) & mask_;
            slots_[slot] = s;
        }
    }

    std::vector<Slot> slots_;
    size_t size_ = 0;
    size_t mask_ = 0;
    unsigned shift_ = 0;
};

// Below this many frontier nodes a parallel region costs more than the work.
constexpr int64_t kParallelFrontier = 256;
// How many nodes ahead a pass asks for the memory it will read.
constexpr int64_t kAhead = 8;
// Frontier nodes between two questions whether to stop (Ctrl-C): milliseconds
// of sampling, against microseconds to start a parallel region.
constexpr int64_t kFrontierChunk = int64_t{1} << 16;
// Edges numbered between two such questions.
constexpr int64_t kEdgesPerInterruptCheck = (int64_t{1} << 16) - 1;

// Runs body(i) for i in [0, n), in parallel for a long frontier; the error of
// the lowest failing i is thrown after the join.
template <typename Body>
void forFrontier(int64_t n, const Body& body) {
    // In chunks, asking between them whether to stop (Ctrl-C): an error in
    // one chunk ends the loop before the next, so the lowest failing i wins.
    for (int64_t first = 0; first < n; first += kFrontierChunk) {
        if (first > 0) throwIfInterrupted();
        const int64_t last = std::min(n, first + kFrontierChunk);
        FirstFailure failure;
#pragma omp parallel if (last - first >= kParallelFrontier)
        {
            FirstFailure mine;
#pragma omp for schedule(static)
            for (int64_t i = first; i < last; ++i) {
                if (mine) continue;
                mine.run(i, [&] { body(i); });
            }
            mine.handTo(failure);
        }
        failure.rethrow();
    }
}

}  // namespace

MiniBatch sampleMiniBatch(const Vornet& graph, std::span<const NodeId> seeds,
                          std::span<const int64_t> fanouts, MiniBatchOptions options) {
    for (const int64_t K : fanouts)
        if (K < -1)
            throw std::invalid_argument(
                "fan-out must be -1 (all neighbours) or a count of at least 0");
    if (options.edge_weights && !graph.file.has_weights)
        throw std::invalid_argument("edge weights were asked for, but " + graph.filename +
                                    " has no weights");
    for (size_t i = 0; i < seeds.size(); ++i) {
        if ((i & kIdsPerInterruptCheck) == kIdsPerInterruptCheck) throwIfInterrupted();
        checkNode(seeds[i], graph.file.num_nodes);
    }
    const GraphFile& g = graph.file;
    const std::optional<CallStreams> streams = nextCallStreams(graph);

    MiniBatch batch;
    batch.nodes.reserve(seeds.size());
    LocalIds local(seeds.size());
    for (size_t i = 0; i < seeds.size(); ++i) {
        if ((i & kIdsPerInterruptCheck) == kIdsPerInterruptCheck) throwIfInterrupted();
        batch.nodes.push_back(seeds[i]);
        bool added;
        local.findOrAdd(seeds[i], static_cast<int64_t>(i), added);
    }

    // The frontier as a range of batch.nodes: the seeds, then each hop's new nodes.
    size_t frontier_begin = 0;
    CellBuffer first;
    CellBuffer sampled;
    // Where a row's size is known only once it is drawn (by weight), or its
    // weights are wanted: the rows are drawn as list positions, then read.
    const bool weighted = options.weighted && g.has_weights;
    const bool by_positions = weighted || options.edge_weights;
    CellBuffer taken;  // the cells each row filled, by positions
    std::vector<float> sampled_weights;
    for (size_t h = 0; h < fanouts.size(); ++h) {
        const int64_t fanout = fanouts[h];
        // Seeded: frontier node i of hop h draws from its own stream.
        const std::optional<CallStreams> hop_streams =
            streams ? std::optional(streams->part(h)) : std::nullopt;
        const size_t frontier_end = batch.nodes.size();
        const size_t frontier_size = frontier_end - frontier_begin;
        const int64_t n = static_cast<int64_t>(frontier_size);
        // Valid until the numbering below appends to batch.nodes.
        const NodeId* const frontier = batch.nodes.data() + frontier_begin;
        // All of a node's neighbours: K = degree takes its list without a draw.
        const int64_t K = fanout == -1 ? INT64_MAX : fanout;

        // Sample sizes, then their running sum: node i's edges start at first[i].
        first.resize(frontier_size + 1);
        first[0] = 0;
        forFrontier(n, [&](int64_t i) {
            if (i + kAhead < n) g.prefetchOffsets(frontier[i + kAhead]);
            const GraphFile::Range r = g.range(frontier[i]);
            first[i + 1] = std::min(r.end - r.begin, K);
        });
        for (size_t i = 0; i < frontier_size; ++i) first[i + 1] += first[i];
        const int64_t num_edges = first[frontier_size];

        sampled.resize(static_cast<size_t>(num_edges));
        if (by_positions) taken.resize(frontier_size);
        if (options.edge_weights) sampled_weights.resize(static_cast<size_t>(num_edges));
        forFrontier(n, [&](int64_t i) {
            if (i + kAhead < n) {
                // The offsets are in cache from the pass above.
                const NodeId ahead = frontier[i + kAhead];
                const int64_t b = g.offsets[ahead];
                if (g.isRun(b, g.offsets[ahead + 1])) prefetchLine(g.neighbours + b);
            }
            int64_t* const row = sampled.data() + first[i];
            if (by_positions) {
                const int64_t got = nodeRowPositions(graph, frontier[i], K, weighted, row,
                                                     hop_streams ? &*hop_streams : nullptr,
                                                     static_cast<uint64_t>(i));
                const int64_t b = got > 0 ? g.range(frontier[i]).begin : 0;
                for (int64_t c = 0; c < got; ++c) {
                    if (options.edge_weights)
                        sampled_weights[static_cast<size_t>(first[i] + c)] = g.weights[b + row[c]];
                    row[c] = g.neighbours[b + row[c]];
                }
                taken[static_cast<size_t>(i)] = got;
            } else if (hop_streams) {
                sampleNeighbours(graph, frontier[i], K, row, *hop_streams,
                                 static_cast<uint64_t>(i));
            } else {
                graph.sampleNeighbours(frontier[i], K, row);
            }
        });
        // A weighted row may fill fewer cells than it has: the edges are the
        // filled cells, in order.
        int64_t hop_edges = num_edges;
        if (weighted) {
            hop_edges = 0;
            for (size_t i = 0; i < frontier_size; ++i) hop_edges += taken[i];
        }

        HopEdges& hop = batch.hops.emplace_back();
        hop.num_edges = hop_edges;
        hop.cells.resize(static_cast<size_t>(2 * hop_edges));
        if (options.edge_weights) hop.weights.resize(static_cast<size_t>(hop_edges));
        int64_t* const source = hop.cells.data();
        int64_t* const target = source + hop_edges;
        local.reserve(batch.nodes.size() + static_cast<size_t>(hop_edges));
        batch.nodes.reserve(batch.nodes.size() + static_cast<size_t>(hop_edges));
        int64_t o = 0;  // the hop's next edge
        for (size_t i = 0; i < frontier_size; ++i) {
            const int64_t target_id = static_cast<int64_t>(frontier_begin + i);
            const int64_t end = weighted ? first[i] + taken[i] : first[i + 1];
            for (int64_t e = first[i]; e < end; ++e, ++o) {
                if ((e & kEdgesPerInterruptCheck) == kEdgesPerInterruptCheck) throwIfInterrupted();
                if (e + kAhead < num_edges) {
                    const NodeId ahead = sampled[static_cast<size_t>(e + kAhead)];
                    if (ahead >= 0) local.prefetch(ahead);
                }
                const NodeId v = sampled[static_cast<size_t>(e)];
                // A neighbour id beyond the graph can only come from a corrupt file.
                checkNode(v, graph.file.num_nodes);
                bool added;
                source[o] = local.findOrAdd(v, static_cast<int64_t>(batch.nodes.size()), added);
                if (added) batch.nodes.push_back(v);
                target[o] = target_id;
                if (options.edge_weights)
                    hop.weights[static_cast<size_t>(o)] = sampled_weights[static_cast<size_t>(e)];
            }
        }
        frontier_begin = frontier_end;
    }
    return batch;
}

}  // namespace vornet
