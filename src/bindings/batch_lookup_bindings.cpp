// The batch lookups: degrees, walk lengths and feature rows of many nodes at
// once, each registered after its class's single-node calls. The engine work
// runs with the interpreter lock released; arrays are made once it is held
// again.
#include <nanobind/ndarray.h>

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "bindings/bindings.h"
#include "bindings/gathered_rows.h"
#include "bindings/interrupts.h"
#include "bindings/node_ids.h"
#include "bindings/result_arrays.h"
#include "graph/batch_lookups.h"
#include "sampling/batch_driver.h"  // CellBuffer

namespace vornet::bindings {

using namespace nb::literals;

namespace {

constexpr const char* kDegreesDoc =
    "Get the degrees of many nodes.\n"
    "Args:\n"
    "    nodes (sequence of int or 1-D integer array): node ids.\n"
    "Returns:\n"
    "    1-D numpy ndarray of int64, the degree of each node in order.\n"
    "Raises:\n"
    "    RuntimeError: for an id outside 0 .. num_nodes - 1 (get_degree answers 0 instead).\n";

constexpr const char* kRowsDoc =
    "Returns the data of many nodes.\n"
    "Args:\n"
    "    nodes (sequence of int or 1-D integer array): node ids.\n"
    "Returns:\n"
    "    numpy ndarray of shape (len(nodes), feature_dim) of the file's dtype;\n"
    "    row i is the data of nodes[i]. Rows are copied in parallel.\n"
    "Raises:\n"
    "    RuntimeError: for an id outside 0 .. num_nodes - 1, as get_data does.\n";

constexpr const char* kWalkLengthsDoc =
    "Returns the length of each walk without its padding.\n\n"
    "A walk that reaches a node without out-edges repeats that node to the end of\n"
    "its row. For each row this answers how many of its nodes are the walk: up to\n"
    "and including the first of the repeated dead-end node (the whole row when it\n"
    "does not end in one; repeats along a self-loop are steps, not padding).\n"
    "Args:\n"
    "    walks (2-D int64 array): rows as batch_random_walk and\n"
    "        batch_random_walk_uniform return them.\n"
    "Returns:\n"
    "    1-D numpy ndarray of int64, one length per row, between 1 and\n"
    "    walks.shape[1]; walks[i, :lengths[i]] is walk i.\n";

using WalkRows = nb::ndarray<const int64_t, nb::ndim<2>, nb::c_contig, nb::device::cpu>;

}  // namespace

// The buffer is allocated and handed over with the interpreter lock held; only the engine call
// between the two runs without it. A bad id makes getDegrees throw, and the unique_ptr then frees
// the half-filled buffer.
void bindGraphDegrees(GraphClass& graph) {
    graph.def(
        "get_degrees",
        [](const Vornet& g, const NodeIds& nodes) {
            const std::span<const NodeId> ids = nodes.get();
            // Uninitialised: getDegrees writes every cell, or throws.
            auto degrees = std::make_unique<CellBuffer>(ids.size());
            // The lock is released inside the lambda, so it is held again as soon as the lambda
            // ends, by return or by exception, and interruptible itself starts and finishes with
            // it.
            interruptible([&] {
                nb::gil_scoped_release release;
                getDegrees(g, ids, degrees->data());
            });
            // Read before the move: once handOver has taken the pointer, degrees can no longer be
            // asked for its size.
            const size_t n = degrees->size();
            return handOver(std::move(degrees), {n});
        },
        "nodes"_a, kDegreesDoc);
}

void bindWalkLengths(GraphClass& graph) {
    graph.def(
        "walk_lengths",
        [](const Vornet& g, const WalkRows& walks) {
            // One pointer, the row count and the width describe the matrix only because WalkRows
            // demands C order: cell (i, j) lies at i * width + j, so with width 5 row 2 starts at
            // cell 10.
            const int64_t rows = static_cast<int64_t>(walks.shape(0));
            const int64_t width = static_cast<int64_t>(walks.shape(1));
            auto lengths = std::make_unique<std::vector<int64_t>>(static_cast<size_t>(rows));
            {
                // The braces end the release before handOver, which needs the lock to make the
                // array. Unlike the other two lookups, this call is not wrapped in interruptible.
                nb::gil_scoped_release release;
                walkLengths(g, walks.data(), rows, width, lengths->data());
            }
            return handOver(std::move(lengths), {static_cast<size_t>(rows)});
        },
        "walks"_a,
        nb::sig("def walk_lengths(self, walks: numpy.typing.NDArray[numpy.int64]) -> "
                "numpy.typing.NDArray[numpy.int64]"),
        kWalkLengthsDoc);
}

// Follows the same path as get_degrees, but gather allocates its own result, since the row width
// and element type come from the store.
void bindFeatureRows(FeatureStoreClass& store) {
    store.def(
        "get_rows",
        [](const FeatureStore& fs, const NodeIds& nodes) {
            const std::span<const NodeId> ids = nodes.get();
            // Declared outside the lambda so that the rows outlive it: they are filled without the
            // lock and become an array only once it is held again. If gather throws, no array is
            // made.
            GatheredRows rows;
            interruptible([&] {
                nb::gil_scoped_release release;
                rows = gather(fs, ids);
            });
            return gatheredArray(fs, std::move(rows));
        },
        "nodes"_a,
        nb::sig("def get_rows(self, nodes: " VORNET_NODE_IDS_TYPE ") -> "
                "numpy.typing.NDArray[typing.Any]"),
        kRowsDoc);
}

}  // namespace vornet::bindings
