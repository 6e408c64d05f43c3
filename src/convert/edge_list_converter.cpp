#include "convert/edge_list_converter.h"

#include <omp.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <vector>

#include "convert/console.h"
#include "convert/graph_writer.h"
#include "convert/line_blocks.h"
#include "convert/line_reader.h"
#include "convert/number_parsing.h"
#include "convert/relabel_policy.h"
#include "graph/graph_format.h"
#include "io/interrupt.h"
#include "io/output_file.h"

namespace vornet {

namespace {

constexpr uint64_t kProgressEvery = 1'000'000;

bool isHeader(std::string_view first_line) { return first_line.empty() || !isDigit(first_line[0]); }

size_t countCommas(std::string_view line) { return std::count(line.begin(), line.end(), ','); }

[[noreturn]] void inputChanged() { throw std::runtime_error(kEdgesChanged); }

// parseEdgeLine, inlined into the passes.
inline bool splitEdgeLine(std::string_view line, bool weighted, Edge& edge) {
    const char* p = line.data();
    const char* end = p + line.size();
    // The common line, ids that end right at their commas, needs no search for
    // the commas: a digit run that ends at a comma ends at the first one.
    const char* source_end = parseId(p, end, edge.source);
    if (source_end != nullptr && source_end != end && *source_end == ',') {
        const char* target_end = parseId(source_end + 1, end, edge.target);
        if (!weighted) return target_end != nullptr;
        if (target_end != nullptr && target_end != end && *target_end == ',') {
            edge.weight = parseWeight(target_end + 1, end);
            return true;
        }
    }
    const char* comma = static_cast<const char*>(std::memchr(p, ',', line.size()));
    if (comma == nullptr || parseId(p, comma, edge.source) == nullptr) return false;
    const char* target = comma + 1;
    if (!weighted) return parseId(target, end, edge.target) != nullptr;
    const char* comma2 = static_cast<const char*>(std::memchr(target, ',', end - target));
    if (comma2 == nullptr || parseId(target, comma2, edge.target) == nullptr) return false;
    edge.weight = parseWeight(comma2 + 1, end);
    return true;
}

// The passes use at most this many threads: each one parses its piece of a
// block into a list of edges, which costs a list per thread.
constexpr int kMaxThreads = 8;

int converterThreads() { return std::clamp(omp_get_max_threads(), 1, kMaxThreads); }

// Grows the degree counters so that `id` indexes them, at least doubling. Below
// 2^61 - 1 the counters have a byte size, just not one any machine has: that
// is a memory error, even where it exceeds what a vector can describe.
void growCounts(std::vector<uint64_t>& counts, uint64_t id) {
    if (id >= counts.max_size()) throw std::bad_alloc();
    const uint64_t length = std::max<uint64_t>(id + 1, 2 * counts.size());
    counts.resize(std::min<uint64_t>(length, counts.max_size()));
}

// One thread's share of a block: the edges of its piece in file order, and
// what a reading line by line would have met first among them.
struct PieceEdges {
    std::vector<Edge> edges;
    uint64_t skipped = 0;       // lines that held no edge
    uint64_t largest = 0;       // the largest id of `edges`
    bool beyond = false;        // an id of 2^61 - 1 or more, which ends the piece
    bool out_of_range = false;  // an id of `limit` or more
};

// Reads the input block by block, each block's pieces parsed on their own
// threads, and hands each block's edges to `on_block(pieces)`, in file order.
// The first line is skipped when it is a header, as the reading that decided
// the weights did. Edges with an id from `limit` on are flagged, not kept.
// Asks for interrupts between blocks. Returns the lines that held no edge.
template <typename OnBlock>
uint64_t forEachEdgeBlock(LineBlocks& blocks, bool weighted, uint64_t limit,
                          std::vector<PieceEdges>& pieces, OnBlock&& on_block) {
    blocks.rewind();
    const int threads = blocks.threads();
    pieces.resize(threads);
    std::vector<std::string_view> texts;
    uint64_t skipped = 0;
    for (bool first = true;; first = false) {
        throwIfInterrupted();
        if (!blocks.next(texts)) break;
        if (first) {  // texts[0] starts the file and holds at least its first line
            const size_t nl = texts[0].find('\n');
            if (isHeader(texts[0].substr(0, nl)))
                texts[0].remove_prefix(nl == std::string_view::npos ? texts[0].size() : nl + 1);
        }
#pragma omp parallel num_threads(threads)
        {
            const int t = omp_get_thread_num();
            PieceEdges& piece = pieces[t];
            piece.edges.clear();
            piece.skipped = 0;
            piece.largest = 0;
            piece.beyond = piece.out_of_range = false;
            forEachLine(texts[t], [&](std::string_view line) {
                if (piece.beyond) return;
                Edge edge;
                if (!splitEdgeLine(line, weighted, edge)) {
                    ++piece.skipped;
                    return;
                }
                const uint64_t m = std::max(edge.source, edge.target);
                if (m >= kMaxNodeId) {
                    piece.beyond = true;
                } else if (m >= limit) {
                    piece.out_of_range = true;
                } else {
                    piece.largest = std::max(piece.largest, m);
                    piece.edges.push_back(edge);
                }
            });
        }
        for (const PieceEdges& piece : pieces) skipped += piece.skipped;
        on_block(pieces);
    }
    return skipped;
}

// Runs `body(t)` for t in [0, threads) on as many threads; the exception of
// the lowest t is thrown once all have finished.
template <typename Body>
void onThreads(int threads, Body&& body) {
    std::vector<std::exception_ptr> errors(threads);
#pragma omp parallel num_threads(threads)
    {
        const int t = omp_get_thread_num();
        try {
            body(t);
        } catch (...) {
            errors[t] = std::current_exception();
        }
    }
    for (const std::exception_ptr& error : errors)
        if (error) std::rethrow_exception(error);
}

// Writes "\r<what> N edges..." for every multiple N of kProgressEvery in
// (before, after], as a reading line by line would have.
void reportProgress(Console& out, const char* what, uint64_t before, uint64_t after) {
    for (uint64_t n = (before / kProgressEvery + 1) * kProgressEvery; n <= after;
         n += kProgressEvery) {
        out << "\r" << what << " " << n << " edges...";
        out.flush();
    }
}

}  // namespace

bool parseEdgeLine(std::string_view line, bool weighted, Edge& edge) {
    return splitEdgeLine(line, weighted, edge);
}

void convertCsvToVne(const std::string& csv_path, const std::string& out_path, bool directed,
                     const MessageSink& sink) {
    Console out(sink);
    out << "Starting Conversion: " << csv_path << "\n";
    out.flush();

    {  // The input is closed and the output committed before the closing message.
        LineReader in(csv_path, "Could not open CSV");
        refuseOutputIsInput(csv_path, out_path);
        // Locked before the input is read: a second writer of the same graph is
        // refused at once, not after a pass.
        OutputFile file(out_path);

        // Header and weights test: the first data line (or, when the file holds
        // only a header, the header itself) decides weighted mode.
        bool weighted = false;
        std::string_view line;
        bool had_newline = false;
        if (in.next(line, had_newline)) {
            if (isHeader(line)) {
                out << "Skipping header: " << line << (had_newline ? "\n" : "");
                out.flush();
                const std::string header(line);
                weighted = countCommas(in.next(line) ? line : std::string_view(header)) >= 2;
            } else {
                weighted = countCommas(line) >= 2;
            }
        }
        out << "[Pass 1] Scanning for Max Node ID and Degrees. Weights Detected: "
            << (weighted ? "Yes" : "No") << "\n";
        out.flush();

        // Pass 1: the node range and every node's degree. The counters grow on
        // the calling thread, then each thread counts the edges of its own
        // range of nodes.
        const int threads = converterThreads();
        LineBlocks blocks(in, threads, kEdgesChanged);
        std::vector<PieceEdges> pieces;
        std::vector<uint64_t> counts;
        uint64_t largest = 0;
        uint64_t lines = 0;
        const uint64_t skipped = forEachEdgeBlock(
            blocks, weighted, kMaxNodeId, pieces, [&](const std::vector<PieceEdges>& block) {
                // In file order, so that an id too large to count fails as it
                // would have line by line: after the ids before it.
                for (const PieceEdges& piece : block) {
                    largest = std::max(largest, piece.largest);
                    if (!piece.edges.empty() && largest >= counts.size())
                        growCounts(counts, largest);
                    if (piece.beyond) throw std::length_error("vector too long");
                }
                const uint64_t size = counts.size();
                onThreads(threads, [&](int t) {
                    const uint64_t first = size / threads * t;
                    const uint64_t count = t + 1 == threads ? size - first : size / threads;
                    for (const PieceEdges& piece : block)
                        for (const Edge& e : piece.edges) {
                            if (e.source - first < count) ++counts[e.source];
                            if (!directed && e.target - first < count) ++counts[e.target];
                        }
                });
                const uint64_t before = lines;
                for (const PieceEdges& piece : block) lines += piece.edges.size();
                reportProgress(out, "Scanned", before, lines);
            });
        // Lines and not one edge: the file is no comma-separated list of
        // integer ids (a TSV, say), not an empty graph.
        if (lines == 0 && skipped > 0)
            throw std::invalid_argument(
                "No edge found in " + csv_path + ": none of its " + std::to_string(skipped) +
                " lines holds two comma-separated integer ids (convert_edge_list reads other "
                "separators and text ids)");
        const uint64_t num_nodes = largest + 1;
        counts.resize(num_nodes);

        out << "\nFound Nodes: " << num_nodes << ", Edges: " << lines
            << (directed ? " (Directed)" : " (Undirected)") << "\n";
        if (skipped > 0) out << "Skipped " << skipped << " lines that hold no edge\n";

        uint64_t num_edges = lines;
        if (!directed && !checkedMul<uint64_t>(lines, 2, num_edges))
            throw std::length_error("vector too long");
        const GraphFilePlan plan(num_nodes, num_edges, weighted);

        out << "[Disk] Creating " << (plan.file_size >> 20) << "MB binary file...\n";
        out.flush();

        // The counters become the writer's cursors.
        GraphWriter graph(file, plan, std::move(counts));

        out << "[Pass 2] Writing edges to disk...\n";
        out.flush();

        // Pass 2: every edge to its final place, each thread writing the runs
        // of its own nodes in file order. A file that changed since pass 1 must
        // not write outside the arrays: each lane keeps its writes inside its
        // runs, and the writer checks at the end that every run is full.
        const std::vector<uint64_t> bounds = graph.laneBounds(threads);
        std::vector<GraphWriter::Lane> lanes;
        for (int t = 0; t < threads; ++t) lanes.emplace_back(graph, bounds[t], bounds[t + 1]);
        uint64_t written = 0;
        forEachEdgeBlock(blocks, weighted, num_nodes, pieces,
                         [&](const std::vector<PieceEdges>& block) {
                             for (const PieceEdges& piece : block)
                                 if (piece.beyond || piece.out_of_range) inputChanged();
                             onThreads(threads, [&](int t) {
                                 GraphWriter::Lane& lane = lanes[t];
                                 for (const PieceEdges& piece : block)
                                     for (const Edge& e : piece.edges) {
                                         if (lane.owns(e.source))
                                             lane.place(e.source, e.target, e.weight);
                                         if (!directed && lane.owns(e.target))
                                             lane.place(e.target, e.source, e.weight);
                                     }
                             });
                             const uint64_t before = written;
                             for (const PieceEdges& piece : block) written += piece.edges.size();
                             reportProgress(out, "Written", before, written);
                         });
        onThreads(threads, [&](int t) { lanes[t].drain(); });
        if (written != lines || in.sizeChangedSinceOpen()) inputChanged();
        // An ids file of an earlier relabelled conversion goes with the old graph.
        graph.commit();
    }

    out << "Conversion Complete: " << out_path << "\n";
    out.flush();
}

}  // namespace vornet
