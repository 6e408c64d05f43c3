// WeightBounds: the largest out-edge weight of each node of a weighted graph,
// found the first time a walk needs it and shared by all threads. A weighted
// proposal can then be a uniform place accepted with chance weight / largest
// (rejection against the node's largest weight), which reads one weight next
// to the neighbour it reads anyway, instead of looking up, and often building,
// the node's alias table.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "base/prefetch.h"
#include "graph/graph_format.h"

namespace vornet {

class WeightBounds {
public:
    // Nothing is found yet: the entries are zero pages, which the system
    // backs only as they are written (in 2 MiB pieces where it can:
    // huge_pages.h). 4 bytes a node, half the size of the
    // graph file's offsets, so that the memory stays a fixed fraction of the
    // graph whatever its size.
    explicit WeightBounds(int64_t num_nodes);

    WeightBounds(const WeightBounds&) = delete;
    WeightBounds& operator=(const WeightBounds&) = delete;

    // Proposals a node may need per accepted one, on average (its degree times
    // its largest weight over their sum), and still be drawn by rejection;
    // nodes with more uneven weights keep their alias table.
    static constexpr double kMostProposals = 4.0;
    // Lists of up to kScannedDegree entries whose weights are uneven are
    // drawn by a scan of their weights, which costs about one proposal, so
    // they keep rejection only while it needs few proposals.
    static constexpr int64_t kScannedDegree = 32;
    static constexpr double kMostProposalsScanned = 1.25;

    // The largest of weights[0 .. degree), degree > 0, of `node` (in 0 ..
    // num_nodes - 1), found on the first call and read back after that. 0 when
    // the weights are too uneven: a short list is then drawn by a scan of its
    // weights, a long one from its alias table. kNotUsable when a weight is
    // negative, infinite or NaN, so that the table raises the error. kDeadEnd
    // when every weight is 0: no out-edge can be taken, so a walk stays there.
    float largest(NodeId node, const float* weights, int64_t degree);

    static constexpr float kDeadEnd = -1.0f;
    static constexpr float kNotUsable = -2.0f;

    // What largest() answers for the node if it has been found, else
    // kNotFound; never finds it (a batch looks ahead without reading the list).
    float found(NodeId node) const;
    static constexpr float kNotFound = -3.0f;

    // Asks for the node's entry ahead of use.
    void prefetch(NodeId node) const { prefetchLine(entries_.get() + node); }

private:
    // An entry is 0 until found, then the largest weight's bits (positive, so
    // never 0), kUneven, kAllZero or kRefused (bits of no positive float).
    static constexpr uint32_t kUneven = 0xFFFFFFFFu;
    static constexpr uint32_t kAllZero = 0xFFFFFFFEu;
    static constexpr uint32_t kRefused = 0xFFFFFFFDu;

    static uint32_t find(const float* weights, int64_t degree);
    static float answer(uint32_t bits);

    struct Free {
        void operator()(uint32_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint32_t[], Free> entries_;
};

}  // namespace vornet
