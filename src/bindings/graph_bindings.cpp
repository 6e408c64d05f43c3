// Graph: construction, properties and lookups.
#include <nanobind/stl/string.h>

#include <string>

#include "bindings/bindings.h"
#include "bindings/paths.h"
#include "bindings/result_arrays.h"

namespace vornet::bindings {

using namespace nb::literals;

namespace {

constexpr const char* kGraphDoc =
    "Graph Class contains the graphfile and its relevant functions and methods.\n"
    "It holds the mmap / zero-copy memory.\n"
    "Args:\n"
    "    filename (str): either absolute path or relative path (depends on the current working "
    "directory).\n"
    "Returns:\n"
    "    Graph class instance.\n";

constexpr const char* kDegreeDoc =
    "Get the degree of a node.\nArgs:\n    node_id (int)\nReturns:\n    degree (int)\n";

constexpr const char* kNeighboursDoc =
    "Returns the neighbours of a node.\nArgs:\n    node_id (int)\nReturns:\n"
    "    1-D numpy ndarray of neighbour node IDs (dtype: platform-size integer).\n";

constexpr const char* kWeightsDoc =
    "Returns the edge weight of neighbours of a node.\nArgs:\n    node_id (int)\nReturns:\n"
    "    1-D numpy ndarray of neighbour node edge weights (dtype: float).\n";

}  // namespace

GraphClass bindGraph(nb::module_& m) {
    GraphClass graph(m, "Graph");
    graph
        .def(
            "__init__",
            [](Vornet* self, const FilePath& filename) { new (self) Vornet(filename.text); },
            "filename"_a, kGraphDoc)
        .def_prop_ro("num_nodes", [](const Vornet& g) { return g.file.num_nodes; })
        .def_prop_ro("num_edges", [](const Vornet& g) { return g.file.num_edges; })
        .def_prop_ro("has_weights", [](const Vornet& g) { return g.file.has_weights; })
        .def("get_degree", &Vornet::getDegree, "node_id"_a, kDegreeDoc)
        .def(
            "get_neighbours",
            [](const Vornet& g, NodeId node) { return viewOf(g.getNeighbours(node)); }, "node_id"_a,
            nb::keep_alive<0, 1>(), kNeighboursDoc)
        .def(
            "get_weights", [](const Vornet& g, NodeId node) { return viewOf(g.getWeights(node)); },
            "node_id"_a, nb::keep_alive<0, 1>(), kWeightsDoc);
    return graph;
}

}  // namespace vornet::bindings
