// Graph: the batch walks, the fan-out and single-node neighbour sampling. The
// interpreter lock stays held: the engine's worker threads never enter Python.
#include <nanobind/stl/vector.h>

#include <cstdint>
#include <vector>

#include "bindings/bindings.h"
#include "bindings/result_arrays.h"
#include "sampling/neighbour_sampling.h"
#include "sampling/random_walks.h"

namespace vornet::bindings {

using namespace nb::literals;

namespace {

constexpr const char* kRandomWalkDoc =
    "Performs 2nd-order random walks (Node2Vec style).\n\n"
    "Args:\n"
    "    start_nodes (list): list of starting nodes.\n"
    "    walk_length (int): how long walks should be (e.g. 10).\n"
    "    p (float): Return parameter; Low = keeps walk local (BFS-like).\n"
    "    q (float): In-out parameter; Low = explores far away (DFS-like).\n\n"
    "Returns:\n"
    "    ndarray of shape (len(start_nodes), walk_length) with dtype np.int64.\n";

constexpr const char* kUniformWalkDoc =
    "Performs uniform random walks.\n\n"
    "Args:\n"
    "    start_nodes (list): list of starting nodes.\n"
    "    walk_length (int): how long walks should be (e.g. 10).\n\n"
    "Returns:\n"
    "    ndarray of shape (len(start_nodes), walk_length) with dtype np.int64.\n";

constexpr const char* kFanoutDoc =
    "Performs uniform random fanout sampling.\n\n"
    "Args:\n"
    "    start_nodes (list): list of starting nodes.\n"
    "    K (int): how many neighbours to sample.\n\n"
    "Returns:\n"
    "    ndarray of shape (len(start_nodes), K) with dtype np.int64.\n";

constexpr const char* kSampleNeighboursDoc =
    "Performs uniform random neighbour sampling for a node.\n\n"
    "Args:\n"
    "    start_node (int): node id to sample from.\n"
    "    K (int): how many neighbours to sample.\n\n"
    "Returns:\n"
    "    1-D ndarray with up to K neighbour ids (dtype np.int64).\n";

Int64Array toArray(RowMatrix matrix) {
    return handOver(std::move(matrix.cells), {matrix.rows, matrix.width});
}

}  // namespace

void bindGraphSampling(GraphClass& graph) {
    graph
        .def(
            "batch_random_walk",
            [](const Vornet& g, const std::vector<NodeId>& start_nodes, int64_t walk_length,
               float p, float q) {
                return toArray(batchRandomWalk(g, start_nodes, walk_length, p, q));
            },
            "start_nodes"_a, "walk_length"_a, "p"_a = 1.0f, "q"_a = 1.0f, kRandomWalkDoc)
        .def(
            "batch_random_walk_uniform",
            [](const Vornet& g, const std::vector<NodeId>& start_nodes, int64_t walk_length) {
                return toArray(batchUniformWalk(g, start_nodes, walk_length));
            },
            "start_nodes"_a, "walk_length"_a, kUniformWalkDoc)
        .def(
            "batch_random_fanout",
            [](const Vornet& g, const std::vector<NodeId>& start_nodes, int64_t K) {
                return toArray(batchRandomFanout(g, start_nodes, K));
            },
            "start_nodes"_a, "K"_a, kFanoutDoc)
        .def(
            "sample_neighbours",
            [](const Vornet& g, NodeId start_node, int64_t K) {
                auto ids = sampleNeighbourIds(g, start_node, K);
                const size_t length = ids->size();
                return handOver(std::move(ids), {length});
            },
            "start_node"_a, "K"_a, kSampleNeighboursDoc);
}

}  // namespace vornet::bindings
