// FNV-1a, 64 bits: the hash behind the write lock's name and the graph
// fingerprint. Small and stable across platforms and releases, which both need
// (the lock name is shared between processes, the fingerprint is stored).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vornet {

inline constexpr uint64_t kFnv1aStart = 0xcbf29ce484222325ULL;

// Returns the hash of `size` bytes at `data`, continuing from `h`.
inline uint64_t fnv1a(const void* data, size_t size, uint64_t h = kFnv1aStart) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ULL;
    }
    return h;
}

}  // namespace vornet
