// GraphWriter: the output half of an edge-list conversion. Given every node's
// degree it sizes the graph file, creates it through OutputFile, writes the
// header and the offsets, and then takes the edges one by one, each to its
// final place through one write cursor per node, so that a node's run keeps its
// neighbours in the order they were placed. At the end it puts the graph in
// place together with its ids file, or removes a stale one. Every converter of
// edges writes its graph through it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/prefetch.h"
#include "graph/graph_format.h"
#include "io/output_file.h"

namespace vornet {

// A graph file to be written: its header and where its arrays go, from the
// format's own layout. Throws std::length_error when the file would be larger
// than 2^63 - 1 bytes.
struct GraphFilePlan {
    GraphFilePlan(uint64_t num_nodes, uint64_t num_edges, bool weighted);

    uint64_t num_nodes;
    uint64_t num_edges;
    GraphHeader header;
    GraphLayout at;
    uint64_t file_size = 0;
};

// Thrown when the edges placed do not match the degrees: an input file that
// changed between the two passes.
inline constexpr const char* kEdgesChanged =
    "The edge list changed while it was being converted; no graph file was written";

class GraphWriter {
public:
    // Takes `degrees` (one entry per node) over as its write cursors and
    // creates the graph file through `file`, which the caller opened (and so
    // locked) before reading its input; the OutputFile errors propagate.
    GraphWriter(OutputFile& file, const GraphFilePlan& plan, std::vector<uint64_t> degrees);

    // Places entries in the runs of one range of nodes, so that several
    // threads can place at once, each through its own lane over its own nodes
    // (laneBounds), without sharing a cursor or an entry. A node's run keeps
    // its neighbours in the order they were placed.
    class alignas(64) Lane {
    public:
        Lane() = default;
        // Over the nodes before `last` whose placements the caller routes here.
        Lane(GraphWriter& writer, uint64_t last);

        // Puts `neighbour` (and `weight`, when weighted) next in v's run; v
        // must be one of the lane's nodes. The write is made kLookahead
        // placements later, once v's cursor and its run's next entry have been
        // fetched into cache (the runs lie all over arrays far larger than
        // cache); drain() makes the last ones. Throws
        // std::runtime_error(kEdgesChanged) when a write would fall outside
        // the lane's runs: the edges differ from the degrees.
        void place(uint64_t v, uint64_t neighbour, float weight) {
            Pending& slot = pending_[placed_ % kLookahead];
            if (placed_ >= kLookahead) write(slot);
            slot = {v, neighbour, weight};
            prefetchLine(cursors_ + v);
            // Half way, the cursor is in cache: fetch the entry it points at.
            // It may still move by a few placements, close enough for a hint.
            if (placed_ >= kLookahead / 2) {
                const uint64_t p = cursors_[pending_[(placed_ - kLookahead / 2) % kLookahead].node];
                if (p < end_) {
                    prefetchLine(neighbours_ + p);
                    if (weights_ != nullptr) prefetchLine(weights_ + p);
                }
            }
            ++placed_;
        }

        // Makes the writes still pending.
        void drain();

    private:
        static constexpr uint64_t kLookahead = 32;

        struct Pending {
            uint64_t node;
            uint64_t neighbour;
            float weight;
        };

        void write(const Pending& e) {
            const uint64_t p = cursors_[e.node];
            if (p >= end_) overfull();
            neighbours_[p] = static_cast<NodeId>(e.neighbour);
            if (weights_ != nullptr) weights_[p] = e.weight;
            cursors_[e.node] = p + 1;
        }

        uint64_t end_ = 0;  // the end of the lane's last run
        uint64_t* cursors_ = nullptr;
        NodeId* neighbours_ = nullptr;
        float* weights_ = nullptr;
        Pending pending_[kLookahead];
        uint64_t placed_ = 0;
    };

    // The bounds of `lanes` node ranges whose runs hold about equal numbers of
    // entries: lane i owns the nodes [bounds[i], bounds[i + 1]).
    std::vector<uint64_t> laneBounds(int lanes) const;

    // Places through a lane over every node, for callers on one thread.
    void place(uint64_t v, uint64_t neighbour, float weight) { all_.place(v, neighbour, weight); }

    // Makes the last writes and checks that every run is full (kEdgesChanged).
    // Every other lane must have been drained.
    void finish();

    // Gives the file its name and removes an ids file left beside it by an
    // earlier conversion (kEdgesChanged, or the OutputFile error of a failed
    // rename, leaving the old files as they were).
    void commit();

    // Writes the ids file beside the graph (in the folder of its resolved
    // target, with its mode): the stamp line, then `bytes` bytes that `fill`
    // writes, one id per line; then puts both in place, the ids first, so that
    // a stop at any moment leaves the old pair, the new pair, or a pair whose
    // stamp the readers refuse. Returns the ids file's path.
    std::string commitWithIds(uint64_t bytes, const std::function<void(char*)>& fill);

private:
    [[noreturn]] static void overfull();

    GraphFilePlan plan_;
    OutputFile& file_;
    std::vector<uint64_t> cursors_;
    const int64_t* offsets_;
    NodeId* neighbours_;
    float* weights_;
    Lane all_;
    bool finished_ = false;
};

}  // namespace vornet
