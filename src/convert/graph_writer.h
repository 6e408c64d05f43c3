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

    // Puts `neighbour` (and `weight`, when weighted) next in v's run; v must be
    // below num_nodes. The write is made kLookahead placements later, once v's
    // cursor and its run's next entry have been fetched into cache (the runs
    // lie all over arrays far larger than cache); commit() makes the last ones.
    // Throws std::runtime_error(kEdgesChanged) when a write would fall outside
    // the arrays: the edges differ from the degrees the writer was given.
    void place(uint64_t v, uint64_t neighbour, float weight) {
        Pending& slot = pending_[placed_ % kLookahead];
        if (placed_ >= kLookahead) write(slot);
        slot = {v, neighbour, weight};
        prefetchLine(cursors_.data() + v);
        // Half way, the cursor is in cache: fetch the entry it points at. It may
        // still move by a few placements, close enough for a hint.
        if (placed_ >= kLookahead / 2) {
            const uint64_t p = cursors_[pending_[(placed_ - kLookahead / 2) % kLookahead].node];
            if (p < plan_.num_edges) {
                prefetchLine(neighbours_ + p);
                if (weights_ != nullptr) prefetchLine(weights_ + p);
            }
        }
        ++placed_;
    }

    // Makes the last writes and checks that every run is full (kEdgesChanged).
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
    static constexpr uint64_t kLookahead = 32;

    struct Pending {
        uint64_t node;
        uint64_t neighbour;
        float weight;
    };

    void write(const Pending& e) {
        const uint64_t p = cursors_[e.node];
        if (p >= plan_.num_edges) overfull();
        neighbours_[p] = static_cast<NodeId>(e.neighbour);
        if (weights_ != nullptr) weights_[p] = e.weight;
        cursors_[e.node] = p + 1;
    }

    [[noreturn]] void overfull() const;

    GraphFilePlan plan_;
    OutputFile& file_;
    std::vector<uint64_t> cursors_;
    const int64_t* offsets_;
    NodeId* neighbours_;
    float* weights_;
    Pending pending_[kLookahead];
    uint64_t placed_ = 0;
    bool finished_ = false;
};

}  // namespace vornet
