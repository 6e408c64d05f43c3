// The scan's draw among cumulative weights: the branch-free search against a
// plain count, and the lazy draw against the 53-digit draw of the same outputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sampling/cumulative_draw.h"
#include "sampling/mersenne_twister.h"
#include "sampling/thread_random.h"
#include "scripted_engine.h"

namespace vornet {
namespace {

int64_t countByHand(const std::vector<double>& sums, double u) {
    int64_t count = 0;
    for (const double s : sums) count += s <= u;
    return count;
}

// Sums with ties (weights of 0) at the start, inside and at the end, of every
// length up to 33, against u below, on and between all of them.
TEST(CumulativeDraw, SearchCountsTheSumsAtMostU) {
    for (int64_t n = 0; n <= 33; ++n) {
        std::vector<double> sums;
        double running = 0.0;
        for (int64_t j = 0; j < n; ++j) {
            running += (j % 5 == 0 || j == n - 1) ? 0.0 : static_cast<double>(j % 3 + 1);
            sums.push_back(running);
        }
        std::vector<double> probes = {-1.0, 0.0, running, running + 1.0};
        for (const double s : sums) {
            probes.push_back(s);
            probes.push_back(s - 0.5);
            probes.push_back(s + 0.5);
        }
        for (const double u : probes)
            ASSERT_EQ(countAtMost(sums.data(), n, u), countByHand(sums, u))
                << "n=" << n << " u=" << u;
    }
}

// drawPlace answers the place of uniformDouble() * total for the same two
// outputs, drawing the second only where the first leaves it open: sums 1, 2,
// 3 of a total of 3, where 0x55555555 leaves u on both sides of 1 and
// 0xAAAAAAAA on both sides of 2.
TEST(CumulativeDraw, LazyDrawTakesOneOutputWhereItSettlesThePlace) {
    const double sums[] = {1.0, 2.0, 3.0};
    struct Case {
        std::vector<uint32_t> outputs;
        int64_t place;
    };
    // clang-format off
    // outputs                      place
    const Case cases[] = {
        {{0x00000000},              0},
        {{0x55555554},              0},
        {{0x55555555, 0x00000000},  0},  // u just below 1
        {{0x55555555, 0xFFFFFFFF},  1},  // u just above 1
        {{0x55555556},              1},
        {{0xAAAAAAAA, 0x00000000},  1},
        {{0xAAAAAAAA, 0xFFFFFFFF},  2},
        {{0xFFFFFFFF},              2},
    };
    // clang-format on
    for (const Case& c : cases) {
        auto lazy = testing::scripted(c.outputs);
        EXPECT_EQ(drawPlace(sums, 3, 3.0, lazy), c.place) << "output " << c.outputs[0];
        EXPECT_EQ(lazy.engine().used, c.outputs.size()) << "output " << c.outputs[0];
        auto whole = testing::scripted({c.outputs[0], c.outputs.size() > 1 ? c.outputs[1] : 0u});
        EXPECT_EQ(countAtMost(sums, 3, whole.uniformDouble() * 3.0), c.place)
            << "output " << c.outputs[0];
    }
}

// On random outputs, the lazy draw and the 53-digit draw agree wherever the
// lazy one stopped at its first output, over sums of uneven weights.
TEST(CumulativeDraw, LazyDrawAgreesWithTheWholeDraw) {
    const std::vector<double> sums = {1.0, 1001.0, 1002.0, 1003.0, 1003.0, 2003.0, 2003.5};
    const double total = sums.back();
    Mt19937 source(20261218u);
    for (int i = 0; i < 100000; ++i) {
        const uint32_t first = source();
        const uint32_t second = source();
        auto lazy = testing::scripted({first, second});
        auto whole = testing::scripted({first, second});
        ASSERT_EQ(drawPlace(sums.data(), 7, total, lazy),
                  countAtMost(sums.data(), 7, whole.uniformDouble() * total))
            << first << " " << second;
    }
}

}  // namespace
}  // namespace vornet
