// Opens arbitrary bytes as a graph file and asks every question the engine
// answers, with ids at the edges of the valid range. Any outcome but a clean
// answer or a std::exception is a bug (the sanitizers catch the rest).
#include <cstdint>
#include <exception>
#include <vector>

#include "fuzz_input_file.h"
#include "graph/vornet.h"

using vornet::NodeId;
using vornet::Vornet;

namespace {

template <typename F>
void survive(F&& f) {
    try {
        f();
    } catch (const std::exception&) {
    }
}

void exercise(const Vornet& g) {
    const int64_t n = g.num_nodes;
    const NodeId ids[] = {-1, 0, 1, n / 2, n - 1, n, n + 1, INT64_MIN, INT64_MAX};
    for (const NodeId v : ids) {
        survive([&] { g.getDegree(v); });
        survive([&] {
            volatile uint64_t sum = 0;
            for (const NodeId u : g.getNeighbours(v)) sum = sum + static_cast<uint64_t>(u);
        });
        survive([&] {
            volatile float sum = 0;
            for (const float w : g.getWeights(v)) sum = sum + w;
        });
        survive([&] { g.hasEdge(v, 0); });
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vornet::fuzz::InputFile file("graph.vne");
    const std::string& path = file.write(data, size);
    try {
        const Vornet g(path);
        exercise(g);
    } catch (const std::exception&) {
    }
    return 0;
}
