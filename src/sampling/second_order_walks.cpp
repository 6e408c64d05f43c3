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

#include "sampling/alias_cache.h"
#include "sampling/neighbour_set_cache.h"
#include "sampling/shared_neighbour_sets.h"
#include "sampling/step_weights.h"
#include "sampling/thread_caches.h"
#include "sampling/thread_random.h"
#include "sampling/uniform_walks.h"
#include "sampling/weight_bounds.h"

namespace vornet {

namespace {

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
    float largest;     // weighted: cur's largest weight, or 0 to draw from its table
    Stage stage;
    bool arrived;                    // kAtNode: no proposal made at cur yet
    int64_t rejected = 0;            // proposals rejected in step k
    RowRandom stream = RowRandom();  // seeded: the row's draws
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
            w = Walk{out, row, 1, start, start,          0,    0, 0, 0, nullptr, false,
                     0,   0,   0, 0.0f,  Stage::kAtNode, true, 0};
            if (batch.streams) w.stream = batch.streams->row(static_cast<uint64_t>(row));
            g.prefetchOffsets(start);
            return true;
        }
        return false;
    };

    Walk ring[kRingSize];
    int active = 0;
    while (active < kRingSize && load(ring[active])) ++active;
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
// uneven for that, a draw from the node's alias table (a graph without
// weights has uniform tables, so it draws the place directly).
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
    AliasCache* tables;
    WeightBounds* bounds;
    SharedNeighbourSets* shared_sets;  // a hub's set, if it fits the graph's budget
    NeighbourSetCache* sets;           // else, the thread's own
    StepWeights weights;

    auto& draws(Walk& w) {
        if constexpr (kSeeded)
            return w.stream;
        else
            return random;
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
                        __builtin_prefetch(g.neighbours + r.begin + i);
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
            }
            if (w.largest > 0.0f) {
                column = draws(w).uniformInt(0, degree - 1);
                __builtin_prefetch(g.weights + r.begin + column);
            } else {
                column = tables->get(w.cur, degree).sample(draws(w));
            }
        } else {
            column = draws(w).uniformInt(0, degree - 1);
        }
        w.arrived = false;
        w.proposal = r.begin + column;
        __builtin_prefetch(g.neighbours + w.proposal);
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
                __builtin_prefetch(home);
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
    // instead.
    bool decide(Walk& w, NodeId candidate, bool accepted) {
        if (accepted) return move(w, candidate);
        if (++w.rejected > rejectionLimit(w.degree)) return move(w, exactStep(w));
        w.stage = Stage::kAtNode;  // propose again
        return false;
    }

    NodeId exactStep(Walk& w) {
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
        kWeighted ? &threadAliasCache(graph) : nullptr,
        kWeighted ? &graph.weightBounds() : nullptr,
        kNeighbourTest ? &graph.neighbourSets() : nullptr,
        kNeighbourTest ? &threadNeighbourSets(graph) : nullptr,
        weights};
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
