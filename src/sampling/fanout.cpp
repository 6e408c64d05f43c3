// Reservoir samples (reservoir_row.h) straight from the mapped neighbour array
// into the caller's row, without allocation per node.
// The batch reads its rows' offsets and lists ahead of use, so that the misses
// of many rows overlap instead of following one another.
#include "sampling/fanout.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>

#include "base/legacy_messages.h"
#include "base/prefetch.h"
#include "sampling/alias_cache.h"
#include "sampling/alias_table.h"
#include "sampling/reservoir_row.h"
#include "sampling/shared_alias_tables.h"
#include "sampling/thread_caches.h"
#include "sampling/thread_random.h"
#include "sampling/weight_bounds.h"
#include "sampling/weighted_row.h"

namespace vornet {

namespace {

// Writes min(degree, K) cells and answers how many. draws() gives the
// generator, asked for only when the row draws (a seeded row's stream costs
// a little to make).
template <typename Draws>
int64_t sampleInto(const GraphFile& g, NodeId node, int64_t K, int64_t* out, const Draws& draws) {
    if (K <= 0) return 0;
    checkNode(node, g.num_nodes);
    const GraphFile::Range r = g.range(node);
    const int64_t degree = r.end - r.begin;
    if (degree <= K) {
        std::copy_n(g.neighbours + r.begin, degree, out);
        return degree;
    }
    return sampleRow(g.neighbours + r.begin, degree, K, out, draws());
}

// A weighted row of a list of at most K entries: every entry of positive
// weight, in list order, written as entry(position) gives it (its position or
// its id). A weight that is negative, infinite or NaN (a corrupt file) is
// refused as the weighted walks refuse it.
template <typename Entry>
int64_t takeWholeList(const float* weights, int64_t degree, int64_t* out, Entry entry) {
    int64_t n = 0;
    for (int64_t j = 0; j < degree; ++j) {
        if (!usableWeight(weights[j])) throw std::runtime_error(AliasTable::kWeightNotUsable);
        if (weights[j] > 0.0f) out[n++] = entry(j);
    }
    return n;
}

WeightedRowScratch& weightedRowScratch() {
    thread_local WeightedRowScratch scratch;
    return scratch;
}

// The positions of a weighted row (weighted_row.h) of a graph with weights,
// as sampleInto writes ids; a bad weight is refused as in takeWholeList.
template <typename Draws>
int64_t weightedPositionsInto(const Vornet& graph, NodeId node, int64_t K, int64_t* positions,
                              const Draws& draws) {
    if (K <= 0) return 0;
    const GraphFile& g = graph.file;
    checkNode(node, g.num_nodes);
    const GraphFile::Range r = g.range(node);
    const int64_t degree = r.end - r.begin;
    const float* const weights = g.weights + r.begin;
    if (degree <= K) return takeWholeList(weights, degree, positions, [](int64_t j) { return j; });
    const float largest = graph.weightBounds().largest(node, weights, degree);
    if (largest == WeightBounds::kNotUsable) throw std::runtime_error(AliasTable::kWeightNotUsable);
    if (largest == WeightBounds::kDeadEnd) return 0;
    // Uneven weights of a long list: proposals from its table, the shared one
    // or else the thread's, which hold the same columns, so that a seeded row
    // does not depend on which thread built the shared one first.
    const AliasTable* table = nullptr;
    if (largest == 0.0f && degree > WeightBounds::kScannedDegree) {
        table = graph.aliasTables().find(node, aliasTableBytes(degree), [&] {
            return std::make_unique<AliasTable>(
                buildAliasTableFor(node, degree, {weights, static_cast<size_t>(degree)}));
        });
        if (!table || table->count != degree) table = &threadAliasCache(graph).get(node, degree);
    }
    return drawWeightedPositions(weights, degree, K, largest, table, draws(), positions,
                                 weightedRowScratch());
}

// Either row's positions: by weight where asked and the graph has weights.
template <typename Draws>
int64_t positionsInto(const Vornet& graph, NodeId node, int64_t K, bool weighted,
                      int64_t* positions, const Draws& draws) {
    if (weighted && graph.file.has_weights)
        return weightedPositionsInto(graph, node, K, positions, draws);
    if (K <= 0) return 0;
    checkNode(node, graph.file.num_nodes);
    const GraphFile::Range r = graph.file.range(node);
    return sampleRowPositions(r.end - r.begin, K, positions, draws());
}

// How many rows ahead the batch asks for a row's offsets; its list is asked
// for half as far ahead, once the offsets are there.
constexpr int64_t kOffsetsAhead = 32;
constexpr int64_t kListAhead = 16;
// Entries of a list read from its start that are asked for ahead. For a row
// of up to kMaxDirectRow cells the reservoir runs only on lists of at most
// 3K entries (drawsDirectly in reservoir_row.h takes the longer ones), so
// this covers the whole of any such list.
constexpr int64_t kPrefetchedEntries = 3 * kMaxDirectRow;

// The rows between the two: a row whose list is drawn directly has its
// positions drawn when its list is asked for, so that the lines they fall on
// can be asked for too; its own turn only reads them.
class RowsAhead {
public:
    // Asks for the lines of the node's list that its sample will read. Nothing
    // is checked here beyond what keeps the addresses inside the mapping: the
    // row's own turn raises any error, and a row without drawn positions
    // samples as usual then.
    template <typename Draws>
    void prepare(const GraphFile& g, int64_t row, NodeId node, int64_t K, const Draws& draws) {
        Slot& slot = slots_[row % kListAhead];
        slot.drawn = false;
        if (K <= 0 || static_cast<uint64_t>(node) >= static_cast<uint64_t>(g.num_nodes)) return;
        const int64_t b = g.offsets[node];
        const int64_t e = g.offsets[node + 1];
        if (!g.isRun(b, e)) return;
        const NodeId* const list = g.neighbours + b;
        if (drawsDirectly(e - b, K)) {
            // A wide row reads its cells where they fall, at its own turn.
            if (K > kMaxDirectRow) return;
            drawRowPositions(e - b, K, draws(), slot.position);
            for (int64_t c = 0; c < K; ++c) prefetchLine(list + slot.position[c]);
            slot.list = list;
            slot.drawn = true;
            return;
        }
        // A copy or a reservoir, which reads the list from its start: the
        // lines of a short list, the first ones of a long one.
        const int64_t n = std::min(e - b, kPrefetchedEntries);
        for (int64_t c = 0; c < n; c += 8) prefetchLine(list + c);
        if (n > 0) prefetchLine(list + n - 1);
    }

