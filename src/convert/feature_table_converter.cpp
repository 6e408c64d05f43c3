#include "convert/feature_table_converter.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <type_traits>

#include "base/interrupt.h"
#include "convert/console.h"
#include "convert/line_reader.h"
#include "convert/number_parsing.h"
#include "io/output_file.h"

namespace vornet {

static_assert(std::endian::native == std::endian::little,
              "feature files are little-endian and written through memory");

namespace {

// Mask: the fill pass asks for interrupts once per 2^16 lines.
constexpr uint64_t kLinesPerInterruptCheck = (uint64_t{1} << 16) - 1;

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

[[noreturn]] void tableChanged() {
    throw std::runtime_error(
        "The feature table changed while it was being converted; no feature file was written");
}

// Stores the fields of every data line as T into its row, never more than
// feature_dim of them; a field that is not a number of T stores 0. Returns the
// number of values that did not fit T.
template <typename T>
uint64_t fillPass(LineReader& in, unsigned char* matrix, uint64_t num_nodes, uint64_t feature_dim) {
    uint64_t out_of_range = 0;
    if (feature_dim == 0) return 0;
    DataLine line;
    uint64_t count = 0;
    while (nextDataLine(in, line)) {
        // Rows in random order make this pass page faults rather than parsing:
        // ask between lines too, not only between read blocks.
        if ((++count & kLinesPerInterruptCheck) == 0) throwIfInterrupted();
        if (line.id >= num_nodes)
            throw std::runtime_error(
                "The feature table changed while it was being converted (node id " +
                std::to_string(line.id) + " is not below num_nodes " + std::to_string(num_nodes) +
                "); no feature file was written");
        unsigned char* row = matrix + featureRowOffset(line.id, feature_dim, sizeof(T));
        const char* field = line.first_comma + 1;
        for (uint64_t column = 0; column < feature_dim; ++column) {
            T value{};
            // A number that ends right at a comma or at the end of the line is
            // the whole field: no need to look for the comma first.
            const char* stop = nullptr;
            if constexpr (std::is_floating_point_v<T>)
                stop = parseDecimalFast(field, line.end, value);
            const char* comma;
            if (stop != nullptr && (stop == line.end || *stop == ',')) {
                comma = stop != line.end ? stop : nullptr;
            } else {
                comma = static_cast<const char*>(std::memchr(field, ',', line.end - field));
                const char* field_end = comma != nullptr ? comma : line.end;
                value = T{};
                if (!parseFeatureValue(field, field_end, value)) ++out_of_range;
            }
            std::memcpy(row + column * sizeof(T), &value, sizeof(T));
            if (comma == nullptr) break;
            field = comma + 1;
        }
    }
    return out_of_range;
}

const char* typeName(DataType dtype) {
    switch (dtype) {
        case DataType::INT32: return "INT32";
        case DataType::INT64: return "INT64";
        case DataType::FLOAT32: return "FLOAT32";
        case DataType::FLOAT64: return "FLOAT64";
    }
    return "?";
}

}  // namespace

void convertCsvToVnd(const std::string& csv_path, const std::string& out_path, DataType dtype,
                     const MessageSink& sink) {
    // Analysis pass. Both passes read one open descriptor, so a file replaced
    // under the same name in between is not seen; one cut or grown is refused
    // after the fill pass.
    LineReader in(csv_path, openError(csv_path));
    refuseOutputIsInput(csv_path, out_path);
    // Locked before the input is read: a second writer is refused at once.
    OutputFile file(out_path);
    uint64_t largest = 0;
    uint64_t feature_dim = 0;
    {
        DataLine line;
        bool first = true;
        while (nextDataLine(in, line)) {
            largest = std::max(largest, line.id);
            if (first) {
                feature_dim =
                    static_cast<uint64_t>(std::count(line.first_comma + 1, line.end, ',')) + 1;
                first = false;
            }
        }
    }
    const uint64_t table_bytes = in.bytesRead();
    uint64_t num_nodes = 0;
    if (!checkedAdd<uint64_t>(largest, 1, num_nodes))
        throw std::runtime_error(
            "Node id 18446744073709551615 is too large: num_nodes would not fit in 64 bits");

    Console out(sink);
    out << "CSV Analysis Complete. Num Nodes: " << num_nodes << ", Feature Dim: " << feature_dim
        << "\n";
    out.flush();

    const uint64_t s = elementSize(static_cast<int32_t>(dtype));
    if (s == 0) throw std::runtime_error(kUnsupportedDataType);
    uint64_t matrix_bytes = 0;
    uint64_t file_size = 0;
    if (!featureMatrixBytes(num_nodes, feature_dim, s, matrix_bytes) ||
        !checkedAdd(kFeatureMatrixStart, matrix_bytes, file_size))
        throw std::runtime_error(
            "The feature file would be larger than 2^64 - 1 bytes (num_nodes " +
            std::to_string(num_nodes) + " x feature_dim " + std::to_string(feature_dim) + ")");

    out << "Creating binary file of size " << (file_size >> 20) << "MB...\n";
    out.flush();

    file.create(static_cast<int64_t>(file_size));
    FeatureHeader header{};
    std::memcpy(header.magic, kFeatureMagic, sizeof kFeatureMagic);
    header.dtype = static_cast<int32_t>(dtype);
    header.num_nodes = num_nodes;
    header.feature_dim = feature_dim;
    std::memcpy(file.data(), &header, sizeof header);

    unsigned char* matrix = file.data() + kFeatureMatrixStart;
    in.rewind();
    const uint64_t out_of_range = withElementType(dtype, [&]<typename T>(std::type_identity<T>) {
        return fillPass<T>(in, matrix, num_nodes, feature_dim);
    });
    // With feature_dim 0 the fill pass reads nothing and has nothing to compare.
    if ((feature_dim > 0 && in.bytesRead() != table_bytes) || in.sizeChangedSinceOpen())
        tableChanged();
    file.close();

    if (out_of_range > 0) {
        const bool is_float = dtype == DataType::FLOAT32 || dtype == DataType::FLOAT64;
        out << "Values that do not fit " << typeName(dtype) << ", stored as "
            << (is_float ? "inf, -inf or 0" : "0") << ": " << out_of_range << "\n";
        out.flush();
    }
}

}  // namespace vornet
