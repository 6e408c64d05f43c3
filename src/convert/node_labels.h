// NodeLabels: the relabelling of an edge list whose ids are not dense
// integers. Every distinct id text gets the next node number in order of first
// appearance; the texts are kept once each, back to back in one buffer, and
// found again through an open-addressing table, so memory grows with the
// number of nodes, never with the number of edges. A table slot holds the
// node, a hash tag and where its text lies, so that a lookup touches one slot
// and one text: relabelling is bound by those cache misses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vornet {

class NodeLabels {
public:
    NodeLabels();

    // The node of `label`, which becomes the next node when it is new. Throws
    // std::length_error for a label of 16 MiB or more, or past 2^32 - 2 nodes.
    uint64_t intern(std::string_view label);
    // The node of `label`; false when it was never interned.
    bool find(std::string_view label, uint64_t& node) const;

    uint64_t size() const { return starts_.size() - 1; }
    std::string_view label(uint64_t node) const {
        return std::string_view(text_).substr(starts_[node], starts_[node + 1] - starts_[node]);
    }
    // Bytes of all labels together, without separators.
    uint64_t textBytes() const { return text_.size(); }

private:
    struct Slot {
        uint32_t tag;   // high bits of the label's hash, to skip most compares
        uint32_t node;  // node + 1, or 0 for a free slot
        uint64_t text;  // offset in text_ << 24 | length
    };

    uint64_t slotOf(std::string_view label, uint64_t hash) const;
    void grow();

    std::string text_;              // every label, back to back
    std::vector<uint64_t> starts_;  // label i is text_[starts_[i], starts_[i + 1])
    std::vector<Slot> slots_;
};

}  // namespace vornet
