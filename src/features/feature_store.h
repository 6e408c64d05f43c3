// FeatureStore: a mapped feature file answering for one node's row or the whole
// matrix. Opening reads only the header, so it costs the same for any size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "features/feature_format.h"
#include "graph/graph_format.h"
#include "io/mapped_file.h"

namespace vornet {

// A run of whole rows inside the mapped file.
struct FeatureRows {
    const unsigned char* data;
    DataType dtype;
    uint64_t num_rows;
    uint64_t row_length;  // elements per row: feature_dim
};

class FeatureStore {
public:
    // Maps the file and checks the magic, and, for a known element type, that
    // the matrix the header describes lies inside the file; throws
    // std::runtime_error otherwise.
    explicit FeatureStore(std::string filename);

    FeatureStore(const FeatureStore&) = delete;
    FeatureStore& operator=(const FeatureStore&) = delete;

    // One node's row. Throws "Unsupported data type" first, then refuses ids
    // outside 0 .. num_nodes - 1.
    FeatureRows getData(NodeId node) const;
    // All num_nodes rows. Throws "Unsupported data type".
    FeatureRows getTensor() const;

    std::unique_ptr<MappedFile> mapping;
    FeatureHeader header{};
    const unsigned char* data = nullptr;
    int64_t num_nodes = 0;
    int64_t feature_dim = 0;
    std::string filename;

private:
    DataType checkedType() const;
};

}  // namespace vornet
