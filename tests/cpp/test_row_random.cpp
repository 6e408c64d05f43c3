// The seeded streams: SplitMix64 as published, and rows, calls and parts of a
// call that never share a stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "sampling/row_random.h"

namespace vornet {
namespace {

TEST(RowRandom, SplitMix64GivesTheHighHalvesOfTheReferenceOutputs) {
    // The reference generator's first outputs from state 0.
    const uint64_t reference[] = {0xE220A8397B1DCDAFull, 0x6E789E6AA1B965F4ull,
                                  0x06C45D188009454Full};
    SplitMix64 engine(0);
    for (const uint64_t out : reference) EXPECT_EQ(engine(), static_cast<uint32_t>(out >> 32));
}

std::vector<uint32_t> firstDraws(RowRandom random) {
    std::vector<uint32_t> draws(4);
    for (uint32_t& d : draws) d = random.nextU32();
    return draws;
}

TEST(RowRandom, EveryRowCallAndPartHasItsOwnStream) {
    std::set<std::vector<uint32_t>> seen;
    int streams = 0;
    for (const uint64_t seed : {uint64_t{0}, uint64_t{1}, ~uint64_t{0}})
        for (uint64_t call = 0; call < 4; ++call) {
            const CallStreams streams_of_call(seed, call);
            for (uint64_t row = 0; row < 64; ++row) {
                seen.insert(firstDraws(streams_of_call.row(row)));
                seen.insert(firstDraws(streams_of_call.part(1).row(row)));
                streams += 2;
            }
        }
    EXPECT_EQ(seen.size(), static_cast<size_t>(streams));
}

TEST(RowRandom, SameSeedCallAndRowSameStream) {
    EXPECT_EQ(firstDraws(CallStreams(42, 3).row(17)), firstDraws(CallStreams(42, 3).row(17)));
    EXPECT_EQ(firstDraws(CallStreams(42, 3).part(2).row(5)),
              firstDraws(CallStreams(42, 3).part(2).row(5)));
}

}  // namespace
}  // namespace vornet
