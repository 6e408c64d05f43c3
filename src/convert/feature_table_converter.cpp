#include "convert/feature_table_converter.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "convert/console.h"
#include "convert/line_reader.h"
#include "convert/number_parsing.h"
#include "io/output_file.h"

namespace vornet {

static_assert(std::endian::native == std::endian::little,
              "feature files are little-endian and written through memory");

namespace {

// A data line: its node id and where its first comma is.
struct DataLine {
    uint64_t id;
    const char* first_comma;
    const char* end;
};

// The next data line of the input: lines that are empty, hold no comma, or
// whose first field does not start with a 64-bit digit run are passed over.
// A carriage return before the line feed is not part of the line.
bool nextDataLine(LineReader& in, DataLine& out) {
    std::string_view line;
    bool had_newline = false;
    while (in.next(line, had_newline)) {
        if (had_newline && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        const char* p = line.data();
        const char* end = p + line.size();
        const char* comma = static_cast<const char*>(std::memchr(p, ',', line.size()));
        if (comma == nullptr || parseId(p, comma, out.id) == nullptr) continue;
        out.first_comma = comma;
        out.end = end;
        return true;
    }
    return false;
}

std::string openError(const std::string& csv_path) { return "Could not open file: " + csv_path; }

// Stores the fields of every data line as T into its row, never more than
// feature_dim of them; a field that is not a number of T stores 0.
template <typename T>
void fillPass(const std::string& csv_path, unsigned char* matrix, uint64_t num_nodes,
              uint64_t feature_dim) {
    if (feature_dim == 0) return;
    LineReader in(csv_path, openError(csv_path));
    DataLine line;
    while (nextDataLine(in, line)) {
        if (line.id >= num_nodes)
            throw std::runtime_error(
                "The feature table changed while it was being converted (node id " +
                std::to_string(line.id) + " is not below num_nodes " + std::to_string(num_nodes) +
                "); no feature file was written");
        unsigned char* row = matrix + featureRowOffset(line.id, feature_dim, sizeof(T));
        const char* field = line.first_comma + 1;
        for (uint64_t column = 0; column < feature_dim; ++column) {
            const char* comma =
                static_cast<const char*>(std::memchr(field, ',', line.end - field));
            const char* field_end = comma != nullptr ? comma : line.end;
            T value{};
            std::from_chars(field, field_end, value);
            std::memcpy(row + column * sizeof(T), &value, sizeof(T));
            if (comma == nullptr) break;
            field = comma + 1;
        }
    }
}

}  // namespace

void convertCsvToVnd(const std::string& csv_path, const std::string& out_path, DataType dtype,
                     const MessageSink& sink) {
    // Analysis pass.
    uint64_t largest = 0;
    uint64_t feature_dim = 0;
    {
        LineReader in(csv_path, openError(csv_path));
        DataLine line;
        bool first = true;
        while (nextDataLine(in, line)) {
            largest = std::max(largest, line.id);
            if (first) {
                feature_dim = static_cast<uint64_t>(std::count(line.first_comma + 1, line.end, ',')) + 1;
                first = false;
            }
        }
    }
    uint64_t num_nodes = 0;
    if (!checkedAdd<uint64_t>(largest, 1, num_nodes))
        throw std::runtime_error(
            "Node id 18446744073709551615 is too large: num_nodes would not fit in 64 bits");

    Console out(sink);
    out << "CSV Analysis Complete. Num Nodes: " << num_nodes << ", Feature Dim: " << feature_dim
        << "\n";
    out.flush();

    const uint64_t s = elementSize(static_cast<int32_t>(dtype));
    if (s == 0) throw std::runtime_error("Unsupported data type");
    uint64_t matrix_bytes = 0;
    uint64_t file_size = 0;
    if (!featureMatrixBytes(num_nodes, feature_dim, s, matrix_bytes) ||
        !checkedAdd(kFeatureMatrixStart, matrix_bytes, file_size))
        throw std::runtime_error("The feature file would be larger than 2^64 - 1 bytes (num_nodes " +
                                 std::to_string(num_nodes) + " x feature_dim " +
                                 std::to_string(feature_dim) + ")");

    out << "Creating binary file of size " << (file_size >> 20) << "MB...\n";
    out.flush();

    OutputFile file(out_path, static_cast<int64_t>(file_size));
    FeatureHeader header{};
    std::memcpy(header.magic, kFeatureMagic, sizeof kFeatureMagic);
    header.dtype = static_cast<int32_t>(dtype);
    header.num_nodes = num_nodes;
    header.feature_dim = feature_dim;
    std::memcpy(file.data(), &header, sizeof header);

    unsigned char* matrix = file.data() + kFeatureMatrixStart;
    switch (dtype) {
        case DataType::INT32: fillPass<int32_t>(csv_path, matrix, num_nodes, feature_dim); break;
        case DataType::INT64: fillPass<int64_t>(csv_path, matrix, num_nodes, feature_dim); break;
        case DataType::FLOAT32: fillPass<float>(csv_path, matrix, num_nodes, feature_dim); break;
        case DataType::FLOAT64: fillPass<double>(csv_path, matrix, num_nodes, feature_dim); break;
    }
    file.close();
}

}  // namespace vornet
