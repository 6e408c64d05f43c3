// The second-order batch walks: a ring of walks, each at one of a few stages:
// at a node (its offsets prefetched on the last visit: read them, draw a
// neighbour place, prefetch it), holding a proposal (read the neighbour, test
// it, move, prefetch the new node's offsets), or, past a hub, waiting for the
// probe of the hub's neighbour set. Between two visits of a walk the thread
// visits every other walk of the ring, which is the time the prefetches have
// to arrive.
#include "sampling/second_order_walks.h"

#include <algorithm>
#include <exception>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/prefetch.h"
#include "sampling/alias_cache.h"
#include "sampling/cumulative_draw.h"
#include "sampling/hub_masses.h"
#include "sampling/neighbour_set_cache.h"
#include "sampling/shared_alias_tables.h"
#include "sampling/shared_neighbour_sets.h"
#include "sampling/shared_node_objects.h"
#include "sampling/step_weights.h"
#include "sampling/thread_caches.h"
#include "sampling/thread_random.h"
#include "sampling/uniform_walks.h"
#include "sampling/weight_bounds.h"

namespace vornet {

namespace {

// The longest list whose uneven weights are scanned for each proposal rather
// than drawn from an alias table: two cache lines of weights, whose scan
// costs less than the table's misses (a walk over many nodes meets most
// tables cold).
constexpr int64_t kScannedWeights = WeightBounds::kScannedDegree;

enum class Stage : uint8_t { kAtNode, kProposed, kTesting };

struct Walk {
    int64_t* out;
    int64_t row;
    int64_t k;  // the step under way, 1 .. walk_length
    NodeId cur;
    NodeId prev;    // read from the second step on
    int64_t begin;  // cur's list: neighbours[begin .. begin + degree)
    int64_t degree;
    int64_t prev_begin;  // prev's list, for the neighbour test
    int64_t prev_degree;
    // prev's shared set, looked up on the step's first neighbour test.
    const SharedNeighbourSets::Set* prev_set;
    bool prev_set_known;
    int64_t proposal;  // kProposed: the place in the neighbour array drawn for step k
    NodeId candidate;  // kTesting: the node read from there
    uint32_t head;     // kTesting: the first digits of its acceptance draw
    float largest;     // weighted: cur's largest weight, or what WeightBounds says instead
    Stage stage;
    bool arrived;               // kAtNode: no proposal made at cur yet
    int64_t rejected = 0;       // proposals rejected in step k
    double weight_total = 0.0;  // uneven weights, scanned: the sum of cur's, 0 until found
    double cumulative[kScannedWeights] = {};  // and its cumulative weights
    RowRandom stream = RowRandom();           // seeded: the row's draws
};

void fillRest(const Walk& w, int64_t walk_length) {
    std::fill(w.out + w.k, w.out + walk_length + 1, w.cur);
}

// Runs rows first .. last - 1 through a ring. Walker::advance makes one stage
// of a walk and answers whether the walk is finished; a walk that throws is
// finished, its row recorded as failed, and no new row starts.
template <typename Walker>
void runRing(const WalkBatch& batch, Walker& walker, int64_t first, int64_t last,
             FirstFailure& failure) {
    const GraphFile& g = batch.graph.file;
    const int64_t width = batch.walk_length + 1;
    int64_t next = first;
    bool stopped = false;
    const auto load = [&](Walk& w) {
        while (next < last && !stopped) {
            const int64_t row = next++;
            int64_t* const out = batch.cells + row * width;
            const NodeId start = batch.start_nodes[row];
            out[0] = start;
            if (batch.walk_length == 0) continue;  // no step, so the id is not looked at
            // A start beyond the graph fails its row, as in every other batch
            // call; only ids reached by a step repeat (a corrupt list's ids).
            if (start >= g.num_nodes) {
                failure.keep(row, std::make_exception_ptr(std::runtime_error(kNodeTooLarge)));
                stopped = true;
                return false;
            }
            w = Walk{out, row, 1, start, start,          0,    0, 0, 0, nullptr, false,
                     0,   0,   0, 0.0f,  Stage::kAtNode, true, 0};
            if (batch.streams) w.stream = batch.streams->row(static_cast<uint64_t>(row));
            g.prefetchOffsets(start);
            return true;
        }
        return false;
    };

    Walk ring[kWalksInFlight];
    int active = 0;
    while (active < kWalksInFlight && load(ring[active])) ++active;
    int i = 0;
    while (active > 0) {
        Walk& w = ring[i];
        bool finished;
        try {
            finished = walker.advance(w);
        } catch (...) {
            failure.keep(w.row, std::current_exception());
            stopped = true;
            finished = true;
        }
        if (finished && !load(w)) {
            w = ring[--active];
            if (i >= active) i = 0;
            continue;
        }
        if (++i >= active) i = 0;
    }
}

// Steps of randomWalk. kWeighted: a proposal is a uniform place accepted with
// chance weight / the node's largest weight, or, where the weights are too
// uneven for that, a scan of a short list's weights or a draw from a long
// one's alias table (a graph without weights has uniform tables, so it draws
// the place directly).
// kAcceptance: p and q make some step weight differ from 1, so later steps
// accept by weight (with p = q = 1 every proposal is accepted). kNeighbourTest:
// 1/q differs from 1, so whether a candidate neighbours the previous node
// matters. kSeeded: each walk draws from its row's stream, else all from the
// thread's generator.
template <bool kWeighted, bool kAcceptance, bool kNeighbourTest, bool kSeeded>
struct SecondOrderWalker {
    const GraphFile& g;
    int64_t walk_length;
    ThreadRandom& random;
    SharedNodeObjects<AliasTable>* shared_tables;  // a node's table, if it fits the budget
    AliasCache* tables;                            // else, the thread's own
    WeightBounds* bounds;
    SharedNeighbourSets* shared_sets;  // a hub's set, if it fits the graph's budget
    NeighbourSetCache* sets;           // else, the thread's own
    StepWeights weights;
    SharedNodeObjects<HubMasses>* masses;  // for the exact draw at hubs
    // The exact draw at a hub: prev's distinct neighbours, then those the hub
    // lists with their masses.
    std::vector<NodeId> prev_distinct = {};
    std::vector<std::pair<NodeId, double>> common = {};

