// prefetchLine: asks for the cache line of an address that the converters will
// read or write a few lines later. Their second passes scatter writes over
// arrays far larger than cache; fetching ahead lets those misses overlap.
#pragma once

namespace vornet {

// GCC 12 drops __builtin_prefetch inside inlined lambdas at -O1 and above (no
// prefetch instruction in the object), so x86-64 gets the instruction itself.
template <typename T>
inline void prefetchLine(const T* p) {
#if defined(__x86_64__)
    asm volatile("prefetcht0 %0" : : "m"(*p));
#else
    __builtin_prefetch(p);
#endif
}

}  // namespace vornet
