// The two CSV converters; both release the interpreter lock while they run and
// stop on Ctrl-C.
#include <nanobind/stl/string.h>

#include <string>

#include "bindings/bindings.h"
#include "bindings/interrupts.h"
#include "convert/edge_list_converter.h"
#include "convert/feature_table_converter.h"

namespace vornet::bindings {

using namespace nb::literals;

void bindConvertEdges(nb::module_& m) {
    m.def(
        "convert_csv_to_vne",
        [](const std::string& csv_path, const std::string& out_path, bool directed) {
            interruptible([&] {
                nb::gil_scoped_release unlocked;
                convertCsvToVne(csv_path, out_path, directed);
            });
        },
        "csv_path"_a, "out_path"_a, "directed"_a = false,
        "Convert a CSV edge list to Vornet binary format (.vne)");
}

void bindConvertFeatures(nb::module_& m) {
    m.def(
        "convert_csv_to_vnd",
        [](const std::string& csv_path, const std::string& out_path, DataType dtype) {
            interruptible([&] {
                nb::gil_scoped_release unlocked;
                convertCsvToVnd(csv_path, out_path, dtype);
            });
        },
        "csv_path"_a, "out_path"_a, "dtype"_a, "Convert a CSV data to Vornet data format (.vnd).");
}

}  // namespace vornet::bindings
