// The batch walks against the one-walk methods of Vornet, which state the
// contract: row for row where a walk is determined (dead ends, ids beyond the
// graph, walk length 0, single out-edges, errors and which row's error ends
// the batch), and, where it is random, the frequencies of both against the
// exact distribution of the paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "frequency_bounds.h"
#include "graph/graph_format.h"
#include "graph/vornet.h"
#include "sampling/hub_masses.h"
#include "sampling/shared_node_objects.h"
#include "sampling/walks.h"
#include "temp_folder.h"

namespace vornet {
namespace {

using Lists = std::vector<std::vector<NodeId>>;
using Weights = std::vector<std::vector<float>>;

// The bytes of a graph file: header, offsets, neighbours and, when given, weights.
std::string graphBytes(const Lists& lists, const Weights* weights) {
    const uint64_t n = lists.size();
    std::vector<int64_t> offsets{0};
    std::vector<NodeId> flat;
    std::vector<float> flat_weights;
    for (size_t v = 0; v < n; ++v) {
        flat.insert(flat.end(), lists[v].begin(), lists[v].end());
        if (weights)
            flat_weights.insert(flat_weights.end(), (*weights)[v].begin(), (*weights)[v].end());
        offsets.push_back(static_cast<int64_t>(flat.size()));
    }
    GraphHeader h{};
    uint64_t file_size = 0;
    EXPECT_TRUE(planGraphFile(n, flat.size(), weights != nullptr, h, file_size));
    const GraphLayout at = graphLayout(h);
    std::string bytes(file_size, '\0');
    std::memcpy(bytes.data(), &h, sizeof h);
    std::memcpy(bytes.data() + at.offsets.start, offsets.data(), h.offsets_bytes);
    std::memcpy(bytes.data() + at.neighbours.start, flat.data(), h.neighbours_bytes);
    if (weights)
        std::memcpy(bytes.data() + at.weights.start, flat_weights.data(), flat_weights.size() * 4);
    return bytes;
}

enum class Kind { kUniform, kSecondOrder };

struct Batch {
    Kind kind;
    float p = 1.0f;
    float q = 1.0f;
};

// The batch's rows, or its error.
struct Outcome {
    std::vector<std::vector<int64_t>> rows;
    std::optional<std::string> error;
    bool operator==(const Outcome&) const = default;
};

Outcome batchOutcome(const Vornet& g, const Batch& b, const std::vector<NodeId>& starts,
                     int64_t walk_length) {
    Outcome o;
    try {
        const RowMatrix m = b.kind == Kind::kUniform
                                ? batchUniformWalk(g, starts, walk_length)
                                : batchRandomWalk(g, starts, walk_length, b.p, b.q);
        for (size_t r = 0; r < m.rows; ++r)
            o.rows.emplace_back(m.cells->begin() + r * m.width,
                                m.cells->begin() + (r + 1) * m.width);
    } catch (const std::runtime_error& e) {
        o.error = e.what();
    }
    return o;
}

// The same rows from the one-walk methods, in row order: the first row that
// throws is the batch's error.
Outcome referenceOutcome(const Vornet& g, const Batch& b, const std::vector<NodeId>& starts,
                         int64_t walk_length) {
    Outcome o;
    for (const NodeId start : starts) {
        std::vector<int64_t> row(walk_length + 1);
        try {
            if (b.kind == Kind::kUniform)
                g.uniformWalk(start, walk_length, row.data());
            else
                g.randomWalk(start, walk_length, b.p, b.q, row.data());
        } catch (const std::runtime_error& e) {
            return {{}, e.what()};
        }
        o.rows.push_back(row);
    }
    return o;
}

std::string show(const Outcome& o) {
    if (o.error) return "error: " + *o.error;
    std::string s;
    for (const auto& row : o.rows) {
        for (const int64_t v : row) s += std::to_string(v) + " ";
        s += "| ";
    }
    return s;
}

class WalksAgainstReference : public TempFolder {
protected:
    Vornet& open(const Lists& lists, const Weights* weights = nullptr) {
        std::string name = "g";
        name += std::to_string(graphs_.size());
        name += ".vne";
        const std::string file = path(name);
        write(file, graphBytes(lists, weights));
        return *graphs_.emplace_back(std::make_unique<Vornet>(file));
    }

private:
    std::vector<std::unique_ptr<Vornet>> graphs_;
};

// Every node has at most one out-edge, so every walk is determined: 0 -> 1 ->
// 2, a dead end; 3 loops on itself; 4 -> 0; 5 is beyond the graph.
const Lists kChain = {{1}, {2}, {}, {3}, {0}};
const Weights kChainWeights = {{2.0f}, {0.5f}, {}, {1.0f}, {7.0f}};

const Batch kBatches[] = {
    {Kind::kUniform},
    {Kind::kSecondOrder, 1.0f, 1.0f},
    {Kind::kSecondOrder, 0.5f, 2.0f},
    {Kind::kSecondOrder, 4.0f, 0.25f},
    {Kind::kSecondOrder, 1.0f, 1e30f},  // steps that accept with chance 1e-30
    {Kind::kSecondOrder, 1e-30f, 1.0f},
};

struct RowsCase {
    std::vector<NodeId> starts;
    int64_t walk_length;
};

// starts                                   walk length
const RowsCase kRowsCases[] = {
    {{0, 1, 2, 3, 4}, 6},
    {{4, 4, 2, 0}, 1},
    {{0, 5, 2}, 0},  // no step: no id is looked at
    {{5, -1}, 0},
    {{}, 3},
    {{0, 1, 5, 2}, 3},   // 5: a start beyond the graph fails its row
    {{2, 5, 0, -1}, 2},  // the lower failing row's error wins
    {{2, -1, 0, 5}, 2},
    {{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  2, 2, 2,
      2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, -4, 0, 5},
     4},  // a late row, past a ring's worth
};

TEST_F(WalksAgainstReference, DeterminedRowsAreTheReferenceRows) {
    for (const Weights* weights : {static_cast<const Weights*>(nullptr), &kChainWeights}) {
        const Vornet& g = open(kChain, weights);
        for (const Batch& b : kBatches) {
            for (const RowsCase& c : kRowsCases) {
                const Outcome expected = referenceOutcome(g, b, c.starts, c.walk_length);
                const Outcome got = batchOutcome(g, b, c.starts, c.walk_length);
                EXPECT_EQ(got, expected)
                    << "weighted=" << (weights != nullptr) << " kind=" << int(b.kind)
                    << " p=" << b.p << " q=" << b.q << " length=" << c.walk_length << "\n got "
                    << show(got) << "\n reference " << show(expected);
            }
        }
    }
}

// Out-weights that are all 0 leave no edge to take: 1 is a dead end though it
// has out-edges (a self-loop among them), found on the first step or a later
// one, with or without the neighbour test, by proposals or by the table (3's
// weights are too uneven for proposals).
const Lists kZeroOut = {{1, 3}, {0, 1, 2}, {}, {1, 0, 0, 0, 0, 0, 0, 0, 0}, {0}};
const Weights kZeroOutWeights = {{1, 0}, {0, 0, -0.0f}, {}, {1000, 0, 0, 0, 0, 0, 0, 0, 0}, {1}};

TEST_F(WalksAgainstReference, AllZeroOutWeightsAreADeadEnd) {
    const Vornet& g = open(kZeroOut, &kZeroOutWeights);
    // the row from each start, cut to the walk's length
    const std::map<NodeId, std::vector<int64_t>> rows = {{0, {0, 1, 1, 1, 1}},
                                                         {1, {1, 1, 1, 1, 1}},
                                                         {2, {2, 2, 2, 2, 2}},
                                                         {3, {3, 1, 1, 1, 1}},
                                                         {4, {4, 0, 1, 1, 1}}};
    std::vector<NodeId> ring_and_more;  // past a ring's worth
    for (int i = 0; i < 60; ++i) ring_and_more.push_back(i % 5);
    // clang-format off
    // starts                    walk length
    const RowsCase cases[] = {
        {{0, 1, 3, 4},            4},
        {{1, 1, 0, 3, 4, 2, 1},   1},
        {ring_and_more,           3},
    };
    // clang-format on
    for (const Batch& b : kBatches) {
        if (b.kind != Kind::kSecondOrder) continue;
        for (const RowsCase& c : cases) {
            const Outcome expected = referenceOutcome(g, b, c.starts, c.walk_length);
            const Outcome got = batchOutcome(g, b, c.starts, c.walk_length);
            EXPECT_EQ(got, expected) << " p=" << b.p << " q=" << b.q << "\n got " << show(got)
                                     << "\n reference " << show(expected);
            ASSERT_FALSE(expected.error) << *expected.error;
            for (size_t r = 0; r < c.starts.size(); ++r) {
                const std::vector<int64_t>& whole = rows.at(c.starts[r]);
                EXPECT_EQ(expected.rows[r],
                          std::vector<int64_t>(whole.begin(), whole.begin() + c.walk_length + 1))
                    << "start " << c.starts[r];
            }
        }
    }
}

// Exact probabilities of every walk of `steps` steps from node 0: the first
// step by weight, later ones by weight times the acceptance chance of the
// candidate's kind (back to the previous node, its neighbour, further out),
// computed in single precision as the walk computes them.
std::map<std::vector<int64_t>, double> exactPaths(const Lists& lists, const Weights& weights,
                                                  const Batch& b, int steps) {
    const float back = 1.0f / b.p;
    const float out = 1.0f / b.q;
    const float bound = std::max({1.0f, back, out});
    // prev < 0: the first step.
    const auto stepShares = [&](NodeId prev, NodeId cur) {
        std::vector<double> shares;
        double total = 0.0;
        for (size_t j = 0; j < lists[cur].size(); ++j) {
            const NodeId v = lists[cur][j];
            double w = b.kind == Kind::kUniform ? 1.0 : weights[cur][j];
            if (b.kind == Kind::kSecondOrder && prev >= 0) {
                const auto& pl = lists[prev];
                const bool in = std::find(pl.begin(), pl.end(), v) != pl.end();
                w *= v == prev ? back / bound : in ? 1.0f / bound : out / bound;
            }
            shares.push_back(w);
            total += w;
        }
        for (double& s : shares) s /= total;
        return shares;
    };
    std::map<std::vector<int64_t>, double> paths{{{0}, 1.0}};
    for (int k = 0; k < steps; ++k) {
        std::map<std::vector<int64_t>, double> grown;
        for (const auto& [path, prob] : paths) {
            const NodeId cur = path.back();
            const NodeId prev = path.size() > 1 ? path[path.size() - 2] : -1;
            const std::vector<double> shares = stepShares(prev, cur);
            for (size_t j = 0; j < shares.size(); ++j) {
                std::vector<int64_t> longer = path;
                longer.push_back(lists[cur][j]);
                grown[longer] += prob * shares[j];
            }
        }
        paths = std::move(grown);
    }
    return paths;
}

// Every node has out-edges, and lists of both kinds meet: 0 -> 2 -> {3, 4}
// offers no neighbour of 0 and no way back.
const Lists kSmall = {{1, 2}, {0, 2, 3}, {3, 4}, {4}, {0, 1}};
const Weights kSmallWeights = {{1, 3}, {2, 1, 0.5f}, {1, 2}, {1}, {1, 4}};
const Weights kEqualWeights = {{1, 1}, {1, 1, 1}, {1, 1}, {1}, {1, 1}};

void expectPathFrequencies(const std::vector<std::vector<int64_t>>& rows,
                           const std::map<std::vector<int64_t>, double>& exact) {
    std::map<std::vector<int64_t>, int64_t> seen;
    for (const auto& row : rows) ++seen[row];
    std::vector<int64_t> counts;
    std::vector<double> probs;
    for (const auto& [path, prob] : exact) {
        counts.push_back(seen[path]);
        probs.push_back(prob);
        seen.erase(path);
    }
    EXPECT_TRUE(seen.empty()) << seen.size() << " impossible paths drawn";
    testing::expectFrequencies(counts, probs, static_cast<int64_t>(rows.size()));
}

TEST_F(WalksAgainstReference, RandomRowsFollowTheExactPathDistribution) {
    constexpr int64_t kRows = 200'000;
    constexpr int kSteps = 3;
    const std::vector<NodeId> starts(kRows, 0);
    for (const Weights* weights : {&kSmallWeights, static_cast<const Weights*>(nullptr)}) {
        const Vornet& g = open(kSmall, weights);
        for (const Batch& b : kBatches) {
            SCOPED_TRACE("weighted=" + std::to_string(weights != nullptr) +
                         " kind=" + std::to_string(int(b.kind)) + " p=" + std::to_string(b.p) +
                         " q=" + std::to_string(b.q));
            const auto exact = exactPaths(kSmall, weights ? *weights : kEqualWeights, b, kSteps);
            const Outcome reference = referenceOutcome(g, b, starts, kSteps);
            ASSERT_FALSE(reference.error) << *reference.error;
            expectPathFrequencies(reference.rows, exact);
            const Outcome batch = batchOutcome(g, b, starts, kSteps);
            ASSERT_FALSE(batch.error) << *batch.error;
            expectPathFrequencies(batch.rows, exact);
        }
    }
}

// A hub (node 1, of kHubDegree entries) reached from a leaf (node 0): the
// leaf lists the hub and two of its neighbours (2 and 3), so a step at the
// hub goes back, to a shared neighbour, or further out, to one of the hub's
// other leaves. The hub lists 0 twice and 2 three times; weights, when given,
// differ by entry, the hub's so much that it draws from its table. With p and
// q far from 1 nearly every proposal at the hub is rejected, and the step is
// drawn through the hub's masses; balanced cases give each kind a fair share
// of the paths.
constexpr NodeId kHubDegree = 400;

Lists hubLists() {
    Lists lists(kHubDegree, std::vector<NodeId>{1});
    lists[0] = {1, 2, 3};
    lists[1] = {0, 0, 2, 2, 2, 3};
    for (NodeId v = 4; lists[1].size() < static_cast<size_t>(kHubDegree); ++v)
        lists[1].push_back(v);
    lists[2] = {1, 0};
    lists[3] = {1, 0};
    return lists;
}

Weights hubWeights(const Lists& lists, bool even) {
    Weights weights;
    for (const auto& list : lists) {
        std::vector<float> w;
        for (size_t j = 0; j < list.size(); ++j)
            w.push_back(even ? 1.0f : j == 7 ? 300.0f : 1.0f + float(j % 3));
        weights.push_back(w);
    }
    return weights;
}

TEST_F(WalksAgainstReference, HopelessStepsAtAHubFollowTheExactPathDistribution) {
    constexpr int64_t kRows = 200'000;
    constexpr int kSteps = 3;
    const Lists lists = hubLists();
    const Weights uneven = hubWeights(lists, false);
    const Weights even = hubWeights(lists, true);
    const Batch batches[] = {
        {Kind::kSecondOrder, 1.0f, 1e30f},    // back and shared neighbours only
        {Kind::kSecondOrder, 1e-30f, 1.0f},   // back only, without a neighbour test
        {Kind::kSecondOrder, 1e30f, 1e30f},   // shared neighbours only
        {Kind::kSecondOrder, 1.0f, 400.0f},   // each kind about a third
        {Kind::kSecondOrder, 0.0025f, 1.0f},  // back or not, about even
        {Kind::kSecondOrder, 1e15f, 1e-15f},  // further out only
    };
    const std::vector<NodeId> starts(kRows, 0);
    for (const Weights* weights : {&uneven, static_cast<const Weights*>(nullptr)}) {
        const Vornet& g = open(lists, weights);
        for (const Batch& b : batches) {
            SCOPED_TRACE("weighted=" + std::to_string(weights != nullptr) +
                         " p=" + std::to_string(b.p) + " q=" + std::to_string(b.q));
            const auto exact = exactPaths(lists, weights ? *weights : even, b, kSteps);
            const Outcome batch = batchOutcome(g, b, starts, kSteps);
            ASSERT_FALSE(batch.error) << *batch.error;
            expectPathFrequencies(batch.rows, exact);
        }
        // The one-walk method, on fewer rows: it draws the hub's steps by scans.
        const Batch& b = batches[3];
        const std::vector<NodeId> some(kRows / 4, 0);
        const Outcome reference = referenceOutcome(g, b, some, kSteps);
        ASSERT_FALSE(reference.error) << *reference.error;
        expectPathFrequencies(reference.rows,
                              exactPaths(lists, weights ? *weights : even, b, kSteps));
    }
}

// A seeded hopeless step at a hub draws through the hub's masses whether the
// graph's shared masses hold it or not (another thread building them, or the
// budget spent), so the rows are the same either way.
TEST_F(WalksAgainstReference, SeededHubStepsDoNotDependOnTheSharedMasses) {
    const Lists lists = hubLists();
    const Weights uneven = hubWeights(lists, false);
    const std::vector<NodeId> starts(2'000, 0);
    for (const Weights* weights : {&uneven, static_cast<const Weights*>(nullptr)}) {
        Vornet& shared = open(lists, weights);
        Vornet& without = open(lists, weights);
        // Node 1, the hub, asks for more than any budget: its entry is spent.
        EXPECT_EQ(without.hubMasses().find(1, uint64_t{1} << 62,
                                           [] { return std::unique_ptr<HubMasses>(); }),
                  nullptr);
        for (const Batch& b :
             {Batch{Kind::kSecondOrder, 1.0f, 1e30f}, Batch{Kind::kSecondOrder, 1e-30f, 1.0f}}) {
            SCOPED_TRACE("weighted=" + std::to_string(weights != nullptr) +
                         " p=" + std::to_string(b.p) + " q=" + std::to_string(b.q));
            shared.setSeed(7);
            without.setSeed(7);
            const Outcome a = batchOutcome(shared, b, starts, 4);
            const Outcome c = batchOutcome(without, b, starts, 4);
            ASSERT_FALSE(a.error) << *a.error;
            ASSERT_FALSE(c.error) << *c.error;
            EXPECT_EQ(a.rows, c.rows);
        }
    }
}

}  // namespace
}  // namespace vornet

namespace vornet {
namespace {

// Weighted batches draw a node's proposals by rejection against its largest
// weight, or where the weights are too uneven (nodes 0 and 4 below) by a scan
// of a short list's weights (the hub test below has a long list's table); both kinds meet on one
// walk, with a duplicate edge (0 -> 1) and a weight-0 edge (1 -> 2).
const Lists kMixed = {{1, 2, 3, 4, 1}, {0, 2, 3}, {3, 4}, {4, 0}, {0, 1, 2, 3, 0, 1}};
const Weights kMixedWeights = {
    {1, 1, 1, 40, 0.5f}, {2, 0, 1}, {1, 2}, {1, 1}, {1, 1, 1, 1, 1, 100}};

TEST_F(WalksAgainstReference, WeightedRowsMixRejectionAndTables) {
    constexpr int64_t kRows = 200'000;
    constexpr int kSteps = 3;
    const Vornet& g = open(kMixed, &kMixedWeights);
    for (const Batch& b : kBatches) {
        if (b.kind != Kind::kSecondOrder) continue;
        SCOPED_TRACE("p=" + std::to_string(b.p) + " q=" + std::to_string(b.q));
        for (const NodeId start : {0, 1, 4}) {
            const std::vector<NodeId> starts(kRows, start);
            const Outcome batch = batchOutcome(g, b, starts, kSteps);
            ASSERT_FALSE(batch.error) << *batch.error;
            // exactPaths walks from node 0: renumber so that `start` is 0.
            Lists lists = kMixed;
            Weights weights = kMixedWeights;
            std::swap(lists[0], lists[start]);
            std::swap(weights[0], weights[start]);
            const auto renumber = [start](NodeId v) { return v == start ? 0 : v == 0 ? start : v; };
            for (auto& list : lists)
                for (NodeId& v : list) v = renumber(v);
            std::vector<std::vector<int64_t>> rows = batch.rows;
            for (auto& row : rows)
                for (int64_t& v : row) v = renumber(v);
            expectPathFrequencies(rows, exactPaths(lists, weights, b, kSteps));
        }
    }
}

}  // namespace
}  // namespace vornet
