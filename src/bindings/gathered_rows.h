// Feature rows gathered for get_rows and sample_minibatch: copied with the
// interpreter lock released, then handed to NumPy without a further copy.
#pragma once

#include <nanobind/ndarray.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <utility>

#include "bindings/bindings.h"
#include "features/row_gather.h"

namespace vornet::bindings {

// Passes an owned buffer of (rows, cols) elements of type T to a new array.
template <typename T>
nb::object handOverRows(std::unique_ptr<unsigned char[]> bytes, size_t rows, size_t cols) {
    T* data = reinterpret_cast<T*>(bytes.get());
    nb::capsule owner(bytes.get(),
                      [](void* p) noexcept { delete[] static_cast<unsigned char*>(p); });
    bytes.release();
    const size_t shape[2] = {rows, cols};
    return nb::ndarray<nb::numpy, T, nb::c_contig>(data, 2, shape, owner).cast();
}

// The rows of some nodes, copied out of the feature file.
struct GatheredRows {
    std::unique_ptr<unsigned char[]> bytes;
    size_t rows = 0;
};

// Gathers the rows of `nodes`; called with the interpreter lock released.
inline GatheredRows gather(const FeatureStore& store, std::span<const NodeId> nodes) {
    const uint64_t size = gatheredBytes(store, nodes.size());
    GatheredRows gathered{std::make_unique_for_overwrite<unsigned char[]>(size), nodes.size()};
    gatherRows(store, nodes, gathered.bytes.get());
    return gathered;
}

// Hands the gathered rows to a (rows, feature_dim) array of the file's type.
inline nb::object gatheredArray(const FeatureStore& store, GatheredRows gathered) {
    const size_t cols = static_cast<size_t>(store.feature_dim);
    return withElementType(
        static_cast<DataType>(store.header.dtype), [&]<typename T>(std::type_identity<T>) {
            return handOverRows<T>(std::move(gathered.bytes), gathered.rows, cols);
        });
}

}  // namespace vornet::bindings
