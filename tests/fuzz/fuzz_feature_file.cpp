// Opens arbitrary bytes as a feature file and, when it opens, reads rows at the
// edges of the id range and the whole matrix (fuzz_exercise.h).
#include <cstdint>
#include <exception>

#include "fuzz_exercise.h"
#include "fuzz_input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vornet::fuzz::InputFile file("features.vnd");
    const std::string& path = file.write(data, size);
    try {
        const vornet::FeatureStore fs(path);
        vornet::fuzz::exerciseFeatures(fs);
    } catch (const std::exception&) {}
    return 0;
}
