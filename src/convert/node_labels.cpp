/*
 * Numbers distinct texts by first appearance and finds them again by hash. slotOf leads to the
 * slot holding a label or to the free slot where it belongs; on a free slot find reports a miss,
 * while intern appends the text and fills the slot. Slots hold offsets, not pointers, so text_ may
 * reallocate, but that invalidates views from label().
 */
#include "convert/node_labels.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace vornet {

namespace {

constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
// A slot keeps a label's length in its low bits and its offset above them.
constexpr unsigned kLengthBits = 24;
constexpr uint64_t kLengthMask = (uint64_t{1} << kLengthBits) - 1;

// Multiplying carries bits upwards only, so the shifts bring high bits down to where the slot
// index is taken.
uint64_t mix(uint64_t h) {
    h ^= h >> 32;
    h *= kMul;
    return h ^ (h >> 29);
}

// Eight bytes at a time: ids are short, and hashing is most of the cost of
// relabelling.
uint64_t hashLabel(std::string_view s) {
    uint64_t h = s.size() * kMul;
    const char* p = s.data();
    size_t left = s.size();
    for (; left >= 8; p += 8, left -= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        h = mix(h ^ word);
    }
    // The tail is padded with zeros; the length in the seed still separates "a" from "a" plus a
    // zero byte.
    if (left > 0) {
        uint64_t word = 0;
        std::memcpy(&word, p, left);
        h = mix(h ^ word ^ 0xff);
    }
    return mix(h);
}

}  // namespace

// The leading 0 makes size() zero and gives label 0 its start. The slot count must stay a power of
// two for the masks.
NodeLabels::NodeLabels() : starts_{0}, slots_(1024, Slot{0, 0, 0}) {}

// Ends on a match or a free slot, so the table must never be full.
uint64_t NodeLabels::slotOf(std::string_view label, uint64_t hash) const {
    const uint64_t mask = slots_.size() - 1;
    const uint32_t tag = static_cast<uint32_t>(hash >> 32);
    for (uint64_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const Slot& s = slots_[slot];
        if (s.node == 0) return slot;
        if (s.tag == tag && (s.text & kLengthMask) == label.size() &&
            std::memcmp(text_.data() + (s.text >> kLengthBits), label.data(), label.size()) == 0)
            return slot;
    }
}

bool NodeLabels::find(std::string_view label, uint64_t& node) const {
    const Slot& s = slots_[slotOf(label, hashLabel(label))];
    if (s.node == 0) return false;
    node = s.node - 1;
    return true;
}

uint64_t NodeLabels::intern(std::string_view label) {
    const uint64_t hash = hashLabel(label);
    uint64_t slot = slotOf(label, hash);
    if (slots_[slot].node != 0) return slots_[slot].node - 1;
    const uint64_t node = size();
    if (label.size() > kLengthMask)
        throw std::length_error("An id of " + std::to_string(label.size()) +
                                " bytes is too long to relabel: ids are at most " +
                                std::to_string(kLengthMask) + " bytes");
    if (node + 1 >= UINT32_MAX)
        throw std::length_error("Too many distinct ids to relabel: at most " +
                                std::to_string(UINT32_MAX - 2));
    const uint64_t offset = text_.size();
    text_.append(label);
    starts_.push_back(text_.size());
    // At most half full keeps the probe runs short.
    if (2 * (node + 1) > slots_.size()) {
        // The 513th label doubles 1024 slots to 2048. The slot found before belongs to the old
        // table, hence the second search.
        grow();
        slot = slotOf(label, hash);
    }
    slots_[slot] = Slot{static_cast<uint32_t>(hash >> 32), static_cast<uint32_t>(node + 1),
                        offset << kLengthBits | label.size()};
    return node;
}

void NodeLabels::grow() {
    std::vector<Slot> slots(2 * slots_.size(), Slot{0, 0, 0});
    const uint64_t mask = slots.size() - 1;
    for (const Slot& s : slots_) {
        if (s.node == 0) continue;
        // Rehashed from the text, as a slot keeps just the hash's upper half. Labels are distinct,
        // so no comparison is needed.
        uint64_t slot = hashLabel(label(s.node - 1)) & mask;
        while (slots[slot].node != 0) slot = (slot + 1) & mask;
        slots[slot] = s;
    }
    slots_.swap(slots);
}

}  // namespace vornet
