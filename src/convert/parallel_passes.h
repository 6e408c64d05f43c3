// What the converters' parallel passes share: how many threads they use, how
// a team runs and reports its first failure, and the lanes through which the
// edge converters place edges on several threads at once. The input side is
// LineBlocks: blocks of whole lines cut into one piece per thread, parsed in
// parallel into lists sorted by the thread that will use them.
#pragma once

#include <omp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <vector>

#include "base/interrupt.h"
#include "convert/graph_writer.h"
#include "convert/line_blocks.h"

namespace vornet {

// The passes use at most this many threads: each thread's piece of a block is
// parsed into lists of its own, which costs memory per thread.
inline constexpr int kMaxConverterThreads = 8;

inline int converterThreads() { return std::clamp(omp_get_max_threads(), 1, kMaxConverterThreads); }

// Runs `body(t)` for t in [0, threads) on as many threads; the exception of
// the lowest t is thrown once all have finished. The team may be smaller than
// asked for (OMP_THREAD_LIMIT, OMP_DYNAMIC, a call from inside a parallel
// region): its threads then take the other t in turn, so that every piece is
// still done.
template <typename Body>
void onThreads(int threads, Body&& body) {
    std::vector<std::exception_ptr> errors(threads);
#pragma omp parallel num_threads(threads)
    {
        const int team = omp_get_num_threads();
        for (int t = omp_get_thread_num(); t < threads; t += team) {
            try {
                body(t);
            } catch (...) {
                errors[t] = std::current_exception();
            }
        }
    }
    for (const std::exception_ptr& error : errors)
        if (error) std::rethrow_exception(error);
}

// Reads `blocks` to the end of the input, a block at a time: asks for
// interrupts first; lets `first_block(pieces)` take from the first block what
// only the file's start holds (a header, a byte order mark); runs
// `on_piece(t, pieces[t])` for every piece on its own thread; then
// `after_block()` on the calling thread, which ends the reading when it
// answers false.
template <typename FirstBlock, typename OnPiece, typename AfterBlock>
void forEachBlock(LineBlocks& blocks, FirstBlock&& first_block, OnPiece&& on_piece,
                  AfterBlock&& after_block) {
    std::vector<std::string_view> pieces;
    for (bool first = true;; first = false) {
        throwIfInterrupted();
        if (!blocks.next(pieces)) return;
        if (first) first_block(pieces);
        // Through onThreads: a list that cannot grow is an error thrown here,
        // where inside a bare parallel region it would end the process.
        onThreads(blocks.threads(), [&](int t) { on_piece(t, pieces[t]); });
        if (!after_block()) return;
    }
}

// An entry for a node's run: `neighbour` (and `weight`) next in `node`'s list.
struct Placement {
    uint64_t node;
    uint64_t neighbour;
    float weight;
};

// One piece's items in file order, in one list per thread that will use them,
// on cache lines of their own: the piece's thread alone writes them.
template <typename Item>
struct alignas(64) ThreadLists {
    std::array<std::vector<Item>, kMaxConverterThreads> for_thread;

    void clear() {
        for (std::vector<Item>& items : for_thread) items.clear();
    }
};

// One GraphWriter lane per thread over ranges of nodes of about equal entries:
// a piece's parser sorts each placement to its node's lane, then every lane
// places its share of the pieces in piece order on its own thread, so that
// each node's run keeps file order.
class PlacementLanes {
public:
    PlacementLanes(GraphWriter& graph, int threads) : bounds_(graph.laneBounds(threads)) {
        for (int t = 0; t < threads; ++t) lanes_.emplace_back(graph, bounds_[t + 1]);
    }

    int size() const noexcept { return static_cast<int>(lanes_.size()); }

    size_t laneOf(uint64_t v) const {
        return static_cast<size_t>(std::upper_bound(bounds_.begin() + 1, bounds_.end() - 1, v) -
                                   (bounds_.begin() + 1));
    }

    // Places `pieces[i].for_thread[t]` through lane t on thread t, for every
    // piece in order. Throws what the lanes throw (kEdgesChanged).
    template <typename Piece>
    void place(const std::vector<Piece>& pieces) {
        onThreads(size(), [&](int t) {
            GraphWriter::Lane& lane = lanes_[t];
            for (const Piece& piece : pieces)
                for (const Placement& p : piece.for_thread[t])
                    lane.place(p.node, p.neighbour, p.weight);
        });
    }

    // Makes the writes still pending in every lane.
    void drain() {
        onThreads(size(), [&](int t) { lanes_[t].drain(); });
    }

private:
    std::vector<uint64_t> bounds_;  // lane t owns the nodes [bounds_[t], bounds_[t + 1])
    std::vector<GraphWriter::Lane> lanes_;
};

}  // namespace vornet
