// The reservoir row: what each way of drawing it makes of given draws, and the
// frequencies of real rows against the reservoir's exact chances, for lists
// on both sides of the point where the direct draw takes over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "frequency_bounds.h"
#include "sampling/reservoir_row.h"
#include "scripted_engine.h"

namespace vornet {
namespace {

using testing::scripted;

// The engine output for which uniformInt over lo .. lo + n - 1 gives lo + v:
// the middle of v's share of the 2^32 outputs, far from any rejection.
uint32_t outputFor(int64_t v, int64_t n) {
    return static_cast<uint32_t>(((static_cast<uint64_t>(v) << 32) + (uint64_t{1} << 31)) /
                                 static_cast<uint64_t>(n));
}

std::vector<int64_t> positions(int64_t degree) {
    std::vector<int64_t> list(static_cast<size_t>(degree));
    std::iota(list.begin(), list.end(), int64_t{0});
    return list;
}

struct ScriptedCase {
    int64_t degree, K;
    std::vector<int64_t> draws;  // the values of successive uniformInt calls
    std::vector<int64_t> row;    // positions, cell by cell
};

// The ranges a row's draws come from, in order: the whole list for each of
// the direct draw's, 0 .. i for the reservoir's position i.
std::vector<uint32_t> outputsFor(const ScriptedCase& c) {
    std::vector<uint32_t> outputs;
    const bool direct = drawsDirectly(c.degree, c.K);
    for (size_t s = 0; s < c.draws.size(); ++s) {
        const int64_t n = direct ? c.degree : c.K + static_cast<int64_t>(s) + 1;
        outputs.push_back(outputFor(c.draws[s], n));
    }
    return outputs;
}

// clang-format off
const ScriptedCase kScriptedCases[] = {
    // degree K   draws                  row
    // no longer than K: the list itself, no draw
    {3,      5,  {},                    {0, 1, 2}},
    {5,      5,  {},                    {0, 1, 2, 3, 4}},
    // the reservoir: a draw below K replaces that cell
    {6,      5,  {2},                   {0, 1, 5, 3, 4}},
    {6,      5,  {5},                   {0, 1, 2, 3, 4}},
    {5,      3,  {1, 4},                {0, 3, 2}},
    {5,      3,  {0, 0},                {4, 1, 2}},
    {12,     4,  {0, 5, 6, 7, 8, 9, 3, 11}, {4, 1, 2, 10}},
    // the direct draw: a repeated position is drawn again; positions below K
    // keep their own cells, the others fill the free cells in the order drawn
    {13,     4,  {3, 3, 12, 0, 7},      {0, 12, 7, 3}},
    {40,     2,  {0, 1},                {0, 1}},
    {40,     2,  {7, 9},                {7, 9}},
    {40,     2,  {9, 7},                {9, 7}},
    {40,     2,  {5, 1},                {5, 1}},
    {40,     2,  {39, 39, 0},           {0, 39}},
    {40,     2,  {1, 1, 1, 0},          {0, 1}},
    {50,     3,  {2, 20, 20, 2, 30},    {20, 30, 2}},
    {50,     3,  {49, 48, 47},          {49, 48, 47}},
    // beyond 512 positions, 5 and 517 share a bit of the quick repeat check
    {2000,   2,  {5, 517},              {5, 517}},
    {2000,   2,  {517, 5},              {517, 5}},
    {2000,   2,  {5, 5, 517},           {5, 517}},
    {600,    2,  {517, 517, 1},         {517, 1}},
};
// clang-format on

TEST(ReservoirRow, RowsFromScriptedDraws) {
    for (const ScriptedCase& c : kScriptedCases) {
        const std::string name =
            "degree " + std::to_string(c.degree) + ", K " + std::to_string(c.K);
        const std::vector<int64_t> list = positions(c.degree);
        auto random = scripted(outputsFor(c));
        std::vector<int64_t> out(static_cast<size_t>(c.K), -1);
        const int64_t written = sampleRow(list.data(), c.degree, c.K, out.data(), random);
        out.resize(static_cast<size_t>(written));
        EXPECT_EQ(out, c.row) << name;
        EXPECT_EQ(random.engine().used, c.draws.size()) << name;
    }
}

// A row wider than kMaxDirectRow, drawn directly: 200 cells from 1000
// positions. The draws are 999, 998, ... (every fifth repeated once, which is
// drawn again), then the positions below K, 199 .. 100 in that order: those
// keep their own cells, the later ones fill cells 0 .. 99 in the order drawn.
TEST(ReservoirRow, WideRowFromScriptedDraws) {
    constexpr int64_t kDegree = 1000, kK = 200;
    std::vector<int64_t> draws, row(kK);
    for (int64_t j = 0; j < 100; ++j) {
        draws.push_back(999 - j);
        if (j % 5 == 0) draws.push_back(999 - j);
        row[static_cast<size_t>(j)] = 999 - j;
    }
    for (int64_t p = 199; p >= 100; --p) {
        draws.push_back(p);
        row[static_cast<size_t>(p)] = p;
    }
    ASSERT_TRUE(drawsDirectly(kDegree, kK));
    auto random = scripted(outputsFor({kDegree, kK, draws, row}));
    const std::vector<int64_t> list = positions(kDegree);
    std::vector<int64_t> out(kK, -1);
    ASSERT_EQ(sampleRow(list.data(), kDegree, kK, out.data(), random), kK);
    EXPECT_EQ(out, row);
    EXPECT_EQ(random.engine().used, draws.size());
}

TEST(ReservoirRow, DirectDrawTakesOverForLongLists) {
    // The reservoir's draws grow with the list, the direct draw's do not.
    EXPECT_FALSE(drawsDirectly(11, 10));
    EXPECT_TRUE(drawsDirectly(1000, 10));
    EXPECT_TRUE(drawsDirectly(1000, kMaxDirectRow));
    EXPECT_TRUE(drawsDirectly(int64_t{1} << 40, kMaxDirectRow + 1));
    EXPECT_TRUE(drawsDirectly(int64_t{1} << 40, int64_t{1} << 30));
    EXPECT_FALSE(drawsDirectly(300, 100));
    EXPECT_TRUE(drawsDirectly(301, 100));
    EXPECT_FALSE(drawsDirectly(INT64_MAX, INT64_MAX / 2));  // 3 * K would overflow
}

// What a cell holds, in classes: its own position (below K), or a later
// position in one of kBuckets equal slices of K .. degree-1.
constexpr int64_t kBuckets = 8;

struct Classes {
    int64_t degree, K;
    int64_t of(int64_t cell, int64_t p) const {
        if (p < K) {
            EXPECT_EQ(p, cell) << "position " << p << " outside its own cell";
            return 0;
        }
        return 1 + (p - K) * kBuckets / (degree - K);
    }
    double size(int64_t c) const {  // positions in class c
        if (c == 0) return 1.0;
        int64_t n = 0;
        for (int64_t p = K; p < degree; ++p) n += of(0, p) == c;
        return double(n);
    }
};

// Exact reservoir chances, for cells a != b: cell a holds its own position
// with chance K/d, a given later position with chance 1/d; cells a and b hold
// their own positions with chance K(K-1)/(d(d-1)), own and a given later one
// K/(d(d-1)), two given distinct later ones 1/(d(d-1)).
void checkRows(int64_t degree, int64_t K, int64_t rows) {
    SCOPED_TRACE("degree " + std::to_string(degree) + ", K " + std::to_string(K));
    const Classes classes{degree, K};
    const int64_t n_classes = kBuckets + 1;
    const double d = double(degree);
    const int64_t a = 0, b = K - 1;
    std::vector<int64_t> single(static_cast<size_t>(K * n_classes), 0);
    std::vector<int64_t> pair(static_cast<size_t>(n_classes * n_classes), 0);
    const std::vector<int64_t> list = positions(degree);
    std::vector<int64_t> out(static_cast<size_t>(K));
    BasicThreadRandom<Mt19937> random(Mt19937(20240611u + static_cast<uint32_t>(degree * 64 + K)));
    for (int64_t r = 0; r < rows; ++r) {
        ASSERT_EQ(sampleRow(list.data(), degree, K, out.data(), random), K);
        std::vector<int64_t> sorted = out;
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end())
            << "a position twice in row " << r;
        for (int64_t c = 0; c < K; ++c)
            ++single[static_cast<size_t>(c * n_classes + classes.of(c, out[c]))];
        ++pair[static_cast<size_t>(classes.of(a, out[a]) * n_classes + classes.of(b, out[b]))];
    }
    // One budget for all: each cell's classes, then the pairs of classes.
    std::vector<int64_t> counts = single;
    std::vector<double> probs;
    for (int64_t c = 0; c < K; ++c)
        for (int64_t k = 0; k < n_classes; ++k)
            probs.push_back((k == 0 ? double(K) : classes.size(k)) / d);
    counts.insert(counts.end(), pair.begin(), pair.end());
    for (int64_t x = 0; x < n_classes; ++x) {
        for (int64_t y = 0; y < n_classes; ++y) {
            double ways;
            if (x == 0 && y == 0)
                ways = double(K) * double(K - 1);
            else if (x == 0)
                ways = double(K) * classes.size(y);
            else if (y == 0)
                ways = double(K) * classes.size(x);
            else
                ways = classes.size(x) * classes.size(y) - (x == y ? classes.size(x) : 0.0);
            probs.push_back(ways / (d * (d - 1.0)));
        }
    }
    testing::expectFrequencies(counts, probs, rows);
}

TEST(ReservoirRow, FrequenciesMatchTheReservoir) {
    ASSERT_FALSE(drawsDirectly(7, 3));
    ASSERT_FALSE(drawsDirectly(30, 10));
    ASSERT_TRUE(drawsDirectly(60, 3));
    ASSERT_TRUE(drawsDirectly(50, 10));
    // degree  K   (the first two run the reservoir, the others draw directly)
    checkRows(7, 3, 200000);
    checkRows(30, 10, 200000);
    checkRows(60, 3, 200000);
    checkRows(50, 10, 200000);
    checkRows(1000, 10, 200000);
    checkRows(300, 64, 50000);
    checkRows(2000, 25, 100000);
    checkRows(300, 100, 50000);  // the reservoir, wider than 64 cells
    checkRows(1000, 65, 50000);  // the wide direct draw
    checkRows(1000, 300, 20000);
}

}  // namespace
}  // namespace vornet
