// PositionSet: the list positions a row has drawn so far, for the repeat check
// of the draws without replacement in rows too wide for a bit per cell (the
// wide direct rows, the weighted rows' rejection). Open addressing with linear
// probes, at most half full, so a row costs O(K) whatever the list; the buffer
// stays from row to row, so a thread allocates only while its rows grow.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

#include "base/id_hash.h"

namespace vornet {

class PositionSet {
public:
    // Empties the set and sizes it for up to K positions, K >= 1.
    void reset(int64_t K) {
        bits_ = std::bit_width(static_cast<uint64_t>(2 * K - 1));
        mask_ = (uint64_t{1} << bits_) - 1;
        slots_.assign(static_cast<size_t>(mask_ + 1), -1);
    }

    // The slot that holds position p (p >= 0), else the free slot where p goes.
    uint64_t find(int64_t p) const {
        uint64_t s = idHash(static_cast<uint64_t>(p)) >> (64 - bits_);
        while (slots_[s] >= 0 && slots_[s] != p) s = (s + 1) & mask_;
        return s;
    }
    // Whether the slot find answered holds its position already.
    bool holds(uint64_t slot) const { return slots_[slot] >= 0; }
    // Puts p into the free slot find answered for it.
    void put(uint64_t slot, int64_t p) { slots_[slot] = p; }

    // Adds p; false when it was drawn before.
    bool insert(int64_t p) {
        const uint64_t slot = find(p);
        if (holds(slot)) return false;
        put(slot, p);
        return true;
    }

private:
    std::vector<int64_t> slots_;  // -1: free
    uint64_t mask_ = 0;
    int bits_ = 0;
};

}  // namespace vornet
