// Opens arbitrary bytes as a graph file and, when it opens, asks every question
// the engine answers: lookups, walks, fan-outs and samples (fuzz_exercise.h).
#include <cstdint>
#include <exception>

#include "fuzz_exercise.h"
#include "fuzz_input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vornet::fuzz::InputFile file("graph.vne");
    const std::string& path = file.write(data, size);
    try {
        const vornet::Vornet g(path);
        vornet::fuzz::exerciseGraph(g);
    } catch (const std::exception&) {}
    return 0;
}
