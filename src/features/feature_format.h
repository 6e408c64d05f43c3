// The feature file format (".vnd"): a 32-byte header and a dense, row-major
// num_nodes x feature_dim matrix of one element type. Shared by the reader
// (FeatureStore) and the writer (the CSV feature-table converter).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <type_traits>

#include "base/checked_arithmetic.h"

namespace vornet {

// The element type of a feature file; the value is the code the file stores.
enum class DataType : int32_t { INT32 = 0, INT64 = 1, FLOAT32 = 2, FLOAT64 = 3 };

inline constexpr char kFeatureMagic[8] = {'V', 'N', 'D', 'A', 'T', 'A', '2', '6'};
inline constexpr uint64_t kFeatureHeaderSize = 32;

struct FeatureHeader {
    char magic[8];
    uint32_t reserved;  // written as 0, ignored when read
    int32_t dtype;      // a DataType code
    uint64_t num_nodes;
    uint64_t feature_dim;
};
static_assert(sizeof(FeatureHeader) == kFeatureHeaderSize);

// The matrix starts right after the header.
inline constexpr uint64_t kFeatureMatrixStart = kFeatureHeaderSize;

// Bytes per element of a DataType code, or 0 for a code that names no type.
inline constexpr uint64_t elementSize(int32_t code) {
    switch (code) {
        case static_cast<int32_t>(DataType::INT32):
        case static_cast<int32_t>(DataType::FLOAT32): return 4;
        case static_cast<int32_t>(DataType::INT64):
        case static_cast<int32_t>(DataType::FLOAT64): return 8;
        default: return 0;
    }
}

// How every reader and writer refuses a code that names no DataType.
inline constexpr char kUnsupportedDataType[] = "Unsupported data type";

// Calls f(std::type_identity<T>{}), T the element type of `dtype`, and returns
// what f returns: the one switch from a file's type code to a C++ type.
// Throws std::runtime_error (kUnsupportedDataType) for a code of no type.
template <typename F>
decltype(auto) withElementType(DataType dtype, F&& f) {
    switch (dtype) {
        case DataType::INT32: return f(std::type_identity<int32_t>{});
        case DataType::INT64: return f(std::type_identity<int64_t>{});
        case DataType::FLOAT32: return f(std::type_identity<float>{});
        case DataType::FLOAT64: return f(std::type_identity<double>{});
    }
    throw std::runtime_error(kUnsupportedDataType);
}

// Sets `bytes` to the size of a num_nodes x feature_dim matrix of
// `element_size`-byte elements; returns false when it does not fit in 64 bits.
[[nodiscard]] inline bool featureMatrixBytes(uint64_t num_nodes, uint64_t feature_dim,
                                             uint64_t element_size, uint64_t& bytes) {
    uint64_t elements = 0;
    return checkedMul(num_nodes, feature_dim, elements) &&
           checkedMul(elements, element_size, bytes);
}

// The offset of row `node` in the matrix; `node` must be a row of it.
inline constexpr uint64_t featureRowOffset(uint64_t node, uint64_t feature_dim,
                                           uint64_t element_size) {
    return node * feature_dim * element_size;
}

}  // namespace vornet
