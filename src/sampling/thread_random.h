// The only source of randomness in sampling: one MT19937 per thread, seeded once
// from the random device, so parallel loops draw without sharing anything.
// The draws are written over any engine so that tests can script its outputs.
#pragma once

#include <cstdint>
#include <utility>

#include "sampling/mersenne_twister.h"

namespace vornet {

template <typename Engine>
class BasicThreadRandom {
public:
    explicit BasicThreadRandom(Engine engine) : engine_(std::move(engine)) {}

    uint32_t nextU32() { return static_cast<uint32_t>(engine_()); }

    // One of the 2^24 values k / 2^24 in [0, 1), from the 24 high bits of one output.
    float uniformFloat() { return static_cast<float>(nextU32() >> 8) * 0x1p-24f; }

    // Uniform over lo .. hi, both included (lo <= hi), by Lemire's nearly
    // divisionless method: one output per attempt while hi - lo < 2^32, two
    // otherwise, and a modulo only on the rare path where a rejection is possible.
    int64_t uniformInt(int64_t lo, int64_t hi) {
        const uint64_t d = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
        uint64_t v;
        if (d == UINT64_MAX) {
            v = next64();
        } else if (d <= UINT32_MAX) {
            const uint64_t n = d + 1;
            uint64_t m = n * nextU32();
            if (static_cast<uint32_t>(m) < n) {
                const uint64_t t = ((uint64_t{1} << 32) - n) % n;
                while (static_cast<uint32_t>(m) < t) m = n * nextU32();
            }
            v = m >> 32;
        } else {
            const uint64_t n = d + 1;
            unsigned __int128 m = static_cast<unsigned __int128>(n) * next64();
            if (static_cast<uint64_t>(m) < n) {
                const uint64_t t = (0 - n) % n;
                while (static_cast<uint64_t>(m) < t)
                    m = static_cast<unsigned __int128>(n) * next64();
            }
            v = static_cast<uint64_t>(m >> 64);
        }
        return static_cast<int64_t>(static_cast<uint64_t>(lo) + v);
    }

    Engine& engine() { return engine_; }

private:
    // Two outputs, the first as the high half.
    uint64_t next64() {
        const uint64_t high = nextU32();
        return (high << 32) | nextU32();
    }

    Engine engine_;
};

using ThreadRandom = BasicThreadRandom<Mt19937>;

// The calling thread's generator, seeded from the random device on first use and
// kept for the life of the thread. Hot loops take it once and pass it down.
ThreadRandom& threadRandom();

}  // namespace vornet
