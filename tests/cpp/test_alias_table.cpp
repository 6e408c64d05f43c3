// Alias tables: construction array for array (the pairing order of the two
// stacks is visible in the arrays), the draw from given engine outputs, the
// frequencies of real draws, and hubs whose columns must keep their exact
// share however many there are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "frequency_bounds.h"
#include "sampling/alias_table.h"
#include "scripted_engine.h"

namespace vornet {
namespace {

using testing::scripted;

struct BuildCase {
    std::vector<float> weights;
    std::vector<double> prob;
    std::vector<int32_t> alias;
};

std::vector<double> probs(const AliasTable& table) {
    std::vector<double> p;
    for (int64_t i = 0; i < table.count; ++i) p.push_back(table.prob(i));
    return p;
}

std::vector<int32_t> aliases(const AliasTable& table) {
    std::vector<int32_t> a;
    for (int64_t i = 0; i < table.count; ++i) a.push_back(table.alias(i));
    return a;
}

// clang-format off
const BuildCase kBuildCases[] = {
    // weights            prob                          alias
    {{1, 3},              {0.5, 1.0},                   {1, 0}},
    {{0, 1},              {0.0, 1.0},                   {1, 0}},
    {{3, 1, 1, 3},        {1.0, 0.5, 0.5, 0.5},         {0, 3, 3, 0}},
    {{2, 1, 1},           {1.0, 0.75, 0.75},            {0, 0, 0}},
    {{5, 5, 5},           {1.0, 1.0, 1.0},              {0, 0, 0}},
    {{7},                 {1.0},                        {0}},
};
// clang-format on

std::string show(const std::vector<float>& weights) {
    std::string s;
    for (const float w : weights) s += std::to_string(w) + " ";
    return s;
}

TEST(AliasTable, BuildGivesExactArrays) {
    for (const BuildCase& c : kBuildCases) {
        const AliasTable table = AliasTable::build(c.weights);
        EXPECT_EQ(table.count, static_cast<int64_t>(c.weights.size())) << show(c.weights);
        EXPECT_EQ(probs(table), c.prob) << show(c.weights);
        EXPECT_EQ(aliases(table), c.alias) << show(c.weights);
    }
}

TEST(AliasTable, UnusableWeightsAreRefused) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<float> weights;
        const char* message;
    };
    const Case cases[] = {
        {{0}, "Weights sum can not be zero"},
        {{0, 0, 0}, "Weights sum can not be zero"},
        {{-0.0f, 0}, "Weights sum can not be zero"},
        {{1, -1}, AliasTable::kWeightNotUsable},
        {{1, -1e-30f, 2}, AliasTable::kWeightNotUsable},
        {{1, kNaN}, AliasTable::kWeightNotUsable},
        {{kInf, 1}, AliasTable::kWeightNotUsable},
        {{1, -kInf}, AliasTable::kWeightNotUsable},
    };
    for (const Case& c : cases) {
        try {
            AliasTable::build(c.weights);
            ADD_FAILURE() << "built from " << show(c.weights);
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message) << show(c.weights);
        }
    }
}

// The first output picks the column (Lemire's multiply-shift: column
// floor(output * count / 2^32)); a column kept whole answers at once, any other
// draws a second output, the coin: kept when it is below prob * 2^32.
TEST(AliasTable, SampleFromScriptedOutputs) {
    const AliasTable one_three = AliasTable::build(std::vector<float>{1, 3});
    const AliasTable zero_one = AliasTable::build(std::vector<float>{0, 1});
    const AliasTable two_one_one = AliasTable::build(std::vector<float>{2, 1, 1});
    struct Case {
        const AliasTable* table;
        std::vector<uint32_t> outputs;
        int64_t column;
    };
    // clang-format off
    // table         column output, coin output   column
    const Case cases[] = {
        {&one_three,   {0x00000000, 0x00000000},   0},  // coin 0 < 2^31: kept
        {&one_three,   {0x7FFFFFFF, 0x7FFFFFFF},   0},  // coin just below half: kept
        {&one_three,   {0x00000000, 0x80000000},   1},  // coin = half: not kept, alias 1
        {&one_three,   {0x7FFFFFFF, 0xFFFFFFFF},   1},
        {&one_three,   {0x80000000},               1},  // column 1 is whole: no coin
        {&one_three,   {0xFFFFFFFF},               1},
        {&zero_one,    {0x00000000, 0x00000000},   1},  // prob 0 is never kept, not even for coin 0
        {&zero_one,    {0x7FFFFFFF, 0x00000000},   1},
        {&two_one_one, {0x00000001},               0},  // output 0 would be rejected (3 does not divide 2^32)
        {&two_one_one, {0x60000000, 0xBFFFFFFF},   1},  // prob 0.75: coin below 0xC0000000 kept
        {&two_one_one, {0x60000000, 0xC0000000},   0},
        {&two_one_one, {0xFFFFFFFF, 0x00000000},   2},
        {&two_one_one, {0x00000000, 0x00000001},   0},  // rejected, then column 0 (whole)
    };
    // clang-format on
    for (const Case& c : cases) {
        auto random = scripted(c.outputs);
        EXPECT_EQ(c.table->sample(random), c.column) << "outputs[0]=" << c.outputs[0];
        EXPECT_EQ(random.engine().used, c.outputs.size()) << "outputs[0]=" << c.outputs[0];
    }

    auto random = scripted({});
    EXPECT_EQ(AliasTable().sample(random), 0);
    EXPECT_EQ(random.engine().used, 0u);
}

