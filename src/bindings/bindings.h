// The binding layer's pieces, one per area, called by the module definition
// (module.cpp) in registration order. Only this folder includes nanobind.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>

#include <new>
#include <stdexcept>
#include <string>
#include <tuple>

#include "features/feature_store.h"
#include "graph/vornet.h"

namespace vornet::bindings {

namespace nb = nanobind;
using GraphClass = nb::class_<Vornet>;
using FeatureStoreClass = nb::class_<FeatureStore>;

GraphClass bindGraph(nb::module_& m);
void bindGraphSampling(GraphClass& graph);
void bindConvertEdges(nb::module_& m);
FeatureStoreClass bindFeatures(nb::module_& m);
void bindConvertFeatures(nb::module_& m);
// convert_edge_list, convert_edge_arrays and read_node_ids, registered after
// the converters and FeatureStore.
void bindEdgeLists(nb::module_& m);
// The graph's batch calls, registered after its single-node calls in this
// order: get_degrees, sample_minibatch, walk_lengths.
void bindGraphDegrees(GraphClass& graph);
void bindMiniBatch(GraphClass& graph);
void bindWalkLengths(GraphClass& graph);
// FeatureStore.get_rows, registered after the store's single-node calls.
void bindFeatureRows(FeatureStoreClass& store);
// Graph.set_seed, registered after the batch API.
void bindGraphSeed(GraphClass& graph);
// Registered last: FeatureStore.dtype and write_features.
void bindFeatureArrays(nb::module_& m, FeatureStoreClass& store);
// Private members for the command line and the tests, registered last:
// _OutputFile, _write_lock_name, _GRAPH_MAGIC, _FEATURE_MAGIC.
void bindOutputFiles(nb::module_& m);
// Private, registered after those: _use_threads, for the loader's DataLoader
// workers.
void bindThreads(nb::module_& m);

// The feature file's type of a NumPy dtype name ("int32", "int64",
// "float32", "float64"); false for every other name.
inline bool dataTypeNamed(const std::string& name, DataType& type) {
    if (name == "int32")
        type = DataType::INT32;
    else if (name == "int64")
        type = DataType::INT64;
    else if (name == "float32")
        type = DataType::FLOAT32;
    else if (name == "float64")
        type = DataType::FLOAT64;
    else
        return false;
    return true;
}

// Pickles a store as the name of its file: the state is (filename,), and
// unpickling opens that file anew, with the same checks and errors as __init__.
template <typename Store>
void bindPickling(nb::class_<Store>& store) {
    store.def("__getstate__", [](const Store& s) { return std::make_tuple(s.filename); })
        .def("__setstate__", [](Store& s, const nb::tuple& state) {
            if (state.size() != 1) throw std::runtime_error("Invalid state!");
            // Runs on the blank object pickle made, exactly as __init__ would.
            new (&s) Store(nb::cast<std::string>(state[0]));
        });
}

}  // namespace vornet::bindings
