// adviseHugePages: asks the system for 2 MiB pages under a fresh allocation.
// Two kinds of memory gain: result buffers, written once right after they are
// allocated, where 4 KiB pages cost a fault each on first touch; and the
// per-graph tables of the samplers (one entry a node, zero until found),
// which are read before they are written: a 4 KiB zero page that is read and
// then written is replaced by a copy, and the replacement interrupts every
// other thread of the process to flush its TLB. With 2 MiB pages both happen
// once per 2 MiB. Only a hint: where the system gives none, nothing changes.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace vornet {

// Advises the whole 2 MiB pages inside [data, data + bytes).
inline void adviseHugePages(void* data, size_t bytes) {
    constexpr uintptr_t kHuge = uintptr_t{1} << 21;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHuge - 1);
    if (begin < end) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace vornet
