#include "convert/feature_table_converter.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/interrupt.h"
#include "convert/console.h"
#include "convert/line_blocks.h"
#include "convert/line_reader.h"
#include "convert/number_parsing.h"
#include "convert/parallel_passes.h"
#include "io/output_file.h"

namespace vornet {

static_assert(std::endian::native == std::endian::little,
              "feature files are little-endian and written through memory");

namespace {

// Mask: the fill pass in file order asks for interrupts once per 2^16 lines.
constexpr uint64_t kLinesPerInterruptCheck = (uint64_t{1} << 16) - 1;

// A data line: its node id and where its first comma is.
struct DataLine {
    uint64_t id;
    const char* first_comma;
    const char* end;
};

// Whether `line` is a data line, and its parts: lines that are empty, hold no
// comma, or whose first field does not start with a 64-bit digit run are
// passed over. A carriage return before the line feed is not part of the line.
bool dataLine(std::string_view line, bool had_newline, DataLine& out) {
    if (had_newline && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    const char* p = line.data();
    const char* end = p + line.size();
    const char* comma = static_cast<const char*>(std::memchr(p, ',', line.size()));
    if (comma == nullptr || parseId(p, comma, out.id) == nullptr) return false;
    out.first_comma = comma;
    out.end = end;
    return true;
}

// The next data line of the input.
bool nextDataLine(LineReader& in, DataLine& out) {
    std::string_view line;
    bool had_newline = false;
    while (in.next(line, had_newline))
        if (dataLine(line, had_newline, out)) return true;
    return false;
}

std::string openError(const std::string& csv_path) { return "Could not open file: " + csv_path; }

[[noreturn]] void tableChanged() {
    throw std::runtime_error(
        "The feature table changed while it was being converted; no feature file was written");
}

[[noreturn]] void idBeyondTable(uint64_t id, uint64_t num_nodes) {
    throw std::runtime_error("The feature table changed while it was being converted (node id " +
                             std::to_string(id) + " is not below num_nodes " +
                             std::to_string(num_nodes) + "); no feature file was written");
}

// Stores the fields of `line` as T into `row`, never more than feature_dim of
// them; a field that is not a number of T stores 0. Returns the number of
// values that did not fit T.
template <typename T>
uint64_t fillRow(const DataLine& line, unsigned char* row, uint64_t feature_dim) {
    uint64_t out_of_range = 0;
    const char* field = line.first_comma + 1;
    for (uint64_t column = 0; column < feature_dim; ++column) {
        T value{};
        // A number that ends right at a comma or at the end of the line is
        // the whole field: no need to look for the comma first.
        const char* stop = nullptr;
        if constexpr (std::is_floating_point_v<T>) stop = parseDecimalFast(field, line.end, value);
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
    return out_of_range;
}

// The fill pass on one thread, line by line: a later line of the same id
// overwrites the fields it has. Returns the number of values that did not fit.
template <typename T>
uint64_t fillInOrder(LineReader& in, unsigned char* matrix, uint64_t num_nodes,
                     uint64_t feature_dim) {
    in.rewind();
    uint64_t out_of_range = 0;
    DataLine line;
    uint64_t count = 0;
    while (nextDataLine(in, line)) {
        // Rows in random order make this pass page faults rather than parsing:
        // ask between lines too, not only between read blocks.
        if ((++count & kLinesPerInterruptCheck) == 0) throwIfInterrupted();
        if (line.id >= num_nodes) idBeyondTable(line.id, num_nodes);
        out_of_range += fillRow<T>(line, matrix + featureRowOffset(line.id, feature_dim, sizeof(T)),
                                   feature_dim);
    }
    return out_of_range;
}

// Reads the table block by block from its start, each block's pieces on their
// own threads: `on_line(t, line)` sees the data lines of thread t's piece in
// order, until it returns false; then `after_block()` runs on the calling
// thread, and ends the reading when it returns false. Asks for interrupts
// between blocks. Returns the bytes read.
template <typename OnLine, typename AfterBlock>
uint64_t forEachDataLineBlock(LineReader& in, int threads, OnLine&& on_line,
                              AfterBlock&& after_block) {
    LineBlocks blocks(in, threads);
    forEachBlock(
        blocks, [](std::vector<std::string_view>&) {},
        [&](int t, std::string_view text) {
            DataLine line;
            forEachLine(text, [&](std::string_view text_line, bool ended) {
                return !dataLine(text_line, ended, line) || on_line(t, line);
            });
        },
        after_block);
    return blocks.bytesRead();
}

// What a thread met in its piece of a block, on cache lines of its own.
struct alignas(64) PieceTally {
    uint64_t largest = 0;
    uint64_t feature_dim = 0;  // the fields of the piece's first data line
    bool any = false;          // a data line
    uint64_t out_of_range = 0;
    bool repeated = false;
    bool beyond = false;  // an id from num_nodes on: the table changed
    uint64_t beyond_id = 0;
};

// The analysis pass: the largest id and the fields of the first data line.
// Returns the bytes read.
uint64_t analyse(LineReader& in, int threads, uint64_t& largest, uint64_t& feature_dim) {
    std::vector<PieceTally> tallies(threads);
    bool found = false;
    return forEachDataLineBlock(
        in, threads,
        [&](int t, const DataLine& line) {
            PieceTally& tally = tallies[t];
            if (!tally.any)
                tally.feature_dim =
                    static_cast<uint64_t>(std::count(line.first_comma + 1, line.end, ',')) + 1;
            tally.any = true;
            tally.largest = std::max(tally.largest, line.id);
            return true;
        },
        [&] {
            for (PieceTally& tally : tallies) {
                if (tally.any && !found) {
                    feature_dim = tally.feature_dim;
                    found = true;
                }
                largest = std::max(largest, tally.largest);
                tally = PieceTally{};
            }
            return true;
        });
}

// The fill pass on several threads, each storing the rows of its piece. Lines
// only store into their own rows, so the order of the threads does not matter
// while no id repeats; each thread marks its ids in `seen` (one bit per node),
// and an id found marked ends the pass with nullopt: the caller fills again in
// file order, as a repeated id needs. Returns the number of values that did
// not fit, and throws when the table changed since the analysis.
template <typename T>
std::optional<uint64_t> fillInParallel(LineReader& in, unsigned char* matrix, uint64_t num_nodes,
                                       uint64_t feature_dim, int threads, uint64_t table_bytes) {
    std::vector<uint64_t> seen((num_nodes + 63) / 64);
    std::vector<PieceTally> tallies(threads);
    uint64_t out_of_range = 0;
    bool repeated = false;
    const uint64_t bytes = forEachDataLineBlock(
        in, threads,
        [&](int t, const DataLine& line) {
            PieceTally& tally = tallies[t];
            if (line.id >= num_nodes) {
                tally.beyond = true;
                tally.beyond_id = line.id;
                return false;
            }
            const uint64_t bit = uint64_t{1} << (line.id % 64);
            if (std::atomic_ref<uint64_t>(seen[line.id / 64])
                    .fetch_or(bit, std::memory_order_relaxed) &
                bit) {
                tally.repeated = true;
                return false;
            }
            tally.out_of_range += fillRow<T>(
                line, matrix + featureRowOffset(line.id, feature_dim, sizeof(T)), feature_dim);
            return true;
        },
        [&] {
            for (PieceTally& tally : tallies) {
                // The first thread's failure comes first in the file.
                if (tally.beyond) idBeyondTable(tally.beyond_id, num_nodes);
                repeated = repeated || tally.repeated;
                out_of_range += tally.out_of_range;
                tally = PieceTally{};
            }
            return !repeated;
        });
    if (repeated) return std::nullopt;
    if (bytes != table_bytes) tableChanged();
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
    const int threads = converterThreads();
    uint64_t largest = 0;
    uint64_t feature_dim = 0;
    const uint64_t table_bytes = analyse(in, threads, largest, feature_dim);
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
    // With feature_dim 0 there is nothing to fill, and nothing to compare.
    const uint64_t out_of_range =
        feature_dim == 0 ? 0 : withElementType(dtype, [&]<typename T>(std::type_identity<T>) {
            if (const auto counted =
                    fillInParallel<T>(in, matrix, num_nodes, feature_dim, threads, table_bytes))
                return *counted;
            // An id on two lines: the later line's fields win, so start again
            // from zeroed rows in file order.
            std::memset(matrix, 0, static_cast<size_t>(matrix_bytes));
            const uint64_t counted = fillInOrder<T>(in, matrix, num_nodes, feature_dim);
            if (in.bytesRead() != table_bytes) tableChanged();
            return counted;
        });
    if (in.sizeChangedSinceOpen()) tableChanged();
    file.close();

    if (out_of_range > 0) {
        const bool is_float = dtype == DataType::FLOAT32 || dtype == DataType::FLOAT64;
        out << "Values that do not fit " << typeName(dtype) << ", stored as "
            << (is_float ? "inf, -inf or 0" : "0") << ": " << out_of_range << "\n";
        out.flush();
    }
}

}  // namespace vornet
