#include "convert/csv_to_vne_converter.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/interrupt.h"
#include "base/legacy_messages.h"
#include "base/prefetch.h"
#include "convert/console.h"
#include "convert/graph_writer.h"
#include "convert/line_reader.h"
#include "convert/number_parsing.h"
#include "convert/relabel_policy.h"
#include "graph/graph_format.h"
#include "io/output_file.h"

namespace vornet {

namespace {

constexpr uint64_t kProgressEvery = 1'000'000;
// Mask: the passes ask for interrupts once per 2^16 lines.
constexpr uint64_t kLinesPerInterruptCheck = (uint64_t{1} << 16) - 1;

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

// Edges reach `on_edge` this many lines after they are read. Both passes are
// random accesses to arrays far larger than cache (a counter or a cursor per
// node, an entry of the neighbour array), not parsing: the delay lets the
// fetches of several lines overlap instead of waiting for one miss at a time.
constexpr uint64_t kLookahead = 32;

// Runs `on_edge` for every edge of the input from its start, in input order,
// skipping the header; both passes go through here so that they agree on every
// line. `prefetch_far(edge)` runs as the edge is read, `prefetch_near(edge)`
// half the delay later; both are hints that must not change any state.
// Returns the number of lines that held no edge.
template <typename PrefetchFar, typename PrefetchNear, typename OnEdge>
uint64_t forEachEdge(LineReader& in, bool weighted, PrefetchFar&& prefetch_far,
                     PrefetchNear&& prefetch_near, OnEdge&& on_edge) {
    in.rewind();
    uint64_t skipped = 0;
    std::string_view line;
    CsvEdge ring[kLookahead];
    uint64_t read = 0;  // edges read; ring[read % kLookahead] is the oldest once full
    uint64_t count = 0;
    for (bool first = true; in.next(line); first = false) {
        // Writing edges to random places of a new file is page faults rather
        // than parsing: ask between lines too, not only between read blocks.
        if ((++count & kLinesPerInterruptCheck) == 0) throwIfInterrupted();
        if (first && isHeader(line)) continue;
        CsvEdge edge;
        if (!readCsvEdge(line, weighted, edge)) {
            ++skipped;
            continue;
        }
        CsvEdge& slot = ring[read % kLookahead];
        if (read >= kLookahead) on_edge(slot);
        slot = edge;
        prefetch_far(slot);
        if (read >= kLookahead / 2) prefetch_near(ring[(read - kLookahead / 2) % kLookahead]);
        ++read;
    }
    for (uint64_t i = read > kLookahead ? read - kLookahead : 0; i < read; ++i)
        on_edge(ring[i % kLookahead]);
    return skipped;
}

// Grows the degree counters so that `id` indexes them, at least doubling. Below
// 2^61 - 1 the counters have a byte size, just not one any machine has: that
// is a memory error, even where it exceeds what a vector can describe.
void growCounts(std::vector<uint64_t>& counts, uint64_t id) {
    if (id >= kMaxNodeId) throw std::length_error(legacy::kVectorTooLong);
    if (id >= counts.max_size()) throw std::bad_alloc();
    const uint64_t length = std::max<uint64_t>(id + 1, 2 * counts.size());
    counts.resize(std::min<uint64_t>(length, counts.max_size()));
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

        // Pass 1: the node range and every node's degree.
        std::vector<uint64_t> counts;
        uint64_t largest = 0;
        uint64_t lines = 0;
        auto prefetch_counts = [&](const CsvEdge& e) {
            // Ids beyond the counters grow them when their line is counted.
            if (e.source < counts.size()) prefetchLine(counts.data() + e.source);
            if (!directed && e.target < counts.size()) prefetchLine(counts.data() + e.target);
        };
        auto no_prefetch = [](const CsvEdge&) {};
        const uint64_t skipped =
            forEachEdge(in, weighted, prefetch_counts, no_prefetch, [&](const CsvEdge& e) {
                const uint64_t m = std::max(e.source, e.target);
                largest = std::max(largest, m);
                if (m >= counts.size()) growCounts(counts, m);
                ++counts[e.source];
                if (!directed) ++counts[e.target];
                if (++lines % kProgressEvery == 0) {
                    out << "\rScanned " << lines << " edges...";
                    out.flush();
                }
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
            throw std::length_error("The graph would hold more than 2^64 - 1 edges: " +
                                    std::to_string(lines) + " undirected edges, stored both ways");
        const GraphFilePlan plan(num_nodes, num_edges, weighted);

        out << "[Disk] Creating " << (plan.file_size >> 20) << "MB binary file...\n";
        out.flush();

        // The counters become the writer's cursors.
        GraphWriter graph(file, plan, std::move(counts));

        out << "[Pass 2] Writing edges to disk...\n";
        out.flush();

        // Pass 2: every edge to its final place. A file that changed since
        // pass 1 must not write outside the arrays: the writer keeps each write
        // inside its run and checks at the end that every run is full.
        uint64_t written = 0;
        forEachEdge(in, weighted, no_prefetch, no_prefetch, [&](const CsvEdge& e) {
            if (e.source >= num_nodes || e.target >= num_nodes) inputChanged();
            graph.place(e.source, e.target, e.weight);
            if (!directed) graph.place(e.target, e.source, e.weight);
            if (++written % kProgressEvery == 0) {
                out << "\rWritten " << written << " edges...";
                out.flush();
            }
        });
        if (written != lines || in.sizeChangedSinceOpen()) inputChanged();
        // An ids file of an earlier relabelled conversion goes with the old graph.
        graph.commit();
    }

    out << "Conversion Complete: " << out_path << "\n";
    out.flush();
}

}  // namespace vornet
