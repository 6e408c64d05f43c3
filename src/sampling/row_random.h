// Seeded draws. Once a seed is set on a graph, each row of a sampling call
// draws from its own stream, made from the seed, the call's number and the
// row's index alone: the result of a call then depends neither on how many
// threads share its rows nor on the order in which they reach them (a ring of
// walks takes its draws in an order that cache hits decide).
#pragma once

#include <cstdint>
#include <optional>

#include "graph/vornet.h"
#include "sampling/thread_random.h"

namespace vornet {

// SplitMix64's finaliser: a bijection of 64-bit words under which nearby
// inputs give unrelated outputs.
inline uint64_t mix64(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// SplitMix64 (Steele, Lea and Flood 2014): a counter stepped by an odd
// constant, each value mixed into an output; the high 32 bits make a draw.
// Eight bytes of state, so that every walk of a ring can carry its own.
class SplitMix64 {
public:
    using result_type = uint32_t;

    explicit SplitMix64(uint64_t state = 0) : state_(state) {}

    static constexpr uint32_t min() { return 0; }
    static constexpr uint32_t max() { return UINT32_MAX; }

    uint32_t operator()() {
        state_ += kGamma;
        return static_cast<uint32_t>(mix64(state_) >> 32);
    }

    static constexpr uint64_t kGamma = 0x9E3779B97F4A7C15ull;

private:
    uint64_t state_;
};

using RowRandom = BasicThreadRandom<SplitMix64>;

// The streams of one seeded call. Rows start their counters at mixed, so
// unrelated, places of the 2^64 cycle: two rows' streams overlap only if
// their starts fall within one stream's length of each other.
class CallStreams {
public:
    CallStreams(uint64_t seed, uint64_t call)
        : key_(mix64(mix64(seed) + (call + 1) * 0xD1B54A32D192ED03ull)) {}

    RowRandom row(uint64_t r) const {
        return RowRandom(SplitMix64(mix64(key_ ^ mix64(r + 0x632BE59BD9B4E019ull))));
    }

    // Streams for one part of the call (a hop of a mini-batch), unrelated to
    // those of the call's other parts.
    CallStreams part(uint64_t index) const { return CallStreams(key_, index); }

private:
    uint64_t key_;
};

// The streams of the graph's next sampling call, which takes the next number
// of its sequence; none while the graph has no seed.
inline std::optional<CallStreams> nextCallStreams(const Vornet& graph) {
    if (const std::optional<Vornet::SeededCall> call = graph.nextSeededCall())
        return CallStreams(call->seed, call->number);
    return std::nullopt;
}

}  // namespace vornet
