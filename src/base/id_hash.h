// The hash of the engine's open-addressing tables of node ids and list
// positions: Fibonacci hashing, a product with 2^64 divided by the golden
// ratio, which spreads consecutive ids far apart in its high bits. Each table
// takes its slot from those bits (a shift, or a scale to its capacity), so
// one function serves tables of every size. Seeded rows depend on where a
// table probes, so the constant stays as it is.
#pragma once

#include <cstdint>

namespace vornet {

inline constexpr uint64_t idHash(uint64_t id) { return id * 0x9E3779B97F4A7C15ull; }

}  // namespace vornet
