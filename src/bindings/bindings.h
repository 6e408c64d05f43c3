// The binding layer's pieces, one per area, called by the module definition in
// registration order. Only this folder includes nanobind.
#pragma once

#include <nanobind/nanobind.h>

#include "graph/vornet.h"

namespace vornet::bindings {

namespace nb = nanobind;
using GraphClass = nb::class_<Vornet>;

// Graph: __init__, the three properties, get_degree, get_neighbours, get_weights.
GraphClass bindGraph(nb::module_& m);
// Graph: batch_random_walk, batch_random_walk_uniform, batch_random_fanout,
// sample_neighbours.
void bindGraphSampling(GraphClass& graph);
// Graph: __getstate__, __setstate__.
void bindGraphPickling(GraphClass& graph);
// convert_csv_to_vne.
void bindConvertEdges(nb::module_& m);
// DataType and its exported members, then FeatureStore.
void bindFeatures(nb::module_& m);
// convert_csv_to_vnd.
void bindConvertFeatures(nb::module_& m);
// Added after the members above: convert_edge_list, convert_edge_arrays,
// read_node_ids.
void bindEdgeLists(nb::module_& m);

}  // namespace vornet::bindings