    // Writes the row from the positions drawn for it, if any.
    bool take(int64_t row, int64_t K, int64_t* out) const {
        const Slot& slot = slots_[row % kListAhead];
        if (!slot.drawn) return false;
        for (int64_t c = 0; c < K; ++c) out[c] = slot.list[slot.position[c]];
        return true;
    }

private:
    struct Slot {
        bool drawn;
        const NodeId* list;
        int64_t position[kMaxDirectRow];
    };
    Slot slots_[kListAhead];
};

}  // namespace

void Vornet::sampleNeighbours(NodeId node, int64_t K, int64_t* out) const {
    if (K <= 0) return;
    ThreadRandom& random = threadRandom();
    sampleInto(file, node, K, out, [&]() -> ThreadRandom& { return random; });
}

void sampleNeighbours(const Vornet& graph, NodeId node, int64_t K, int64_t* out,
                      const CallStreams& streams, uint64_t row) {
    if (K <= 0) return;
    RowRandom random;
    sampleInto(graph.file, node, K, out, [&]() -> RowRandom& {
        random = streams.row(row);
        return random;
    });
}

int64_t nodeRowPositions(const Vornet& graph, NodeId node, int64_t K, bool weighted,
                         int64_t* positions, const CallStreams* streams, uint64_t row) {
    if (!streams) {
        ThreadRandom& random = threadRandom();
        return positionsInto(graph, node, K, weighted, positions,
                             [&]() -> ThreadRandom& { return random; });
    }
    RowRandom random;
    return positionsInto(graph, node, K, weighted, positions, [&]() -> RowRandom& {
        random = streams->row(row);
        return random;
    });
}

std::unique_ptr<std::vector<int64_t>> sampleNeighbourIds(const Vornet& graph, NodeId node,
                                                         int64_t K) {
    if (K < 0) throw std::length_error(legacy::kVectorTooLong);
    const std::optional<CallStreams> streams = nextCallStreams(graph);
    const int64_t degree = K == 0 ? 0 : graph.getDegree(node);
    auto ids = std::make_unique<std::vector<int64_t>>(static_cast<size_t>(std::min(degree, K)));
    if (streams) {
        sampleNeighbours(graph, node, K, ids->data(), *streams, 0);
    } else {
        graph.sampleNeighbours(node, K, ids->data());
    }
    return ids;
}

namespace {

// The generators of a block's rows: draws(row) gives row's generator for the
// row's one draw (ahead of its turn or in it), the thread's, or with kSeeded
// the row's own stream, made then.
template <bool kSeeded>
class BlockDraws {
public:
    explicit BlockDraws(const CallStreams* streams) : streams_(streams) {}

