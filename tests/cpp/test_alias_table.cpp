// Alias tables: construction array for array (the pairing order of the two
// stacks is visible in the arrays), the draw from given engine outputs, and the
// frequencies of real draws.
#include <gtest/gtest.h>

#include <cstdint>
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
    std::vector<float> prob;
    std::vector<int32_t> alias;
};

// clang-format off
const BuildCase kBuildCases[] = {
    // weights            prob                          alias
    {{1, 3},              {0.5f, 1.0f},                 {1, 0}},
    {{0, 1},              {0.0f, 1.0f},                 {1, 0}},
    {{3, 1, 1, 3},        {1.0f, 0.5f, 0.5f, 0.5f},     {0, 3, 3, 0}},
    {{2, 1, 1},           {1.0f, 0.75f, 0.75f},         {0, 0, 0}},
    {{5, 5, 5},           {1.0f, 1.0f, 1.0f},           {0, 0, 0}},
    {{7},                 {1.0f},                       {0}},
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
        EXPECT_EQ(table.prob, c.prob) << show(c.weights);
        EXPECT_EQ(table.alias, c.alias) << show(c.weights);
    }
}

TEST(AliasTable, ZeroSumIsRefused) {
    const std::vector<float> cases[] = {{0}, {0, 0, 0}, {1, -1}, {-0.0f, 0}};
    for (const auto& weights : cases) {
        try {
            AliasTable::build(weights);
            ADD_FAILURE() << "built from " << show(weights);
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Weights sum can not be zero") << show(weights);
        }
    }
}

// x = count * u; column i = floor(x) is kept when prob[i] > x - i, strictly.
TEST(AliasTable, SampleFromScriptedOutputs) {
    const AliasTable one_three = AliasTable::build(std::vector<float>{1, 3});
    const AliasTable zero_one = AliasTable::build(std::vector<float>{0, 1});
    struct Case {
        const AliasTable* table;
        uint32_t output;
        int64_t column;
    };
    // clang-format off
    // table      engine output   column
    const Case cases[] = {
        {&one_three, 0x00000000,  0},  // x = 0: f = 0 < 0.5, kept
        {&one_three, 0x3FFFFF00,  0},  // f just below 0.5: kept
        {&one_three, 0x40000000,  1},  // f = 0.5 = prob[0]: not kept, alias 1
        {&one_three, 0x7FFFFF00,  1},
        {&one_three, 0x80000000,  1},  // column 1, prob 1.0
        {&one_three, 0xFFFFFFFF,  1},
        {&zero_one,  0x00000000,  1},  // prob 0.0 is never kept, not even for f = 0
        {&zero_one,  0x7FFFFFFF,  1},
    };
    // clang-format on
    for (const Case& c : cases) {
        auto random = scripted({c.output});
        EXPECT_EQ(c.table->sample(random), c.column) << "output=" << c.output;
        EXPECT_EQ(random.engine().used, 1u);
    }

    auto random = scripted({});
    EXPECT_EQ(AliasTable().sample(random), 0);
    EXPECT_EQ(random.engine().used, 0u);
}

// Beyond 2^24 columns a single-precision index can neither reach every column
// nor stay below count (count * (1 - 2^-24) rounds up to count + 1 here).
TEST(AliasTable, WideTableDrawsEveryColumnBelowCount) {
    const int64_t count = (int64_t{1} << 24) + 3;
    const AliasTable table = AliasTable::build(std::vector<float>(count, 1.0f));
    const auto outputFor = [&](int64_t column) {  // the largest output giving column
        return static_cast<uint32_t>(((static_cast<unsigned __int128>(column + 1) << 32) - 1) /
                                     count);
    };
    for (const int64_t column : {int64_t{0}, int64_t{1} << 24, count - 2, count - 1}) {
        auto random = scripted({outputFor(column), 0xFFFFFFFF});
        EXPECT_EQ(table.sample(random), column);
        EXPECT_EQ(random.engine().used, 2u);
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
