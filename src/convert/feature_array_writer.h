// writeFeatureArray: a feature file from a matrix already in memory (a NumPy
// array, a PyTorch tensor), without a CSV table in between. The file holds the
// same bytes convert_csv_to_vnd writes for a table of the same values.
#pragma once

#include <cstdint>
#include <string>

#include "features/feature_format.h"

namespace vornet {

// A dense, row-major num_rows x feature_dim matrix of `dtype` elements in
// native byte order.
struct FeatureMatrix {
    const void* data = nullptr;
    DataType dtype = DataType::FLOAT32;
    uint64_t num_rows = 0;
    uint64_t feature_dim = 0;
};

// Writes `matrix` as a feature file at `out_path`, row i for node i, replacing
// any file there only once the new one is complete. Throws std::runtime_error
// ("Unsupported data type", a matrix larger than a file can describe, the
// OutputFile errors) and Interrupted when the caller's interrupt check says
// stop.
void writeFeatureArray(const FeatureMatrix& matrix, const std::string& out_path);

}  // namespace vornet
