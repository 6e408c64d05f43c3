// DataType and FeatureStore.
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "base/checked_arithmetic.h"
#include "bindings/bindings.h"
#include "bindings/paths.h"
#include "features/feature_store.h"

namespace vornet::bindings {

using namespace nb::literals;

namespace {

constexpr const char* kFeatureStoreDoc =
    "Data Class contains the Datafile and its relevant functions and methods.\n"
    "It holds the mmap / zero-copy memory.\n"
    "Args:\n"
    "    filename (str): either absolute path or relative path (depends on the current working "
    "directory).\n"
    "Returns:\n"
    "    FeatureStorage instance.\n";

constexpr const char* kDataDoc =
    "Returns the data of a node.\nArgs:\n    node_id (int)\nReturns:\n"
    "    1-D numpy ndarray of data for nodeId.\n";

constexpr const char* kTensorDoc =
    "Returns the entire Data (tensor).\nReturns:\n    NxF data of given dtype.\n";

// Rows of the mapped file described with no owner and converted at once: under
// the automatic-reference policy nanobind copies such a description, so the
// array never points into the mapping.
template <typename T>
nb::object copyOf(const FeatureRows& rows, size_t ndim) {
    // An empty matrix can have a side so long that its length in bytes does
    // not fit in a signed 64-bit size; nanobind would overflow computing its
    // strides and NumPy could not hold it. Refused before either sees it.
    constexpr uint64_t kMaxBytes = static_cast<uint64_t>(PTRDIFF_MAX);
    uint64_t column_bytes = 0;
    uint64_t row_bytes = 0;
    if (!checkedMul<uint64_t>(rows.num_rows, sizeof(T), column_bytes) || column_bytes > kMaxBytes ||
        !checkedMul<uint64_t>(rows.row_length, sizeof(T), row_bytes) || row_bytes > kMaxBytes)
        throw std::length_error("The feature matrix is too large for an array");
    const size_t shape[2] = {static_cast<size_t>(rows.num_rows),
                             static_cast<size_t>(rows.row_length)};
    const size_t* dims = ndim == 1 ? shape + 1 : shape;
    T* data = reinterpret_cast<T*>(const_cast<unsigned char*>(rows.data));
    return nb::ndarray<nb::numpy, T, nb::c_contig>(data, ndim, dims, nb::handle())
        .cast(nb::rv_policy::automatic_reference);
}

// A row (ndim 1) or the matrix (ndim 2), with the file's element type.
nb::object arrayOf(const FeatureRows& rows, size_t ndim) {
    return withElementType(
        rows.dtype, [&]<typename T>(std::type_identity<T>) { return copyOf<T>(rows, ndim); });
}

}  // namespace

FeatureStoreClass bindFeatures(nb::module_& m) {
    nb::enum_<DataType>(m, "DataType")
        .value("INT32", DataType::INT32)
        .value("INT64", DataType::INT64)
        .value("FLOAT32", DataType::FLOAT32)
        .value("FLOAT64", DataType::FLOAT64)
        .export_values();

    nb::class_<FeatureStore> store(m, "FeatureStore");
    store
        .def(
            "__init__",
            [](FeatureStore* self, const FilePath& filename) {
                new (self) FeatureStore(filename.text);
            },
            "filename"_a, kFeatureStoreDoc)
        .def_ro("num_nodes", &FeatureStore::num_nodes)
        .def_ro("feature_dim", &FeatureStore::feature_dim)
        .def(
            "get_data",
            [](const FeatureStore& fs, NodeId node) { return arrayOf(fs.getData(node), 1); },
            "node_id"_a, nb::keep_alive<0, 1>(), kDataDoc)
        .def(
            "get_tensor", [](const FeatureStore& fs) { return arrayOf(fs.getTensor(), 2); },
            nb::keep_alive<0, 1>(), kTensorDoc);
    bindPickling(store);
    bindFeatureRows(store);
    return store;
}

}  // namespace vornet::bindings
