#include "convert/node_labels.h"

#include <cstring>

namespace vornet {

namespace {

constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;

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
    if (left > 0) {
        uint64_t word = 0;
        std::memcpy(&word, p, left);
        h = mix(h ^ word ^ 0xff);
    }
    return mix(h);
}

}  // namespace

NodeLabels::NodeLabels() : starts_{0}, slots_(1024, 0), tags_(1024, 0) {}

uint64_t NodeLabels::slotOf(std::string_view label, uint64_t hash) const {
    const uint64_t mask = slots_.size() - 1;
    const uint32_t tag = static_cast<uint32_t>(hash >> 32);
    for (uint64_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const uint64_t entry = slots_[slot];
        if (entry == 0 || (tags_[slot] == tag && this->label(entry - 1) == label)) return slot;
    }
}

bool NodeLabels::find(std::string_view label, uint64_t& node) const {
    const uint64_t entry = slots_[slotOf(label, hashLabel(label))];
    if (entry == 0) return false;
    node = entry - 1;
    return true;
}

uint64_t NodeLabels::intern(std::string_view label) {
    const uint64_t hash = hashLabel(label);
    uint64_t slot = slotOf(label, hash);
    if (slots_[slot] != 0) return slots_[slot] - 1;
    const uint64_t node = size();
    text_.append(label);
    starts_.push_back(text_.size());
    // At most half full keeps the probe runs short.
    if (2 * (node + 1) > slots_.size()) {
        grow();
        slot = slotOf(label, hash);
    }
    slots_[slot] = node + 1;
    tags_[slot] = static_cast<uint32_t>(hash >> 32);
    return node;
}

void NodeLabels::grow() {
    std::vector<uint64_t> slots(2 * slots_.size(), 0);
    std::vector<uint32_t> tags(slots.size(), 0);
    const uint64_t mask = slots.size() - 1;
    for (uint64_t entry : slots_) {
        if (entry == 0) continue;
        const uint64_t hash = hashLabel(label(entry - 1));
        uint64_t slot = hash & mask;
        while (slots[slot] != 0) slot = (slot + 1) & mask;
        slots[slot] = entry;
        tags[slot] = static_cast<uint32_t>(hash >> 32);
    }
    slots_.swap(slots);
    tags_.swap(tags);
}

}  // namespace vornet