    auto operator()(int64_t row) {
        return [ this, row ]() -> auto& {
            if constexpr (kSeeded) {
                stream_ = streams_->row(static_cast<uint64_t>(row));
                return stream_;
            } else {
                return random_;
            }
        };
    }

private:
    const CallStreams* streams_;
    ThreadRandom& random_ = threadRandom();
    RowRandom stream_;
};

// Fills rows first .. last - 1 of the fan-out. kSeeded: row r draws from
// streams->row(r), restarted wherever the row draws (ahead of its turn or in
// it, never both), else every row from the thread's generator.
template <bool kSeeded>
void fanoutBlock(const GraphFile& g, std::span<const NodeId> start_nodes, int64_t K,
                 const CallStreams* streams, int64_t first, int64_t last, int64_t* cells,
                 FirstFailure& failure) {
    BlockDraws<kSeeded> draws(streams);
    const auto node = [&](int64_t row) { return start_nodes[row]; };
    RowsAhead ahead;
    for (int64_t row = first; row < std::min(first + kOffsetsAhead, last); ++row)
        g.prefetchOffsets(node(row));
    for (int64_t row = first; row < std::min(first + kListAhead, last); ++row)
        ahead.prepare(g, row, node(row), K, draws(row));
    // Rows in order: the first failure is the block's lowest failing row.
    for (int64_t row = first; row < last; ++row) {
        if (row + kOffsetsAhead < last) g.prefetchOffsets(node(row + kOffsetsAhead));
        try {
            int64_t* const out = cells + row * K;
            // The buffer is not zero-filled: pad the row here.
            if (!ahead.take(row, K, out))
                std::fill(out + sampleInto(g, node(row), K, out, draws(row)), out + K, 0);
        } catch (...) {
            failure.keep(row, std::current_exception());
            return;
        }
        // After the row's turn: it shares its slot with this one.
        if (row + kListAhead < last)
            ahead.prepare(g, row + kListAhead, node(row + kListAhead), K, draws(row + kListAhead));
    }
}

// How many rows ahead a weighted row that starts by uniform proposals has
// its first batch of them drawn: its offsets and its node's largest weight
// were asked for at kListAhead.
constexpr int64_t kDrawAhead = 8;

// The first batches of proposals (weighted_row.h) of the weighted rows between
// their draw and their turn, and the lines they fall on asked for meanwhile:
// the rejection reads a weight and, once accepted, an entry at each, each
// a miss on a long list.
template <bool kSeeded>
class ProposalsAhead {
public:
    struct Slot {
        bool drawn;
        int64_t begin;  // the list the batch was drawn for
        int64_t degree;
        float largest;
        RowRandom stream;  // kSeeded: the row's stream, after the batch
        int64_t proposal[proposalBatch(kMaxDirectRow)];
    };

    // Draws the row's first batch where the row will start by uniform
    // proposals (its node's largest weight found already says so; a row whose
    // weight is not found yet draws the same batch at its turn). Nothing is
    // checked here beyond what keeps the addresses inside the mapping: the
    // row's turn raises any error.
    template <typename Draws>
    void prepare(const GraphFile& g, const WeightBounds& bounds, int64_t row, NodeId node,
                 int64_t K, int64_t read_whole, Draws draws) {
        Slot& slot = slots_[row % kDrawAhead];
        slot.drawn = false;
        if (K > kMaxDirectRow || static_cast<uint64_t>(node) >= static_cast<uint64_t>(g.num_nodes))
            return;
        const int64_t b = g.offsets[node];
        const int64_t e = g.offsets[node + 1];
        if (!g.isRun(b, e) || e - b <= K) return;
        const int64_t degree = e - b;
        const float largest = bounds.found(node);
        if (!startsByRejection(degree, K, largest, nullptr)) return;
        const int64_t batch = proposalBatch(K);
        if constexpr (kSeeded) {
            slot.stream = draws();
            drawProposals(degree, nullptr, slot.stream, batch, slot.proposal);
        } else {
            drawProposals(degree, nullptr, draws(), batch, slot.proposal);
        }
        slot.drawn = true;
        slot.begin = b;
        slot.degree = degree;
        slot.largest = largest;
        if (degree <= read_whole) return;  // asked for whole at kListAhead
        for (int64_t i = 0; i < batch; ++i) {
            prefetchLine(g.weights + b + slot.proposal[i]);
            prefetchLine(g.neighbours + b + slot.proposal[i]);
        }
    }

