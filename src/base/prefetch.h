// prefetchLine: asks for the cache line of an address that will be read or
// written a little later. The converters' second passes scatter writes over
// arrays far larger than cache, and the samplers read the lists of nodes a few
// rows or walks ahead: fetching ahead lets those misses overlap.
#pragma once

namespace vornet {

// GCC 12 drops __builtin_prefetch inside inlined lambdas and some inlined
// member functions at -O1 and above (no prefetch instruction in the object:
// half of the weighted fan-out's were missing, and its rows waited on the
// misses they were meant to hide), so x86-64 gets the instruction itself. The
// address is never read: any address may be given.
inline void prefetchLine(const void* p) {
#if defined(__x86_64__)
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p);
#endif
}

}  // namespace vornet