    auto& draws(Walk& w) {
        if constexpr (kSeeded)
            return w.stream;
        else
            return random;
    }

    // cur's alias table: the graph's, built by the first walk that needs it,
    // or where that is not at hand (another thread building it, the budget
    // spent, a file rewritten under its mapping) the thread's own.
    const AliasTable& tableOf(const Walk& w) {
        const AliasTable* table = shared_tables->find(w.cur, aliasTableBytes(w.degree), [&] {
            return std::make_unique<AliasTable>(buildAliasTableFor(
                w.cur, w.degree, {g.weights + w.begin, static_cast<size_t>(w.degree)}));
        });
        if (table && table->count == w.degree) return *table;
        return tables->get(w.cur, w.degree);
    }

    bool advance(Walk& w) {
        switch (w.stage) {
            case Stage::kAtNode: return propose(w);
            case Stage::kProposed: return resolve(w);
            case Stage::kTesting: return finishTest(w);
        }
        return true;
    }

    bool propose(Walk& w) {
        if (w.cur < 0) throwBadNode(w.cur);
        const GraphFile::Range r = w.cur < g.num_nodes ? g.range(w.cur) : GraphFile::Range{0, 0};
        const int64_t degree = r.end - r.begin;
        if (degree == 0) {
            fillRest(w, walk_length);  // cur and prev never change again
            return true;
        }
        w.begin = r.begin;
        w.degree = degree;
        if constexpr (kNeighbourTest) {
            // cur's list is the next step's neighbour test; a short one is
            // scanned, so ask for its lines now.
            if (w.arrived) {
                if (degree <= NeighbourSetCache::kScanLimit)
                    for (int64_t i = 0; i < degree; i += 8)
                        prefetchLine(g.neighbours + r.begin + i);
                else
                    shared_sets->prefetch(w.cur);
                // This step tests against prev's list: a hub's set header,
                // whose directory entry was asked for a step ago, is read
                // on the next visit.
                if (w.k > 1 && w.prev_degree > NeighbourSetCache::kScanLimit)
                    shared_sets->prefetchSet(w.prev);
            }
        }
        int64_t column;
        if constexpr (kWeighted) {
            if (w.arrived) {
                w.largest = bounds->largest(w.cur, g.weights + r.begin, degree);
                if (w.largest == WeightBounds::kDeadEnd) {
                    fillRest(w, walk_length);  // no out-edge can be taken
                    return true;
                }
                if (w.largest == 0.0f && degree <= kScannedWeights) {
                    // The scan reads all the weights: ask for them and come
                    // back on the next visit.
                    prefetchLine(g.weights + r.begin);
                    prefetchLine(g.weights + r.begin + degree - 1);
                    w.arrived = false;
                    return false;
                }
            }
            if (w.largest > 0.0f) {
                column = draws(w).uniformInt(0, degree - 1);
                prefetchLine(g.weights + r.begin + column);
            } else {
                column = unevenColumn(w);
            }
        } else {
            column = draws(w).uniformInt(0, degree - 1);
        }
        w.arrived = false;
        w.proposal = r.begin + column;
        prefetchLine(g.neighbours + w.proposal);
        w.stage = Stage::kProposed;
        return false;
    }

