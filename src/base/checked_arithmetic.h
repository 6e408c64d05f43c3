// Overflow-checked integer arithmetic, the one way sizes and offsets computed
// from untrusted counts are checked: each function stores the exact result in
// `out` and returns true, or returns false when the result does not fit in T.
#pragma once

#include <concepts>
#include <cstdint>

namespace vornet {

template <std::integral T>
[[nodiscard]] inline bool checkedAdd(T a, T b, T& out) {
    return !__builtin_add_overflow(a, b, &out);
}

template <std::integral T>
[[nodiscard]] inline bool checkedMul(T a, T b, T& out) {
    return !__builtin_mul_overflow(a, b, &out);
}

// x rounded up to the next multiple of 64.
[[nodiscard]] inline bool checkedAlign64(uint64_t x, uint64_t& out) {
    if (!checkedAdd<uint64_t>(x, 63, out)) return false;
    out &= ~uint64_t{63};
    return true;
}

// True when `count` elements of `width` bytes from byte `start` end within the
// first `size` bytes.
[[nodiscard]] inline bool fitsWithin(uint64_t start, uint64_t count, uint64_t width,
                                     uint64_t size) {
    uint64_t bytes = 0;
    uint64_t end = 0;
    return checkedMul(count, width, bytes) && checkedAdd(start, bytes, end) && end <= size;
}

}  // namespace vornet
