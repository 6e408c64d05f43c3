// Weighted rows: the frequencies of whole rows (the cells in order) against
// the exact chances of successive draws without replacement, by rejection, by
// keys, and switching from one to the other after a given number of proposals.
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
// the product, cell by cell, of the weight over the weight not drawn before.
void addRows(const std::vector<float>& w, int64_t K, std::vector<int64_t>& row, double chance,
             double left, std::map<std::vector<int64_t>, double>& chances) {
    if (static_cast<int64_t>(row.size()) == K) {
        chances[row] += chance;
        return;
    }
    for (int64_t p = 0; p < static_cast<int64_t>(w.size()); ++p) {
        if (!(w[p] > 0.0f) || std::find(row.begin(), row.end(), p) != row.end()) continue;
        row.push_back(p);
        addRows(w, K, row, chance * w[p] / left, left - w[p], chances);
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
};

// Rows of 8 to 3 positions from lists of 7 to 10, so that every ordered row
// is a cell of its own (at most 720 of them).
const Case kCases[] = {
    {"rejection", {1, 2, 3, 4, 1, 2, 3, 2}, 2, 4.0f, -1},
    {"keys", {1, 2, 3, 4, 1, 2, 3, 2}, 2, 0.0f, -1},
    {"switch after one proposal", {1, 2, 3, 4, 1, 2, 3, 2, 1, 3}, 3, 4.0f, 1},
    {"switch after four", {1, 2, 3, 4, 1, 2, 3, 2, 1, 3}, 3, 4.0f, 4},
    {"zeros never drawn", {0, 2, 0, 4, 1, 0, 3, 2}, 2, 4.0f, -1},
    {"one weight takes most", {40, 1, 1, 1, 1, 1, 1}, 2, 0.0f, -1},
    {"from the table", {40, 1, 1, 1, 1, 1, 0, 3}, 2, 0.0f, -1, true},
    {"from the table, then keys", {40, 1, 1, 1, 1, 1, 0, 3, 2, 2}, 3, 0.0f, 2, true},
};

TEST(WeightedRow, RowsFollowSuccessiveDrawsWithoutReplacement) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::map<std::vector<int64_t>, double> chances;
        double total = 0.0;
        for (const float w : c.weights) total += w;
        std::vector<int64_t> row;
        addRows(c.weights, c.K, row, 1.0, total, chances);
        std::map<std::vector<int64_t>, int64_t> counts;
        const int64_t degree = static_cast<int64_t>(c.weights.size());
        constexpr int64_t kRows = 400000;
        BasicThreadRandom<Mt19937> random(Mt19937(20261217u + static_cast<uint32_t>(c.K)));
        WeightedRowScratch scratch;
        std::vector<int64_t> out(static_cast<size_t>(c.K));
        const AliasTable table = AliasTable::build(c.weights);
        for (int64_t r = 0; r < kRows; ++r) {
            ASSERT_EQ(drawWeightedPositions(c.weights.data(), degree, c.K, c.largest,
                                            c.table ? &table : nullptr, random, out.data(), scratch,
                                            c.proposals),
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
