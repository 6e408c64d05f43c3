// Runs the feature-table converter, for every element type and one code that
// names none, on arbitrary text. A conversion may refuse its input, but one
// that succeeds must leave a feature file of exactly 32 + N x F x s bytes that
// opens and reads back (fuzz_exercise.h).
#include <cstdint>
#include <cstdlib>
#include <exception>

#include <unistd.h>

#include "convert/feature_table_converter.h"
#include "fuzz_exercise.h"
#include "fuzz_input_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vornet::fuzz::InputFile input("table.csv");
    static vornet::fuzz::OutputFolder folder;
    // Set here, after libFuzzer installed its own SIGXFSZ handler.
    static const bool limited = (vornet::fuzz::limitFileSize(uint64_t{4} << 20), true);
    static const std::string out = folder.path("features.vnd");
    (void)limited;
    const std::string& csv = input.write(data, size);
    for (const int32_t code : {0, 1, 2, 3, 4}) {
        try {
            vornet::convertCsvToVnd(csv, out, static_cast<vornet::DataType>(code),
                                    [](std::string_view) {});
        } catch (const std::exception&) {
            continue;
        }
        if (code == 4) std::abort();  // an unknown element type must be refused
        {
            const vornet::FeatureStore fs(out);  // a successful conversion must open
            const uint64_t bytes = static_cast<uint64_t>(fs.num_nodes) *
                                   static_cast<uint64_t>(fs.feature_dim) *
                                   vornet::elementSize(code);
            if (fs.num_nodes < 1 || fs.header.dtype != code ||
                static_cast<uint64_t>(fs.mapping->size()) != vornet::kFeatureHeaderSize + bytes)
                std::abort();
            vornet::fuzz::exerciseFeatures(fs);
        }
        ::unlink(out.c_str());
    }
    return 0;
}
