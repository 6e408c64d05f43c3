// The draws of the acceptance test: the coin whose first digits are drawn
// before the chance is known, and the exact coin of a ratio of two weights.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "sampling/thread_random.h"
#include "scripted_engine.h"

namespace vornet {
namespace {

using testing::scripted;

// The walk draws the first digits before it knows which chance applies: where
// they settle the answer for every chance in play it skips the neighbour test;
// otherwise the same digits go on to decide against the chance that applies.
TEST(Chance, FirstDigitsDrawnAhead) {
    struct Case {
        float chance;
        uint32_t head;
        bool surely_below, surely_not_below;
        std::vector<uint32_t> further;  // outputs drawn after head
        bool expected;
    };
    // chance     head       below  not    further       taken
    const Case cases[] = {
        {0.5f, 0x7FFFFFFF, true, false, {}, true},
        {0.5f, 0x80000000, false, false, {}, false},  // all of 0.5's digits: equal
        {0.5f, 0x80000001, false, true, {}, false},
        {0x1p-40f, 0x00000000, false, false, {0x00FFFFFF}, true},
        {0x1p-40f, 0x00000000, false, false, {0x01000000}, false},
        {0x1p-40f, 0x00000001, false, true, {}, false},
        {1.0f, 0xFFFFFFFF, true, false, {}, true},
        {0.0f, 0x00000000, false, true, {}, false},
    };
    for (const Case& c : cases) {
        const Chance chance(c.chance);
        EXPECT_EQ(chance.surelyBelow(c.head), c.surely_below) << c.chance << " " << c.head;
        EXPECT_EQ(chance.surelyNotBelow(c.head), c.surely_not_below) << c.chance << " " << c.head;
        auto random = scripted(c.further);
        EXPECT_EQ(random.bernoulli(c.head, chance), c.expected) << c.chance << " " << c.head;
        EXPECT_EQ(random.engine().used, c.further.size()) << c.chance << " " << c.head;
    }
}

// floatParts reads normal floats from their bits and must give what frexp and
// ldexp give, for normal and subnormal floats alike (the draws depend on it).
TEST(FloatParts, AgreeWithFrexp) {
    for (uint64_t bits = 1; bits < 0x7F800000u; bits += 0x1001) {
        const float x = std::bit_cast<float>(static_cast<uint32_t>(bits));
        int exponent;
        const float fraction = std::frexp(x, &exponent);
        const FloatParts parts = floatParts(x);
        ASSERT_EQ(parts.mantissa, static_cast<uint64_t>(std::ldexp(fraction, 24))) << x;
        ASSERT_EQ(parts.exponent, exponent) << x;
    }
}

// bernoulliRatio compares the draw's digits with those of a / b made by long
// division: a float quotient would round 1/3 and lose ratios below 2^-149.
TEST(BernoulliRatio, FromScriptedOutputs) {
    struct Case {
        float a, b;
        std::vector<uint32_t> outputs;
        bool expected;
    };
    constexpr float kTiny = std::numeric_limits<float>::denorm_min();  // 2^-149
    // a      b       engine outputs                      taken
    const Case cases[] = {
        {1.0f, 2.0f, {0x7FFFFFFF}, true},
        {1.0f, 2.0f, {0x80000000}, false},  // exactly 1/2: not below
        {3.0f, 4.0f, {0xBFFFFFFF}, true},
        {1.5f, 2.0f, {0xC0000000}, false},
        {1.0f, 3.0f, {0x55555554}, true},
        {1.0f, 3.0f, {0x55555555, 0x55555554}, true},  // 1/3 goes on: 0x5555...
        {1.0f, 3.0f, {0x55555555, 0x55555556}, false},
        {2.0f, 3.0f, {0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAB}, false},
        {1.0f, 0x1p40f, {0x00000000, 0x00FFFFFF}, true},  // 2^-40
        {1.0f, 0x1p40f, {0x00000000, 0x01000000}, false},
        {1.0f, 0x1p40f, {0x00000001}, false},
        // 2^-149 / 2^127 = 2^-276: eight outputs of 0, then digits below it
        {kTiny, 0x1p127f, {0, 0, 0, 0, 0, 0, 0, 0, 0x00000000}, true},
        {kTiny, 0x1p127f, {0, 0, 0, 0, 0, 0, 0, 0, 0x00100000}, false},
        {kTiny, 0x1p127f, {0, 1}, false},
        // quotients of mantissas that share no factor of two
        {0.7f, 0.9f, {0xC71C71E5}, true},  // 0.7f / 0.9f: 0xC71C71E6B74F...
        {0.7f, 0.9f, {0xC71C71E7}, false},
        {0.7f, 0.9f, {0xC71C71E6, 0xB74F1134}, true},
    };
    for (const Case& c : cases) {
        auto random = scripted(c.outputs);
        EXPECT_EQ(random.bernoulliRatio(c.a, c.b), c.expected) << c.a << " / " << c.b;
        EXPECT_EQ(random.engine().used, c.outputs.size()) << c.a << " / " << c.b;
    }
    // A ratio of 0 or of 1 and more answers without drawing.
    struct Sure {
        float a, b;
        bool expected;
    };
    for (const Sure& c : {Sure{0.0f, 1.0f, false}, Sure{2.0f, 2.0f, true}, Sure{3.0f, 2.0f, true},
                          Sure{kTiny, kTiny, true}}) {
        auto random = scripted({});
        EXPECT_EQ(random.bernoulliRatio(c.a, c.b), c.expected) << c.a << " / " << c.b;
    }
}

}  // namespace
}  // namespace vornet
