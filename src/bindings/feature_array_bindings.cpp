// Feature files from arrays in memory, and the element type of an open store.
#include <nanobind/ndarray.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "bindings/bindings.h"
#include "bindings/interrupts.h"
#include "bindings/paths.h"
#include "convert/feature_array_writer.h"

namespace vornet::bindings {

using namespace nb::literals;

namespace {

constexpr const char* kWriteFeaturesDoc =
    "Write a feature file (.vnd) from a matrix in memory.\n\n"
    "Args:\n"
    "    features: a two-dimensional (N, F) array of int32, int64, float32 or\n"
    "        float64: a NumPy array, a PyTorch tensor on the CPU, or anything with\n"
    "        __dlpack__ or __array__. Row i holds the features of node i. A\n"
    "        one-dimensional array is refused, as it could be one row or one\n"
    "        column: pass features.reshape(-1, 1) for one feature per node.\n"
    "    out_path (str | os.PathLike): the feature file to write; an existing file\n"
    "        is replaced only once the new one is complete.\n\n"
    "The file holds the array's element type and the same bytes\n"
    "convert_csv_to_vnd writes for a table of the same values.\n\n"
    "Raises:\n"
    "    TypeError: an element type other than the four.\n"
    "    ValueError: an array that is not two-dimensional.\n"
    "    RuntimeError: the output cannot be written.\n";

constexpr const char* kDtypeDoc =
    "The element type of the file's features (a DataType); RuntimeError\n"
    "\"Unsupported data type\" for a file whose header names none of the four.\n";

// str(object), as Python spells it.
std::string textOf(nb::handle object) { return nb::cast<std::string>(nb::str(object)); }

[[noreturn]] void refuseType(const std::string& name) {
    throw nb::type_error(
        ("features of dtype " + name + " cannot be written: use int32, int64, float32 or float64")
            .c_str());
}

// The NumPy array an array-like object stands for, without importing its own
// library: a tensor through DLPack (no copy), anything else through
// numpy.asarray. A conversion that fails because of the element type (a
// bfloat16 tensor, say) says so; other failures (a tensor on a GPU, one that
// requires grad) keep their own message.
nb::object numpyArrayOf(nb::module_& numpy, nb::handle features) {
    if (nb::isinstance(features, numpy.attr("ndarray"))) return nb::borrow(features);
    try {
        if (nb::hasattr(features, "__dlpack__")) return numpy.attr("from_dlpack")(features);
        return numpy.attr("asarray")(features);
    } catch (const nb::python_error&) {
        if (nb::hasattr(features, "dtype")) {
            std::string name = textOf(features.attr("dtype"));
            if (name.rfind("torch.", 0) == 0) name.erase(0, 6);
            DataType type;
            if (!dataTypeNamed(name, type)) refuseType(name);
        }
        throw;
    }
}

}  // namespace

void bindFeatureArrays(nb::module_& m, nb::class_<FeatureStore>& store) {
    store.def_prop_ro(
        "dtype",
        [](const FeatureStore& fs) {
            // A file may carry a code that names no type; it opens, but has none.
            if (elementSize(fs.header.dtype) == 0) throw std::runtime_error(kUnsupportedDataType);
            return static_cast<DataType>(fs.header.dtype);
        },
        kDtypeDoc);

    m.def(
        "write_features",
        [](nb::handle features, const FilePath& out_path) {
            nb::module_ numpy = nb::module_::import_("numpy");
            nb::object array = numpyArrayOf(numpy, features);
            const std::string name = nb::cast<std::string>(array.attr("dtype").attr("name"));
            FeatureMatrix matrix;
            if (!dataTypeNamed(name, matrix.dtype)) refuseType(textOf(array.attr("dtype")));
            const int64_t ndim = nb::cast<int64_t>(array.attr("ndim"));
            if (ndim != 2)
                throw std::invalid_argument(
                    "features must be a two-dimensional (N, F) array, not " + std::to_string(ndim) +
                    "-dimensional" +
                    (ndim == 1 ? "; for one feature per node pass features.reshape(-1, 1)" : ""));
            // Native byte order and row-major layout, copied only where the
            // array has neither.
            array = numpy.attr("ascontiguousarray")(array, "dtype"_a = name);
            using Matrix = nb::ndarray<nb::ro, nb::ndim<2>, nb::c_contig, nb::device::cpu>;
            const Matrix rows = nb::cast<Matrix>(array);
            matrix.data = rows.data();
            matrix.num_rows = rows.shape(0);
            matrix.feature_dim = rows.shape(1);
            interruptible([&] {
                nb::gil_scoped_release unlocked;
                writeFeatureArray(matrix, out_path.text);
            });
        },
        "features"_a, "out_path"_a,
        nb::sig("def write_features(features: object, out_path: " VORNET_PATH_TYPE ") -> None"),
        kWriteFeaturesDoc);
}

}  // namespace vornet::bindings
