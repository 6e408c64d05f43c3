#include "convert/csv_to_vne_converter.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/interrupt.h"
#include "base/legacy_messages.h"
#include "convert/console.h"
#include "convert/graph_writer.h"
#include "convert/line_blocks.h"
#include "convert/line_reader.h"
#include "convert/number_parsing.h"
#include "convert/parallel_passes.h"
#include "convert/relabel_policy.h"
#include "graph/graph_format.h"
#include "io/output_file.h"

namespace vornet {

namespace {

constexpr uint64_t kProgressEvery = 1'000'000;

bool isHeader(std::string_view first_line) { return first_line.empty() || !isDigit(first_line[0]); }

size_t countCommas(std::string_view line) { return std::count(line.begin(), line.end(), ','); }

[[noreturn]] void inputChanged() { throw std::runtime_error(kEdgesChanged); }

// parseEdgeLine, inlined into the passes.
inline bool readCsvEdge(std::string_view line, bool weighted, CsvEdge& edge) {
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

// Grows the degree counters so that `id` indexes them, at least doubling. Below
// 2^61 - 1 the counters have a byte size, just not one any machine has: that
// is a memory error, even where it exceeds what a vector can describe.
void growCounts(std::vector<uint64_t>& counts, uint64_t id) {
    if (id >= counts.max_size()) throw std::bad_alloc();
    const uint64_t length = std::max<uint64_t>(id + 1, 2 * counts.size());
    counts.resize(std::min<uint64_t>(length, counts.max_size()));
}

// One thread's share of a block: the items made from the edges of its piece,
// in file order, in one list per thread that will use them, and what a
// reading line by line would have met first among the edges. Written by its
// thread alone, on cache lines of its own.
template <typename Item>
struct alignas(64) Piece : ThreadLists<Item> {
    uint64_t edges = 0;
    uint64_t skipped = 0;       // lines that held no edge
    uint64_t largest = 0;       // the largest id of the edges
    bool beyond = false;        // an id of 2^61 - 1 or more, which ends the piece
    bool out_of_range = false;  // an id of `limit` or more, which is not passed on
};

// Reads the input block by block, each block's pieces parsed on their own
// threads, where `on_edge(piece, edge)` sorts each edge into the piece's lists,
// and hands each block's pieces to `on_block(pieces)`, in file order. The first
// line is skipped when it is a header, as the reading that decided the weights
// did. Asks for interrupts between blocks. Returns the lines that held no edge.
template <typename Item, typename OnEdge, typename OnBlock>
uint64_t forEachEdgeBlock(LineBlocks& blocks, bool weighted, uint64_t limit,
                          std::vector<Piece<Item>>& pieces, OnEdge&& on_edge, OnBlock&& on_block) {
    blocks.rewind();
    pieces.resize(blocks.threads());
    uint64_t skipped = 0;
    forEachBlock(
        blocks,
        [&](std::vector<std::string_view>& texts) {
            // texts[0] starts the file and holds at least its first line.
            const size_t nl = texts[0].find('\n');
            if (isHeader(texts[0].substr(0, nl)))
                texts[0].remove_prefix(nl == std::string_view::npos ? texts[0].size() : nl + 1);
        },
        [&](int t, std::string_view text) {
            Piece<Item>& piece = pieces[t];
            piece.clear();
            piece.edges = piece.skipped = piece.largest = 0;
            piece.beyond = piece.out_of_range = false;
            forEachLine(text, [&](std::string_view line, bool) {
                CsvEdge edge;
                if (!readCsvEdge(line, weighted, edge)) {
                    ++piece.skipped;
                    return true;
                }
                const uint64_t m = std::max(edge.source, edge.target);
                if (m >= kMaxNodeId) {
                    piece.beyond = true;
                    return false;
                }
                if (m >= limit) {
                    piece.out_of_range = true;
                } else {
                    piece.largest = std::max(piece.largest, m);
                    ++piece.edges;
                    on_edge(piece, edge);
                }
                return true;
            });
        },
        [&] {
            for (const Piece<Item>& piece : pieces) skipped += piece.skipped;
            on_block(pieces);
            return true;
        });
    return skipped;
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

bool parseEdgeLine(std::string_view line, bool weighted, CsvEdge& edge) {
    return readCsvEdge(line, weighted, edge);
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

        // Pass 1: the node range and every node's degree. Each thread counts
        // the nodes of its own cache lines of counters, from the ids that the
        // parsing threads sorted out for it; the counters grow in between, on
        // the calling thread.
        const int threads = converterThreads();
        LineBlocks blocks(in, threads);
        const auto counter_owner = [threads](uint64_t v) { return (v >> 3) % threads; };
        std::vector<Piece<uint64_t>> ids;
        std::vector<uint64_t> counts;
        uint64_t largest = 0;
        uint64_t lines = 0;
        const uint64_t skipped = forEachEdgeBlock(
            blocks, weighted, kMaxNodeId, ids,
            [&](Piece<uint64_t>& piece, const CsvEdge& e) {
                piece.for_thread[counter_owner(e.source)].push_back(e.source);
                if (!directed) piece.for_thread[counter_owner(e.target)].push_back(e.target);
            },
            [&](const std::vector<Piece<uint64_t>>& block) {
                // In file order, so that an id too large to count fails as it
                // would have line by line: after the ids before it.
                for (const Piece<uint64_t>& piece : block) {
                    largest = std::max(largest, piece.largest);
                    if (piece.edges > 0 && largest >= counts.size()) growCounts(counts, largest);
                    if (piece.beyond) throw std::length_error(legacy::kVectorTooLong);
                }
                onThreads(threads, [&](int t) {
                    for (const Piece<uint64_t>& piece : block)
                        for (const uint64_t v : piece.for_thread[t]) ++counts[v];
                });
                const uint64_t before = lines;
                for (const Piece<uint64_t>& piece : block) lines += piece.edges;
                reportProgress(out, "Scanned", before, lines);
            });
        ids = {};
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
            throw std::length_error("The graph would hold more than 2^64 - 1 edges: " +
                                    std::to_string(lines) + " undirected edges, stored both ways");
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
        PlacementLanes lanes(graph, threads);
        std::vector<Piece<Placement>> placements;
        uint64_t written = 0;
        forEachEdgeBlock(
            blocks, weighted, num_nodes, placements,
            [&](Piece<Placement>& piece, const CsvEdge& e) {
                piece.for_thread[lanes.laneOf(e.source)].push_back({e.source, e.target, e.weight});
                if (!directed)
                    piece.for_thread[lanes.laneOf(e.target)].push_back(
                        {e.target, e.source, e.weight});
            },
            [&](const std::vector<Piece<Placement>>& block) {
                for (const Piece<Placement>& piece : block)
                    if (piece.beyond || piece.out_of_range) inputChanged();
                lanes.place(block);
                const uint64_t before = written;
                for (const Piece<Placement>& piece : block) written += piece.edges;
                reportProgress(out, "Written", before, written);
            });
        lanes.drain();
        if (written != lines || in.sizeChangedSinceOpen()) inputChanged();
        // An ids file of an earlier relabelled conversion goes with the old graph.
        graph.commit();
    }

    out << "Conversion Complete: " << out_path << "\n";
    out.flush();
}

}  // namespace vornet
