// Mt19937: the standard 32-bit Mersenne Twister, output for output the same as
// std::mt19937 for the same seed. The walks and the fan-out spend a large share
// of their time drawing, and the standard library regenerates the state in one
// loop with a branch per word; here the regeneration is three straight loops
// without branches, which the compiler turns into vector code.
#pragma once

#include <cstdint>

namespace vornet {

class Mt19937 {
public:
    using result_type = uint32_t;

    explicit Mt19937(uint32_t seed) {
        state_[0] = seed;
        for (uint32_t i = 1; i < kN; ++i)
            state_[i] = 1812433253u * (state_[i - 1] ^ (state_[i - 1] >> 30)) + i;
        index_ = kN;  // the first draw regenerates the whole state
    }

    // Seeded as std::mt19937 is from a seed sequence: the whole state from
    // `seq`, which can carry far more than one word of entropy.
    template <typename SeedSeq>
    explicit Mt19937(SeedSeq& seq) {
        seq.generate(state_, state_ + kN);
        // An all-zero state (upper bit of word 0 aside) would only give zeros.
        bool zero = (state_[0] & 0x80000000u) == 0;
        for (uint32_t i = 1; i < kN && zero; ++i) zero = state_[i] == 0;
        if (zero) state_[0] = 0x80000000u;
        index_ = kN;
    }

    static constexpr uint32_t min() { return 0; }
    static constexpr uint32_t max() { return UINT32_MAX; }

    uint32_t operator()() {
        if (index_ >= kN) [[unlikely]]
            regenerate();
        uint32_t y = state_[index_++];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9D2C5680u;
        y ^= (y << 15) & 0xEFC60000u;
        return y ^ (y >> 18);
    }

private:
    static constexpr uint32_t kN = 624;
    static constexpr uint32_t kM = 397;

    // Word i from the upper bit of `upper`, the lower bits of `lower`, and the
    // word kM places on.
    static uint32_t twist(uint32_t upper, uint32_t lower, uint32_t far) {
        const uint32_t y = (upper & 0x80000000u) | (lower & 0x7FFFFFFFu);
        return far ^ (y >> 1) ^ ((0u - (y & 1u)) & 0x9908B0DFu);
    }

    void regenerate() {
        uint32_t* const x = state_;
        // Words 0 .. kN - kM - 1 read only words of the old state; the later
        // ones read words made earlier in this pass, kN - kM places back.
        for (uint32_t i = 0; i < kN - kM; ++i) x[i] = twist(x[i], x[i + 1], x[i + kM]);
        for (uint32_t i = kN - kM; i < kN - 1; ++i) x[i] = twist(x[i], x[i + 1], x[i + kM - kN]);
        x[kN - 1] = twist(x[kN - 1], x[0], x[kM - 1]);
        index_ = 0;
    }

    uint32_t state_[kN];
    uint32_t index_;
};

}  // namespace vornet
