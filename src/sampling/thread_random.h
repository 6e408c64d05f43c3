// The draws of sampling, over any engine. Unseeded calls use one MT19937 per
// thread, seeded once from the random device, so parallel loops draw without
// sharing anything; a seeded graph gives each row of a call its own stream
// instead (sampling/row_random.h). Being generic over the engine also lets
// tests script its outputs.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "sampling/mersenne_twister.h"

namespace vornet {

// A positive finite float as mantissa * 2^(exponent - 24), the mantissa in
// [2^23, 2^24): the integers frexp and ldexp(., 24) give. Normal floats are
// read from their bits, as the library calls are not inlined and cost an
// eighth of a weighted walk; subnormal ones, rare, go through frexp.
struct FloatParts {
    uint64_t mantissa;
    int exponent;
};

inline FloatParts floatParts(float x) {
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    const uint32_t biased = bits >> 23;  // the sign bit is 0
    if (biased != 0) return {(bits & 0x7FFFFFu) | 0x800000u, static_cast<int>(biased) - 126};
    int exponent;
    const float fraction = std::frexp(x, &exponent);
    return {static_cast<uint64_t>(std::ldexp(fraction, 24)), exponent};
}

// A probability taken from a float exactly, for BasicThreadRandom::bernoulli:
// a uniform number's binary digits are drawn 32 at a time and compared with
// those of the chance (at most 24 of them significant); a further 32 are drawn
// only while all so far are equal, which happens with chance 2^-32. One draw of
// uniformFloat would round every chance to a multiple of 2^-24, so that a
// chance below 2^-24 would be 0 or 2^-24. From 1 on the answer is always
// true, from 0 down (and for NaN) always false, without drawing.
class Chance {
public:
    explicit Chance(float chance) : never_(!(chance > 0.0f)), always_(chance >= 1.0f) {
        if (never_ || always_) return;
        const FloatParts parts = floatParts(chance);
        mantissa_ = parts.mantissa;
        shift_ = 24 - parts.exponent;  // chance = mantissa / 2^shift
        head_ = digitsAt(mantissa_, shift_ - 32);
    }

    // Given the first 32 binary digits of a uniform number, whether it is
    // below the chance whatever its further digits are, or whether it is
    // certainly not: a caller that holds several chances can often answer
    // from one draw before it knows which chance applies.
    bool surelyBelow(uint32_t head) const { return always_ || (!never_ && head < head_); }
    bool surelyNotBelow(uint32_t head) const { return never_ || (!always_ && head > head_); }

private:
    template <typename Engine>
    friend class BasicThreadRandom;

    // The k-th group of 32 binary digits of chance after the point, for
    // s = shift - 32 k: floor(chance * 2^(32 k)) mod 2^32, which is
    // floor(mantissa / 2^s) mod 2^32.
    static uint32_t digitsAt(uint64_t mantissa, int s) {
        if (s >= 0) return s < 64 ? static_cast<uint32_t>(mantissa >> s) : 0;
        return static_cast<uint32_t>(mantissa << -s);  // -s < 32 while digits remain
    }

    bool never_;
    bool always_;
    uint64_t mantissa_ = 0;
    int shift_ = 0;
    uint32_t head_ = 0;
};

template <typename Engine>
class BasicThreadRandom {
public:
    explicit BasicThreadRandom(Engine engine) : engine_(std::move(engine)) {}
    BasicThreadRandom() requires std::is_default_constructible_v<Engine>
    = default;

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

    // True with the probability `chance` holds, exactly; see Chance.
    bool bernoulli(const Chance& chance) {
        if (chance.never_ || chance.always_) return chance.always_;
        return below(nextU32(), chance);
    }

    // The same answer for a uniform number whose first 32 digits, `head`, are
    // drawn already (and were drawn for nothing else): further digits are
    // drawn only while they leave the answer open.
    bool bernoulli(uint32_t head, const Chance& chance) {
        if (chance.never_ || chance.always_) return chance.always_;
        return below(head, chance);
    }

    // True with probability a / b, exactly, for floats 0 <= a and 0 < b (a
    // ratio of 1 or more is always true). The ratio's binary digits are made
    // by long division, 32 at a time, as the draw's digits need them, so that
    // the answer is exact where a float quotient would round.
    bool bernoulliRatio(float a, float b) {
        if (!(a < b)) return true;
        if (!(a > 0.0f)) return false;
        const FloatParts pa = floatParts(a);
        const FloatParts pb = floatParts(b);
        // a / b = r / (m 2^s) with r, m below 2^24 and s >= 0, as a < b.
        uint64_t r = pa.mantissa;
        const uint64_t m = pb.mantissa;
        int s = pb.exponent - pa.exponent;
        for (;;) {
            // The next 32 digits: r / m < 2, so with s > 32 they are all 0.
            const uint32_t x = nextU32();
            if (s > 32) {
                if (x != 0) return false;
                s -= 32;
                continue;
            }
            // The digits are t / m; x is compared with them by products
            // (below 2^56), which cost far less than the division.
            const uint64_t t = r << (32 - s);  // below 2^57
            const uint64_t xm = uint64_t{x} * m;
            if (xm > t) return false;      // x above the digits
            if (t - xm >= m) return true;  // x below them
            r = t - xm;                    // x equal to them: the remainder goes on
            s = 0;
            if (r == 0) return false;  // equal to the whole ratio: not below it
        }
    }

    // Uniform over [0, 1) in steps of 2^-53, from two outputs.
    double uniformDouble() { return static_cast<double>(next64() >> 11) * 0x1p-53; }

    Engine& engine() { return engine_; }

private:
    // Whether the uniform number whose first digits are x is below a chance
    // strictly between 0 and 1.
    bool below(uint32_t x, const Chance& chance) {
        int s = chance.shift_ - 32;
        uint32_t digits = chance.head_;
        for (;;) {
            if (x != digits) return x < digits;
            // Equal to every digit of chance: not below it.
            if (s <= 0 || (s < 64 && (chance.mantissa_ & ((uint64_t{1} << s) - 1)) == 0))
                return false;
            s -= 32;
            digits = Chance::digitsAt(chance.mantissa_, s);
            x = nextU32();
        }
    }

    // Two outputs, the first as the high half.
    uint64_t next64() {
        const uint64_t high = nextU32();
        return (high << 32) | nextU32();
    }

    Engine engine_;
};

using ThreadRandom = BasicThreadRandom<Mt19937>;

// The calling thread's generator, seeded from the random device on first use and
// kept for the life of the thread. A process forked from this one reseeds the
// forking thread's generator before its first draw there, so that worker
// processes never repeat their parent's stream (or each other's). Hot loops
// take it once and pass it down.
ThreadRandom& threadRandom();

}  // namespace vornet