    bool resolve(Walk& w) {
        const NodeId candidate = g.neighbours[w.proposal];
        if constexpr (kWeighted) {
            if (w.largest > 0.0f && !draws(w).bernoulliRatio(g.weights[w.proposal], w.largest))
                return decide(w, candidate, false);
        }
        if (!kAcceptance || w.k == 1) return move(w, candidate);
        if (candidate == w.prev) return decide(w, candidate, draws(w).bernoulli(weights.back_coin));
        if constexpr (!kNeighbourTest) {
            return decide(w, candidate, draws(w).bernoulli(weights.in_coin));
        } else {
            // The acceptance draw comes first: where it falls below both the
            // chance of a neighbour of prev and that of a node further out, or
            // above both, the answer does not depend on the neighbour test,
            // which is the costly part of a step.
            const uint32_t head = draws(w).nextU32();
            if (weights.in_coin.surelyBelow(head) && weights.out_coin.surelyBelow(head))
                return move(w, candidate);
            if (weights.in_coin.surelyNotBelow(head) && weights.out_coin.surelyNotBelow(head))
                return decide(w, candidate, false);
            // A hub's set: prefetch the probe and finish on the next visit.
            const void* home = nullptr;
            if (const SharedNeighbourSets::Set* set = prevSet(w))
                home = set->home(candidate);
            else if (const NeighbourSetCache::Set* own = sets->find(w.prev, prevList(w)))
                home = own->home(candidate);
            if (home) {
                prefetchLine(home);
                w.candidate = candidate;
                w.head = head;
                w.stage = Stage::kTesting;
                return false;
            }
            return decide(w, candidate,
                          draws(w).bernoulli(head, NeighbourSetCache::scan(prevList(w), candidate)
                                                       ? weights.in_coin
                                                       : weights.out_coin));
        }
    }

    bool finishTest(Walk& w) {
        return decide(
            w, w.candidate,
            draws(w).bernoulli(
                w.head, neighboursPrev(w, w.candidate) ? weights.in_coin : weights.out_coin));
    }

