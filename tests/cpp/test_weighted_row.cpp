// Weighted rows: the frequencies of whole rows (the cells in order) against
// the exact chances of successive draws without replacement, by rejection
// (its first batch of proposals drawn ahead or not), by the scan, by keys, and
// switching after a given number of proposals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "frequency_bounds.h"
#include "sampling/alias_table.h"
#include "sampling/thread_random.h"
#include "sampling/weighted_row.h"

namespace vornet {
namespace {

// The chance of each ordered row of K distinct positions of positive weight:
// the product, cell by cell, of the weight over the weight not drawn before
// (summed afresh, which stays exact where a running total would lose the
// small weights beside a large one).
void addRows(const std::vector<float>& w, int64_t K, std::vector<int64_t>& row, double chance,
             std::map<std::vector<int64_t>, double>& chances) {
    if (static_cast<int64_t>(row.size()) == K) {
        chances[row] += chance;
        return;
    }
    double left = 0.0;
    for (int64_t p = 0; p < static_cast<int64_t>(w.size()); ++p)
        if (std::find(row.begin(), row.end(), p) == row.end()) left += w[p];
    for (int64_t p = 0; p < static_cast<int64_t>(w.size()); ++p) {
        if (!(w[p] > 0.0f) || std::find(row.begin(), row.end(), p) != row.end()) continue;
        row.push_back(p);
        addRows(w, K, row, chance * w[p] / left, chances);
        row.pop_back();
    }
}

struct Case {
    std::string name;
    std::vector<float> weights;
    int64_t K;
    float largest;       // 0: keys only, unless from a table
    int64_t proposals;   // -1: the usual limit
    bool table = false;  // proposals from the alias table
    bool ahead = false;  // the first batch of proposals drawn before the call
};

// The weights at every fourth place of a list of `length` entries, zeros
// between them: a list too long for the scan with no more rows to count.
std::vector<float> spread(const std::vector<float>& weights, size_t length) {
    std::vector<float> list(length, 0.0f);
    for (size_t i = 0; i < weights.size(); ++i) list[4 * i] = weights[i];
    return list;
}

// Rows of 2 or 3 cells from 7 to 10 positive weights, so that every ordered
// row is a cell of its own (at most 720 of them). Short lists take the scan
// where the long ones (more than 32 entries) take keys.
const Case kCases[] = {
    {"rejection", {1, 2, 3, 4, 1, 2, 3, 2}, 2, 4.0f, -1},
    {"rejection, first batch drawn ahead", {1, 2, 3, 4, 1, 2, 3, 2}, 2, 4.0f, -1, false, true},
    // A bound ten times the largest weight: about 18 proposals a cell, so
    // that rows run through several batches of 12.
    {"rejection over several batches", {1, 2, 3, 4, 1, 2, 3, 2}, 2, 40.0f, -1, false, true},
    {"scan", {1, 2, 3, 4, 1, 2, 3, 2}, 2, 0.0f, -1},
    {"keys", spread({1, 2, 3, 4, 1, 2, 3, 2}, 40), 2, 0.0f, -1},
    {"switch after one proposal", {1, 2, 3, 4, 1, 2, 3, 2, 1, 3}, 3, 4.0f, 1},
    {"switch after four", {1, 2, 3, 4, 1, 2, 3, 2, 1, 3}, 3, 4.0f, 4},
    {"switch after four, then keys", spread({1, 2, 3, 4, 1, 2, 3, 2, 1, 3}, 40), 3, 4.0f, 4},
    {"zeros never drawn", {0, 2, 0, 4, 1, 0, 3, 2}, 2, 4.0f, -1},
    {"one weight takes most", {40, 1, 1, 1, 1, 1, 1}, 2, 0.0f, -1},
    // In double precision 1e30 + 3 is 1e30: once it is drawn, the total left
    // rounds to 0 and the sums are made afresh.
    {"weights far apart", {1e30f, 1, 2, 3, 0, 1, 2}, 3, 0.0f, -1},
    {"from the table", {40, 1, 1, 1, 1, 1, 0, 3}, 2, 0.0f, -1, true},
    {"from the table, then the scan", {40, 1, 1, 1, 1, 1, 0, 3, 2, 2}, 3, 0.0f, 2, true},
    {"from the table, then keys", spread({40, 1, 1, 1, 1, 1, 0, 3, 2, 2}, 40), 3, 0.0f, 2, true},
};

TEST(WeightedRow, RowsFollowSuccessiveDrawsWithoutReplacement) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::map<std::vector<int64_t>, double> chances;
        std::vector<int64_t> row;
        addRows(c.weights, c.K, row, 1.0, chances);
        std::map<std::vector<int64_t>, int64_t> counts;
        const int64_t degree = static_cast<int64_t>(c.weights.size());
        constexpr int64_t kRows = 400000;
        BasicThreadRandom<Mt19937> random(Mt19937(20261217u + static_cast<uint32_t>(c.K)));
        WeightedRowScratch scratch;
        std::vector<int64_t> out(static_cast<size_t>(c.K));
        const AliasTable table = AliasTable::build(c.weights);
        std::vector<int64_t> batch(static_cast<size_t>(proposalBatch(c.K)));
        for (int64_t r = 0; r < kRows; ++r) {
            if (c.ahead) drawProposals(degree, nullptr, random, proposalBatch(c.K), batch.data());
            ASSERT_EQ(drawWeightedPositions(c.weights.data(), degree, c.K, c.largest,
                                            c.table ? &table : nullptr, random, out.data(), scratch,
                                            c.proposals, c.ahead ? batch.data() : nullptr),
                      c.K);
            ++counts[out];
        }
        std::vector<int64_t> n;
        std::vector<double> p;
        for (const auto& [cells, chance] : chances) {
            n.push_back(counts.count(cells) ? counts[cells] : 0);
            p.push_back(chance);
            counts.erase(cells);
        }
        EXPECT_TRUE(counts.empty()) << "rows of chance 0 were drawn";
        testing::expectFrequencies(n, p, kRows);
    }
}

TEST(WeightedRow, FewerPositiveWeightsThanCellsGiveThemAllInListOrder) {
    // Long enough next to the row for rejection to be tried first.
    const std::vector<float> weights = {0, 5, 0, 0, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0};
    BasicThreadRandom<Mt19937> random(Mt19937(7u));
    WeightedRowScratch scratch;
    for (const float largest : {5.0f, 0.0f}) {
        for (int64_t proposals : {int64_t{-1}, int64_t{0}, int64_t{2}}) {
            std::vector<int64_t> out(4, -1);
            ASSERT_EQ(drawWeightedPositions(weights.data(), 14, 4, largest, nullptr, random,
                                            out.data(), scratch, proposals),
                      3);
            EXPECT_EQ(std::vector<int64_t>(out.begin(), out.begin() + 3),
                      (std::vector<int64_t>{1, 4, 7}));
        }
    }
}

}  // namespace
}  // namespace vornet
