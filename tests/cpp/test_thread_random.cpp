// The per-thread generator: what uniformInt, uniformFloat and bernoulli make of
// given engine outputs and how many they consume, and one generator per thread.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "sampling/thread_random.h"
#include "scripted_engine.h"

namespace vornet {
namespace {

using testing::scripted;

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t k2p32 = int64_t{1} << 32;

struct IntCase {
    int64_t lo, hi;
    std::vector<uint32_t> outputs;
    int64_t expected;
    size_t consumed;
};

TEST(ThreadRandom, UniformIntFromScriptedOutputs) {
    // clang-format off
    // lo      hi           engine outputs                       value        consumed
    const IntCase cases[] = {
        {0,      0,           {7},                                 0,           1},
        {0,      0,           {0},                                 0,           1},
        {5,      5,           {0xFFFFFFFF},                        5,           1},
        // n = 3, threshold 2^32 mod 3 = 1: only an output of 0 is rejected
        {0,      2,           {1},                                 0,           1},
        {0,      2,           {0x80000000},                        1,           1},
        {0,      2,           {0xFFFFFFFF},                        2,           1},
        {0,      2,           {0, 0xFFFFFFFF},                     2,           2},
        {0,      2,           {0, 0, 1},                           0,           3},
        // n = 2^32: one output per attempt and a threshold of 0
        {0,      k2p32 - 1,   {0},                                 0,           1},
        {0,      k2p32 - 1,   {0xFFFFFFFF},                        k2p32 - 1,   1},
        {-7,     k2p32 - 8,   {0x12345678},                        0x12345678 - 7, 1},
        // n = 2^32 + 1: two outputs per attempt, the first as the high half;
        // threshold 2^64 mod n = 1, so only x = 0 is rejected
        {0,      k2p32,       {1, 0},                              1,           2},
        {0,      k2p32,       {0xFFFFFFFF, 0xFFFFFFFF},            k2p32,       2},
        {0,      k2p32,       {0, 0, 0, 1},                        0,           4},
        {0,      k2p32,       {0x80000000, 0},                     k2p32 / 2,   2},
        // the whole 64-bit range: two outputs, never rejected
        {kMin,   kMax,        {0, 0},                              kMin,        2},
        {kMin,   kMax,        {0x80000000, 0},                     0,           2},
        {kMin,   kMax,        {0xFFFFFFFF, 0xFFFFFFFF},            kMax,        2},
        {kMin,   kMax,        {0x00000001, 0x00000002},            kMin + (int64_t{1} << 32) + 2, 2},
        // negative bounds
        {-3,     3,           {1},                                 -3,          1},
        {-3,     3,           {0, 0, 0x80000000},                  0,           3},  // threshold 2^32 mod 7 = 4
        {-3,     3,           {0x80000000},                        0,           1},
        {-3,     3,           {0xFFFFFFFF},                        3,           1},
        {kMin,   kMin + 1,    {0xFFFFFFFF},                        kMin + 1,    1},
        {kMax - 1, kMax,      {0},                                 kMax - 1,    1},
    };
    // clang-format on
    for (const IntCase& c : cases) {
        auto random = scripted(c.outputs);
        const int64_t value = random.uniformInt(c.lo, c.hi);
        EXPECT_EQ(value, c.expected) << "lo=" << c.lo << " hi=" << c.hi;
        EXPECT_EQ(random.engine().used, c.consumed) << "lo=" << c.lo << " hi=" << c.hi;
    }
}

TEST(ThreadRandom, UniformFloatFromScriptedOutputs) {
    // clang-format off
    // engine output   value
    const std::array<std::pair<uint32_t, float>, 6> cases = {{
        {0x00000000,      0.0f},
        {0x000000FF,      0.0f},
        {0x00000100,      0x1p-24f},
        {0x80000000,      0.5f},
        {0xFFFFFF00,      1.0f - 0x1p-24f},
        {0xFFFFFFFF,      1.0f - 0x1p-24f},
    }};
    // clang-format on
    for (const auto& [output, expected] : cases) {
        auto random = scripted({output});
        EXPECT_EQ(random.uniformFloat(), expected) << "output=" << output;
        EXPECT_EQ(random.engine().used, 1u);
    }
}

// bernoulli compares the draw's binary digits, 32 at a time, with the chance's:
// the first output decides unless it equals the chance's first 32 digits.
TEST(ThreadRandom, BernoulliFromScriptedOutputs) {
    struct Case {
        float chance;
        std::vector<uint32_t> outputs;
        bool expected;
    };
    // chance        engine outputs                         taken
    const Case cases[] = {
        {0.5f, {0x7FFFFFFF}, true},
        {0.5f, {0x80000000}, false},  // exactly 0.5: not below
        {0.75f, {0xBFFFFFFF}, true},
        {0.75f, {0xC0000000}, false},
        {0x1p-32f, {0x00000000}, true},   // 32 zero digits: below
        {0x1p-32f, {0x00000001}, false},  // exactly 2^-32: all digits seen
        {0x1p-40f, {0x00000000, 0x00FFFFFF}, true},
        {0x1p-40f, {0x00000000, 0x01000000}, false},
        {0x1p-40f, {0x00000001}, false},
        // 1e-30 is about 2^-99.7: its first 96 digits are 0
        {1e-30f, {0x00000000, 0x00000000, 0x00000000, 0x00000000}, true},
        {1e-30f, {0x00000000, 0x00000000, 0x00000000, 0xFFFFFFFF}, false},
        {1e-30f, {0x00000000, 0x00000001}, false},
        {1e-30f, {0x00000100}, false},  // uniformFloat would take this one
        // the smallest float, 2^-149: five outputs of 0, then digits below it
        {0x1p-149f, {0, 0, 0, 0, 0x00000000}, true},
        {0x1p-149f, {0, 0, 0, 0, 0x00000800}, false},
    };
    for (const Case& c : cases) {
        auto random = scripted(c.outputs);
        EXPECT_EQ(random.bernoulli(Chance(c.chance)), c.expected) << "chance=" << c.chance;
        EXPECT_EQ(random.engine().used, c.outputs.size()) << "chance=" << c.chance;
    }
    // 0 and 1 (and beyond) answer without drawing.
    for (const float chance : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f, 2.0f}) {
        auto random = scripted({});
        EXPECT_EQ(random.bernoulli(Chance(chance)), chance >= 1.0f) << chance;
    }
}

TEST(ThreadRandom, EngineIsTheStandardMt19937) {
    // Output for output, across several regenerations of the state, for seeds
    // at the edges, the standard default and a few others.
    for (const uint32_t seed : {0u, 1u, 5489u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 20240611u}) {
        Mt19937 ours(seed);
        std::mt19937 standard(seed);
        for (int i = 0; i < 5000; ++i)
            ASSERT_EQ(ours(), standard()) << "seed " << seed << ", output " << i;
    }
    // The 10000th output of the default seed, as the C++ standard states it.
    Mt19937 reference(5489u);
    for (int i = 1; i < 10000; ++i) reference();
    EXPECT_EQ(reference(), 4123659995u);
}

TEST(ThreadRandom, SeedSequenceSeedsAsTheStandardMt19937) {
    // The whole state from a sequence of several words, as the thread
    // generators are seeded: output for output the standard engine's.
    for (const uint32_t first : {0u, 1u, 0xFFFFFFFFu}) {
        std::seed_seq ours_seq{first, 2u, 3u, 4u, 5u, 6u, 7u, 8u};
        std::seed_seq standard_seq{first, 2u, 3u, 4u, 5u, 6u, 7u, 8u};
        Mt19937 ours(ours_seq);
        std::mt19937 standard(standard_seq);
        for (int i = 0; i < 2000; ++i)
            ASSERT_EQ(ours(), standard()) << "first word " << first << ", output " << i;
    }
}

TEST(ThreadRandom, OnePerThreadKeptAcrossCalls) {
    ThreadRandom& mine = threadRandom();
    EXPECT_EQ(&mine, &threadRandom());
    // The stream continues: the next outputs are not the ones already drawn.
    std::array<uint32_t, 4> first{}, second{};
    for (uint32_t& x : first) x = threadRandom().nextU32();
    for (uint32_t& x : second) x = threadRandom().nextU32();
    EXPECT_NE(first, second);

    // Threads get their own, independently seeded generator.
    std::array<uint32_t, 4> a{}, b{};
    const ThreadRandom* seen_a = nullptr;
    const ThreadRandom* seen_b = nullptr;
    std::thread ta([&] {
        seen_a = &threadRandom();
        for (uint32_t& x : a) x = threadRandom().nextU32();
    });
    std::thread tb([&] {
        seen_b = &threadRandom();
        for (uint32_t& x : b) x = threadRandom().nextU32();
    });
    ta.join();
    tb.join();
    EXPECT_NE(seen_a, &mine);
    EXPECT_NE(seen_a, seen_b);
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace vornet
