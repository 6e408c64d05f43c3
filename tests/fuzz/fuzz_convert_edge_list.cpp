// Runs the general edge-list converter on arbitrary text, with detected and
// forced separators, headers and relabelling. A conversion may refuse its
// input, but one that succeeds must leave a graph file that opens and is
// consistent, and, when relabelled, an ids file with one line per node whose
// lines are all different; then every question is asked of the graph.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <set>
#include <string>

#include <unistd.h>

#include "convert/edge_list_file_converter.h"
#include "fuzz_exercise.h"
#include "fuzz_input_file.h"

namespace {

void requireConsistent(const vornet::Vornet& g) {
    const vornet::GraphFile& f = g.file;
    if (f.num_nodes < 1 || f.offsets[0] != 0 || f.offsets[f.num_nodes] != f.num_edges) std::abort();
    for (int64_t v = 0; v < f.num_nodes; ++v) {
        if (f.offsets[v] > f.offsets[v + 1]) std::abort();
        for (const int64_t u : g.getNeighbours(v))
            if (u < 0 || u >= f.num_nodes) std::abort();
    }
}

void requireIds(const std::string& path, const std::string& graph, int64_t num_nodes) {
    // The first line ties the ids to the graph they were written with.
    vornet::checkIdsBelongTo(vornet::readIdsFile(path), path, graph);
    std::ifstream in(path, std::ios::binary);
    std::set<std::string> seen;
    std::string line;
    int64_t lines = 0;
    if (!std::getline(in, line) || line.rfind("#vornet-ids ", 0) != 0) std::abort();
    while (std::getline(in, line)) {
        ++lines;
        if (line.empty() || !seen.insert(line).second) std::abort();
    }
    if (lines != num_nodes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vornet::fuzz::InputFile input("edges.txt");
    static vornet::fuzz::OutputFolder folder;
    // Set here, after libFuzzer installed its own SIGXFSZ handler.
    static const bool limited = (vornet::fuzz::limitFileSize(uint64_t{4} << 20), true);
    static const std::string out = folder.path("graph.vne");
    (void)limited;
    if (size == 0) return -1;
    // The first byte picks the options; the rest is the edge list. Relabel::Never
    // is left out: it allocates one counter per id value, as the CSV converter does.
    const uint8_t pick = data[0];
    const std::string& path = input.write(data + 1, size - 1);
    vornet::EdgeListOptions options;
    options.quiet = true;
    options.directed = pick & 1;
    options.strict = pick & 2;
    options.relabel = pick & 4 ? vornet::Relabel::Always : vornet::Relabel::Auto;
    options.header = pick & 8 ? (pick & 16 ? 1 : 0) : -1;
    static constexpr char kSeparators[] = {0, ',', '\t', ' '};
    options.separator = kSeparators[(pick >> 5) & 3];
    vornet::EdgeListSummary summary;
    try {
        summary = vornet::convertEdgeList(path, out, options, [](std::string_view) {});
    } catch (const std::exception&) {
        return 0;  // a refusal; nothing to open
    }
    {
        const vornet::Vornet g(out);  // a successful conversion must open
        requireConsistent(g);
        if (static_cast<uint64_t>(g.file.num_nodes) != summary.num_nodes) std::abort();
        if (summary.relabelled) requireIds(vornet::idsPathFor(out), out, g.file.num_nodes);
        vornet::fuzz::exerciseGraph(g);
    }
    ::unlink(out.c_str());
    ::unlink(vornet::idsPathFor(out).c_str());
    return 0;
}