    // The row's slot if its batch was drawn for the list [begin, begin + degree).
    Slot* take(int64_t row, int64_t begin, int64_t degree) {
        Slot& slot = slots_[row % kDrawAhead];
        return slot.drawn && slot.begin == begin && slot.degree == degree ? &slot : nullptr;
    }

private:
    Slot slots_[kDrawAhead];
};

// The rows of a weighted fan-out: a list of at most K entries gives its ids
// of positive weight as they stand (takeWholeList); a longer one has the
// positions drawn written in the row's cells, then the neighbours there. The
// generators are nodeRowPositions', looked up once a block rather than once a
// row.
template <bool kSeeded>
void weightedFanoutBlock(const Vornet& graph, std::span<const NodeId> start_nodes, int64_t K,
                         const CallStreams* streams, int64_t first, int64_t last, int64_t* cells,
                         FirstFailure& failure) {
    if (K <= 0) return;  // no cell, so no node is looked at
    const GraphFile& g = graph.file;
    BlockDraws<kSeeded> draws(streams);
    // A list the row reads whole (a copy, or the scan of a short list) has its
    // weights and ids asked for once its offsets are there; a longer list is
    // read where its draws fall.
    const int64_t read_whole =
        std::min(std::max(K, WeightBounds::kScannedDegree), kPrefetchedEntries);
    const WeightBounds& bounds = graph.weightBounds();
    const auto prefetchList = [&](NodeId node) {
        if (static_cast<uint64_t>(node) >= static_cast<uint64_t>(g.num_nodes)) return;
        const int64_t b = g.offsets[node];
        const int64_t e = g.offsets[node + 1];
        if (!g.isRun(b, e) || e == b) return;
        if (e - b > K) bounds.prefetch(node);
        if (e - b > read_whole) return;
        for (int64_t c = b; c < e; c += 16) prefetchLine(g.weights + c);
        prefetchLine(g.weights + e - 1);
        for (int64_t c = b; c < e; c += 8) prefetchLine(g.neighbours + c);
        prefetchLine(g.neighbours + e - 1);
    };
    ProposalsAhead<kSeeded> ahead;
    const auto prepare = [&](int64_t row) {
        ahead.prepare(g, bounds, row, start_nodes[row], K, read_whole, draws(row));
    };
    WeightedRowScratch& scratch = weightedRowScratch();
    for (int64_t row = first; row < std::min(first + kOffsetsAhead, last); ++row)
        g.prefetchOffsets(start_nodes[row]);
    for (int64_t row = first; row < std::min(first + kListAhead, last); ++row)
        prefetchList(start_nodes[row]);
    for (int64_t row = first; row < std::min(first + kDrawAhead, last); ++row) prepare(row);
    for (int64_t row = first; row < last; ++row) {
        if (row + kOffsetsAhead < last) g.prefetchOffsets(start_nodes[row + kOffsetsAhead]);
        if (row + kListAhead < last) prefetchList(start_nodes[row + kListAhead]);
        try {
            int64_t* const out = cells + row * K;
            const NodeId node = start_nodes[row];
            checkNode(node, g.num_nodes);
            const GraphFile::Range r = g.range(node);
            const int64_t degree = r.end - r.begin;
            const NodeId* const list = g.neighbours + r.begin;
            int64_t n = 0;
            if (degree <= K) {
                n = takeWholeList(g.weights + r.begin, degree, out,
                                  [list](int64_t j) { return list[j]; });
            } else {
                if (auto* slot = ahead.take(row, r.begin, degree)) {
                    auto& random = [&]() -> auto& {
                        if constexpr (kSeeded)
                            return slot->stream;
                        else
                            return draws(row)();
                    }
                    ();
                    n = drawWeightedPositions(g.weights + r.begin, degree, K, slot->largest,
                                              nullptr, random, out, scratch, -1, slot->proposal);
                } else {
                    n = weightedPositionsInto(graph, node, K, out, draws(row));
                }
                for (int64_t c = 0; c < n; ++c) out[c] = list[out[c]];
            }
            std::fill(out + n, out + K, 0);
        } catch (...) {
            failure.keep(row, std::current_exception());
            return;
        }
        // After the row's turn: it shares its slot with this one.
        if (row + kDrawAhead < last) prepare(row + kDrawAhead);
    }
}

}  // namespace

RowMatrix batchRandomFanout(const Vornet& graph, std::span<const NodeId> start_nodes, int64_t K,
                            bool weighted) {
    const std::optional<CallStreams> streams = nextCallStreams(graph);
    return fillRowBlocks(static_cast<int64_t>(start_nodes.size()), K,
                         [&](int64_t first, int64_t last, int64_t* cells, FirstFailure& failure) {
                             if (weighted && graph.file.has_weights && streams)
                                 weightedFanoutBlock<true>(graph, start_nodes, K, &*streams, first,
                                                           last, cells, failure);
                             else if (weighted && graph.file.has_weights)
                                 weightedFanoutBlock<false>(graph, start_nodes, K, nullptr, first,
                                                            last, cells, failure);
                             else if (streams)
                                 fanoutBlock<true>(graph.file, start_nodes, K, &*streams, first,
                                                   last, cells, failure);
                             else
                                 fanoutBlock<false>(graph.file, start_nodes, K, nullptr, first,
                                                    last, cells, failure);
                         });
}

}  // namespace vornet
