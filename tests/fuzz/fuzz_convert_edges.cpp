// Runs the edge-list converter, undirected and directed, on arbitrary text. A
// conversion may refuse its input, but one that succeeds must leave a graph
// file that opens, whose offsets and neighbour ids are consistent, and whose
// undirected entries come in pairs; then every question is asked of it.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <map>
#include <utility>

#include <unistd.h>

#include "convert/csv_to_vne_converter.h"
#include "fuzz_exercise.h"
#include "fuzz_input_file.h"

namespace {

// Ids from 2^16 up to the counters' limit (2^61 - 1) only make the converter
// allocate counters in proportion, which the sanitizers' allocator reports as
// a crash rather than throwing bad_alloc. Smaller ids, and the ones the
// converter refuses before allocating, stay in play. Every digit run is looked
// at, a superset of the ids.
bool holdsCostlyId(const uint8_t* data, size_t size) {
    constexpr uint64_t kCheap = uint64_t{1} << 16;
    constexpr uint64_t kRefused = (uint64_t{1} << 61) - 1;
    for (size_t i = 0; i < size;) {
        if (data[i] < '0' || data[i] > '9') {
            ++i;
            continue;
        }
        unsigned __int128 value = 0;
        for (; i < size && data[i] >= '0' && data[i] <= '9'; ++i)
            if (value <= kRefused) value = value * 10 + (data[i] - '0');
        if (value >= kCheap && value < kRefused) return true;
    }
    return false;
}

void requireConsistent(const vornet::Vornet& g, bool directed) {
    const vornet::GraphFile& f = g.file;
    if (f.num_nodes < 1 || f.offsets[0] != 0 || f.offsets[f.num_nodes] != f.num_edges) std::abort();
    std::map<std::pair<int64_t, int64_t>, int64_t> pairs;
    for (int64_t v = 0; v < f.num_nodes; ++v) {
        if (f.offsets[v] > f.offsets[v + 1]) std::abort();
        for (const int64_t u : g.getNeighbours(v)) {
            if (u < 0 || u >= f.num_nodes) std::abort();
            if (!directed) ++pairs[{v, u}];
        }
    }
    for (const auto& [edge, count] : pairs)
        if (pairs[{edge.second, edge.first}] != count) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vornet::fuzz::InputFile input("edges.csv");
    static vornet::fuzz::OutputFolder folder;
    // Set here, after libFuzzer installed its own SIGXFSZ handler.
    static const bool limited = (vornet::fuzz::limitFileSize(uint64_t{4} << 20), true);
    static const std::string out = folder.path("graph.vne");
    if (holdsCostlyId(data, size)) return -1;
    (void)limited;
    const std::string& csv = input.write(data, size);
    for (const bool directed : {false, true}) {
        try {
            vornet::convertCsvToVne(csv, out, directed, [](std::string_view) {});
        } catch (const std::exception&) {
            continue;  // a refusal; nothing to open
        }
        {
            const vornet::Vornet g(out);  // a successful conversion must open
            requireConsistent(g, directed);
            vornet::fuzz::exerciseGraph(g);
        }
        ::unlink(out.c_str());
    }
    return 0;
}
