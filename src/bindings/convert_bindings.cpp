// The two CSV converters; both release the interpreter lock while they run and
// stop on Ctrl-C. Their messages go to sys.stdout.
#include <nanobind/stl/string.h>

#include <string>

#include "bindings/bindings.h"
#include "bindings/interrupts.h"
#include "bindings/paths.h"
#include "bindings/python_stdout.h"
#include "convert/csv_to_vne_converter.h"
#include "convert/feature_table_converter.h"

namespace vornet::bindings {

using namespace nb::literals;

namespace {

// The element type a user names: a DataType (or its code), or what
// numpy.dtype() takes for one of the four types ("float32", np.float32,
// np.dtype("int64"), ...).
DataType dataTypeOf(nb::handle dtype) {
    DataType type;
    if (nb::try_cast(dtype, type)) return type;  // also the codes 0 .. 3, as always
    std::string name;
    if (!dtype.is_none()) {
        nb::object spec = nb::borrow(dtype);
        if (nb::isinstance<nb::str>(dtype)) spec = dtype.attr("lower")();
        try {
            name = nb::cast<std::string>(
                nb::module_::import_("numpy").attr("dtype")(spec).attr("name"));
        } catch (const nb::python_error&) {
            name.clear();  // not a type numpy knows: refused below
        }
    }
    if (dataTypeNamed(name, type)) return type;
    const std::string shown = nb::cast<std::string>(nb::repr(dtype));
    throw nb::type_error(
        ("dtype must be a DataType or int32, int64, float32 or float64, not " + shown).c_str());
}

}  // namespace

void bindConvertEdges(nb::module_& m) {
    m.def(
        "convert_csv_to_vne",
        [](const FilePath& csv_path, const FilePath& out_path, bool directed, bool quiet) {
            const MessageSink sink = pythonMessages(quiet);
            interruptible([&] {
                nb::gil_scoped_release unlocked;
                convertCsvToVne(csv_path.text, out_path.text, directed, sink);
            });
        },
        "csv_path"_a, "out_path"_a, "directed"_a = false, nb::kw_only(), "quiet"_a = false,
        "Convert a CSV edge list to Vornet binary format (.vne)");
}

void bindConvertFeatures(nb::module_& m) {
    m.def(
        "convert_csv_to_vnd",
        [](const FilePath& csv_path, const FilePath& out_path, nb::handle dtype, bool quiet) {
            const DataType type = dataTypeOf(dtype);
            const MessageSink sink = pythonMessages(quiet);
            interruptible([&] {
                nb::gil_scoped_release unlocked;
                convertCsvToVnd(csv_path.text, out_path.text, type, sink);
            });
        },
        "csv_path"_a, "out_path"_a, "dtype"_a.none(), nb::kw_only(), "quiet"_a = false,
        nb::sig("def convert_csv_to_vnd(csv_path: " VORNET_PATH_TYPE ", out_path: " VORNET_PATH_TYPE
                ", dtype: DataType | str | type | numpy.dtype[typing.Any], *, quiet: bool = False) "
                "-> None"),
        "Convert a CSV data to Vornet data format (.vnd).");
}

}  // namespace vornet::bindings