    // Whether c is in prev's list. Asked anew each time: other walks may have
    // replaced the thread's own set since.
    bool neighboursPrev(Walk& w, NodeId c) {
        if (const SharedNeighbourSets::Set* set = prevSet(w)) return set->contains(c);
        return sets->contains(w.prev, prevList(w), c);
    }

    // Looked up once a step: the directory entry and the set's header are two
    // dependent reads, which every proposal of the step would repeat.
    const SharedNeighbourSets::Set* prevSet(Walk& w) {
        if (!w.prev_set_known) {
            w.prev_set = shared_sets->find(w.prev, prevList(w));
            w.prev_set_known = true;
        }
        return w.prev_set;
    }

    std::span<const NodeId> prevList(const Walk& w) const {
        return {g.neighbours + w.prev_begin, static_cast<size_t>(w.prev_degree)};
    }

    // The acceptance test's outcome: a proposal of weight w is taken with
    // chance w / bound. After too many rejections the step is drawn exactly
    // instead: after about as many as the exact draw costs, cur's list or,
    // through cur's masses, prev's.
    bool decide(Walk& w, NodeId candidate, bool accepted) {
        if (accepted) return move(w, candidate);
        ++w.rejected;
        if (w.rejected > rejectionLimit(w.degree) ||
            (throughMasses(w) && w.rejected > rejectionLimit(prevCost(w))))
            return move(w, exactStep(w));
        w.stage = Stage::kAtNode;  // propose again
        return false;
    }

    // What the exact draw through cur's masses reads of prev: its list, or
    // with 1/q = 1 nothing but the back mass.
    int64_t prevCost(const Walk& w) const { return kNeighbourTest ? w.prev_degree : 1; }

    // Whether a step at cur draws exactly through cur's masses: cur is a hub
    // and prev's list much the shorter.
    bool throughMasses(const Walk& w) const {
        return kAcceptance && w.k > 1 && w.degree > NeighbourSetCache::kScanLimit &&
               w.degree / 4 > prevCost(w);
    }

    NodeId exactStep(Walk& w) {
        if (throughMasses(w)) {
            const NodeId* const list = g.neighbours + w.begin;
            const float* const list_weights = kWeighted ? g.weights + w.begin : nullptr;
            const HubMasses* m = masses->find(w.cur, HubMasses::bytesFor(w.degree), [&] {
                return HubMasses::build(list, list_weights, w.degree);
            });
            // Masses are only good for the list they were built from (the
            // mapped file may have been rewritten since).
            if (m && m->degree() == w.degree) return stepByMasses(w, *m);
            // Being built by another thread, or past the budget: the same
            // masses built for this step alone, so that the draws, and with a
            // seed the rows, do not depend on which thread got there first.
            std::unique_ptr<HubMasses> own;
            try {
                own = HubMasses::build(list, list_weights, w.degree);
            } catch (const std::bad_alloc&) {
                return scannedStep(w);  // the same law, drawn another way
            }
            return stepByMasses(w, *own);
        }
        return scannedStep(w);
    }