// Beyond 2^24 columns a single-precision index can neither reach every column
// nor stay below count; the integer draw reaches each one, the last included.
TEST(AliasTable, WideTableDrawsEveryColumnBelowCount) {
    const int64_t count = (int64_t{1} << 24) + 3;
    const AliasTable table = AliasTable::build(std::vector<float>(count, 1.0f));
    const auto outputFor = [&](int64_t column) {  // the largest output giving column
        return static_cast<uint32_t>(((static_cast<unsigned __int128>(column + 1) << 32) - 1) /
                                     count);
    };
    for (const int64_t column : {int64_t{0}, int64_t{1} << 24, count - 2, count - 1}) {
        auto random = scripted({outputFor(column)});
        EXPECT_EQ(table.sample(random), column);
        EXPECT_EQ(random.engine().used, 1u);  // equal weights: every column is whole
    }
}

// The sum of a column's own kept share and the shares it receives as an alias,
// over the table: exactly what the draw gives it, in units of 2^-32 / count.
std::vector<double> exactShares(const AliasTable& table) {
    std::vector<double> units(table.count, 0.0);
    for (int64_t i = 0; i < table.count; ++i) {
        const double keep = std::ldexp(table.prob(i), 32);
        units[i] += keep;
        units[table.alias(i)] += std::ldexp(1.0, 32) - keep;
    }
    for (double& u : units) u /= std::ldexp(static_cast<double>(table.count), 32);
    return units;
}

// Hubs where single-precision tables went wrong: the coin ran out of bits as the
// degree grew (1 : 2.992 alternating, and equal weights), and rounding in the
// pairing gave a weight-0 column the share of a whole one. The table itself is
// read here, so every column's share is checked to the last unit.
TEST(AliasTable, HubColumnsKeepTheirExactShare) {
    struct Case {
        const char* name;
        std::vector<float> weights;
    };
    std::vector<Case> cases;
    for (const int bits : {16, 20, 23}) {
        std::vector<float> w(size_t{1} << bits);
        for (size_t i = 0; i < w.size(); ++i) w[i] = i % 2 ? 2.992f : 1.0f;
        cases.push_back({"alternating 1, 2.992", std::move(w)});
    }
    cases.push_back({"equal", std::vector<float>(1572864, 1.0f)});
    std::vector<float> zero_hub(20000, 1.0f);
    zero_hub[0] = 0.0f;
    zero_hub[1] = 46662.0f;
    cases.push_back({"weight 0 beside a heavy column", std::move(zero_hub)});

    for (const Case& c : cases) {
        const AliasTable table = AliasTable::build(c.weights);
        double sum = 0.0;
        for (const float w : c.weights) sum += w;
        const std::vector<double> shares = exactShares(table);
        // Each column rounds to within a unit of 2^-32 / count.
        const double unit = std::ldexp(1.0, -32) / static_cast<double>(table.count);
        double worst = 0.0;
        for (int64_t i = 0; i < table.count; ++i) {
            if (c.weights[i] == 0.0f) {
                EXPECT_EQ(shares[i], 0.0) << c.name << " column " << i;
            }
            worst = std::max(worst, std::abs(shares[i] - c.weights[i] / sum));
        }
        EXPECT_LE(worst, 2 * unit) << c.name << " of " << table.count;
    }
}

TEST(AliasTable, SampleFrequenciesFollowWeights) {
    struct Case {
        std::vector<float> weights;
        std::vector<double> probs;
    };
    // clang-format off
    const Case cases[] = {
        {{1, 3},            {0.25, 0.75}},
        {{0, 1},            {0.0, 1.0}},
        {{3, 1, 1, 3},      {0.375, 0.125, 0.125, 0.375}},
        {{2, 1, 1},         {0.5, 0.25, 0.25}},
        {{1, 1, 1, 1, 1},   {0.2, 0.2, 0.2, 0.2, 0.2}},
        {{0.1f, 0, 2.9f},   {0.1 / 3.0, 0.0, 2.9 / 3.0}},
    };
    // clang-format on
    constexpr int64_t kDraws = 1'000'000;
    for (const Case& c : cases) {
        const AliasTable table = AliasTable::build(c.weights);
        std::vector<int64_t> counts(c.weights.size());
        for (int64_t k = 0; k < kDraws; ++k) ++counts.at(table.sample());
        SCOPED_TRACE(show(c.weights));
        testing::expectFrequencies(counts, c.probs, kDraws);
    }
}

}  // namespace
}  // namespace vornet
