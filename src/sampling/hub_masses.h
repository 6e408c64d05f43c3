// HubMasses: a long list's distinct neighbours, each with the total weight of
// its entries and how many there are. A second-order step from a hub whose
// candidates are nearly all rejected (p or q far from 1) is drawn exactly from
// three masses instead: back to the previous node, to the neighbours it
// shares with the hub, and further out. The first two are read from here for
// each entry of the previous node's list, so the step costs that short list,
// not the hub's.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/id_hash.h"
#include "graph/graph_format.h"

namespace vornet {

class HubMasses {
public:
    struct Mass {
        double weight = 0.0;  // the sum of the entries' weights (1 each without weights)
        int64_t count = 0;    // how many entries of the list hold the node
    };

    // From a list of `degree` entries and their weights (null: 1 each).
    static std::unique_ptr<HubMasses> build(const NodeId* list, const float* weights,
                                            int64_t degree);
    // The bytes build takes for a list of `degree` entries, at most.
    static uint64_t bytesFor(int64_t degree);

    Mass of(NodeId target) const;
    double total() const { return total_; }
    int64_t degree() const { return degree_; }

private:
    struct Cell {
        NodeId id;
        Mass mass;  // count 0: a free cell
    };
    static uint64_t capacityFor(int64_t degree);
    uint64_t place(NodeId id) const { return idHash(static_cast<uint64_t>(id)) >> shift_; }

    std::vector<Cell> cells_;  // open addressing, load at most one half, linear probes
    int shift_ = 64;
    double total_ = 0.0;
    int64_t degree_ = 0;
};

}  // namespace vornet