    // The exact draw from three masses: back to prev, to the neighbours of
    // prev that cur lists, further out (each entry's weight times its kind's
    // acceptance chance), then within the one drawn. The first two come from
    // cur's masses for each distinct entry of prev's list; the last is the
    // rest of cur's total.
    NodeId stepByMasses(Walk& w, const HubMasses& m) {
        const HubMasses::Mass back = m.of(w.prev);
        int64_t listed = back.count;  // cur's entries back or in common
        double common_weight = 0.0;
        common.clear();
        if constexpr (kNeighbourTest) {
            const std::span<const NodeId> pl = prevList(w);
            prev_distinct.assign(pl.begin(), pl.end());
            std::sort(prev_distinct.begin(), prev_distinct.end());
            prev_distinct.erase(std::unique(prev_distinct.begin(), prev_distinct.end()),
                                prev_distinct.end());
            for (const NodeId c : prev_distinct) {
                if (c == w.prev) continue;
                const HubMasses::Mass mass = m.of(c);
                if (mass.count == 0) continue;
                common.emplace_back(c, mass.weight);
                common_weight += mass.weight;
                listed += mass.count;
            }
        }
        // Without a neighbour test (1/q = 1) the common neighbours count as
        // further out: both are accepted with the same chance.
        const double far_weight =
            listed == w.degree ? 0.0 : std::max(0.0, m.total() - back.weight - common_weight);
        const double b = back.weight * static_cast<double>(weights.back_chance);
        const double c = common_weight * static_cast<double>(weights.in_chance);
        const double f = far_weight * static_cast<double>(weights.out_chance);
        const double u = draws(w).uniformDouble() * (b + c + f);
        if (u < b) return w.prev;
        if (u - b < c) {
            const double x = (u - b) / static_cast<double>(weights.in_chance);
            double sum = 0.0;
            for (const auto& [node, weight] : common) {
                sum += weight;
                if (x < sum) return node;
            }
            return common.back().first;  // x rounded up to the total
        }
        if (f > 0.0) return farStep(w);
        return c > 0.0 ? common.back().first : w.prev;  // u rounded up to the total
    }

    // Whether c is further out: neither prev nor, where it matters, one of
    // prev's neighbours (prev_distinct holds them, sorted).
    bool isFar(const Walk& w, NodeId c) const {
        if (c == w.prev) return false;
        if constexpr (kNeighbourTest)
            return !std::binary_search(prev_distinct.begin(), prev_distinct.end(), c);
        return true;
    }

    // A node further out, drawn by weight: cur's own proposals until one is
    // further out, or, should that take too long (few of cur's entries are),
    // a pass over cur's list.
    NodeId farStep(Walk& w) {
        const NodeId* const list = g.neighbours + w.begin;
        for (int64_t tries = 0; tries <= rejectionLimit(prevCost(w)); ++tries) {
            const NodeId c = list[weightedColumn(w)];
            if (isFar(w, c)) return c;
        }
        const float* const list_weights = kWeighted ? g.weights + w.begin : nullptr;
        return list[exactStepColumn(draws(w), list, list_weights, w.degree,
                                    [&](NodeId c) { return isFar(w, c) ? 1.0f : 0.0f; })];
    }

    // A column of cur's list drawn by weight.
    int64_t weightedColumn(Walk& w) {
        if constexpr (kWeighted) {
            if (w.largest > 0.0f) {
                for (;;) {
                    const int64_t column = draws(w).uniformInt(0, w.degree - 1);
                    if (draws(w).bernoulliRatio(g.weights[w.begin + column], w.largest))
                        return column;
                }
            }
            return unevenColumn(w);
        }
        return draws(w).uniformInt(0, w.degree - 1);
    }

    // A column of cur's list by weight where rejection against the largest
    // weight would take too many proposals: a short list's weights, a line or
    // two read anyway, are scanned (a cumulative sum, in double precision);
    // a long list draws from its table.
    int64_t unevenColumn(Walk& w) {
        if (w.largest != 0.0f || w.degree > kScannedWeights) return tableOf(w).sample(draws(w));
        // The law of exactStepColumn with chances of 1: the first column whose
        // cumulative weight passes u, which never has weight 0. The
        // cumulative weights are summed once a step, for all its proposals,
        // and compared without branches.
        const float* const weights_of_cur = g.weights + w.begin;
        if (w.weight_total == 0.0) {
            double sum = 0.0;
            for (int64_t j = 0; j < w.degree; ++j) {
                sum += static_cast<double>(weights_of_cur[j]);
                w.cumulative[j] = sum;
            }
            w.weight_total = sum;
        }
        int64_t column = drawPlace(w.cumulative, w.degree, w.weight_total, draws(w));
        if (column < w.degree) return column;
        // u rounded up to the total: the last column of positive weight.
        while (column > 1 && !(weights_of_cur[column - 1] > 0.0f)) --column;
        return column - 1;
    }

