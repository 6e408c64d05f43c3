#include "convert/feature_array_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "base/interrupt.h"
#include "io/output_file.h"

namespace vornet {

static_assert(std::endian::native == std::endian::little,
              "feature files are little-endian and written through memory");

namespace {

// The copy asks for interrupts between blocks of this many bytes.
constexpr uint64_t kBytesPerInterruptCheck = uint64_t{64} << 20;

}  // namespace

void writeFeatureArray(const FeatureMatrix& matrix, const std::string& out_path) {
    const uint64_t element = elementSize(static_cast<int32_t>(matrix.dtype));
    if (element == 0) throw std::runtime_error(kUnsupportedDataType);
    uint64_t matrix_bytes = 0;
    uint64_t file_size = 0;
    if (!featureMatrixBytes(matrix.num_rows, matrix.feature_dim, element, matrix_bytes) ||
        !checkedAdd(kFeatureMatrixStart, matrix_bytes, file_size) ||
        file_size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        throw std::runtime_error("The feature file would be too large (num_nodes " +
                                 std::to_string(matrix.num_rows) + " x feature_dim " +
                                 std::to_string(matrix.feature_dim) + ")");

    OutputFile file(out_path, static_cast<int64_t>(file_size));
    FeatureHeader header{};
    std::memcpy(header.magic, kFeatureMagic, sizeof kFeatureMagic);
    header.dtype = static_cast<int32_t>(matrix.dtype);
    header.num_nodes = matrix.num_rows;
    header.feature_dim = matrix.feature_dim;
    std::memcpy(file.data(), &header, sizeof header);

    const auto* from = static_cast<const unsigned char*>(matrix.data);
    unsigned char* to = file.data() + kFeatureMatrixStart;
    for (uint64_t done = 0; done < matrix_bytes;) {
        throwIfInterrupted();
        const uint64_t block = std::min(kBytesPerInterruptCheck, matrix_bytes - done);
        std::memcpy(to + done, from + done, block);
        done += block;
    }
    file.close();
}

}  // namespace vornet
