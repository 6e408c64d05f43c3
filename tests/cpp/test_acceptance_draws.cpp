// The draws of the acceptance test: the coin whose first digits are drawn
// before the chance is known.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vornet