    NodeId scannedStep(Walk& w) {
        const NodeId* const list = g.neighbours + w.begin;
        const float* const list_weights = kWeighted ? g.weights + w.begin : nullptr;
        return list[exactStepColumn(draws(w), list, list_weights, w.degree, [&](NodeId c) {
            if (!kAcceptance || w.k == 1) return 1.0f;  // the first step follows the weights
            if (c == w.prev) return weights.back_chance;
            if constexpr (kNeighbourTest)
                return neighboursPrev(w, c) ? weights.in_chance : weights.out_chance;
            return weights.in_chance;
        })];
    }

    bool move(Walk& w, NodeId next) {
        w.out[w.k] = next;
        w.prev = w.cur;
        w.prev_begin = w.begin;
        w.prev_degree = w.degree;
        w.prev_set_known = false;
        w.cur = next;
        w.stage = Stage::kAtNode;
        w.arrived = true;
        w.rejected = 0;
        w.weight_total = 0.0;
        if (++w.k > walk_length) return true;
        g.prefetchOffsets(next);
        if constexpr (kWeighted)
            if (static_cast<uint64_t>(next) < static_cast<uint64_t>(g.num_nodes))
                bounds->prefetch(next);
        return false;
    }
};

template <bool kWeighted, bool kAcceptance, bool kNeighbourTest, bool kSeeded>
void runSecondOrder(const WalkBatch& batch, const StepWeights& weights, int64_t first, int64_t last,
                    FirstFailure& failure) {
    const Vornet& graph = batch.graph;
    SecondOrderWalker<kWeighted, kAcceptance, kNeighbourTest, kSeeded> walker{
        graph.file,
        batch.walk_length,
        threadRandom(),
        kWeighted ? &graph.aliasTables() : nullptr,
        kWeighted ? &threadAliasCache(graph) : nullptr,
        kWeighted ? &graph.weightBounds() : nullptr,
        kNeighbourTest ? &graph.neighbourSets() : nullptr,
        kNeighbourTest ? &threadNeighbourSets(graph) : nullptr,
        weights,
        kAcceptance ? &graph.hubMasses() : nullptr};
    runRing(batch, walker, first, last, failure);
}

template <bool kWeighted, bool kAcceptance, bool kNeighbourTest>
void runSecondOrder(const WalkBatch& batch, const StepWeights& weights, int64_t first, int64_t last,
                    FirstFailure& failure) {
    if (batch.streams)
        runSecondOrder<kWeighted, kAcceptance, kNeighbourTest, true>(batch, weights, first, last,
                                                                     failure);
    else
        runSecondOrder<kWeighted, kAcceptance, kNeighbourTest, false>(batch, weights, first, last,
                                                                      failure);
}

template <bool kWeighted>
void runSecondOrder(const WalkBatch& batch, const StepWeights& weights, int64_t first, int64_t last,
                    FirstFailure& failure) {
    if (weights.back == 1.0f && weights.out == 1.0f) {
        if constexpr (kWeighted)
            runSecondOrder<true, false, false>(batch, weights, first, last, failure);
        else
            unweightedWalkBlock(batch, first, last, failure);
    } else if (weights.out == 1.0f)
        runSecondOrder<kWeighted, true, false>(batch, weights, first, last, failure);
    else
        runSecondOrder<kWeighted, true, true>(batch, weights, first, last, failure);
}

}  // namespace

void secondOrderWalkBlock(const WalkBatch& batch, float p, float q, int64_t first, int64_t last,
                          FirstFailure& failure) {
    const StepWeights weights = stepWeights(p, q);
    if (batch.graph.file.has_weights)
        runSecondOrder<true>(batch, weights, first, last, failure);
    else
        runSecondOrder<false>(batch, weights, first, last, failure);
}

}  // namespace vornet
