// The batch API for GNN pipelines: degrees and feature rows of many nodes at
// once, and multi-hop neighbourhood samples, registered after each class's
// specified members. The engine work runs with the interpreter lock released;
// arrays are made once it is held again.
#include <nanobind/ndarray.h>
#include <nanobind/stl/vector.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "bindings/bindings.h"
#include "bindings/interrupts.h"
#include "bindings/node_ids.h"
#include "bindings/result_arrays.h"
#include "features/row_gather.h"
#include "graph/batch_degrees.h"
#include "sampling/minibatch.h"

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

constexpr const char* kMiniBatchDoc =
    "Samples the multi-hop neighbourhood of a mini-batch of seed nodes, for GNN training.\n\n"
    "Hop h draws, for every node of its frontier, min(degree, fanouts[h]) distinct\n"
    "neighbours uniformly without replacement (all of them for a fan-out of -1). The\n"
    "frontier of the first hop is the seeds, that of each later hop the nodes first\n"
    "reached in the hop before. Nodes reached more than once keep one local id.\n\n"
    "Args:\n"
    "    seeds (sequence of int or 1-D integer array): seed node ids.\n"
    "    fanouts (list of int): neighbours per node for each hop, e.g. [25, 10].\n"
    "    features (FeatureStore, optional): when given, the rows of the sampled nodes\n"
    "        are gathered in the same call.\n"
    "    weighted (bool): draw by edge weight instead, as batch_random_fanout(...,\n"
    "        weighted=True) does: successive draws without replacement, each\n"
    "        proportional to weight among the neighbours not drawn yet; neighbours of\n"
    "        weight 0 are never drawn (a fan-out of -1 takes all the others). On a graph\n"
    "        without weights every edge weighs 1.\n"
    "    edge_weights (bool): also return the weight of every sampled edge (a graph\n"
    "        with weights only, else ValueError).\n\n"
    "Direction: the sampled neighbours are out-neighbours, so for a stored edge\n"
    "u -> v of a directed graph the message in edge_index flows from v to u, against\n"
    "the edge. PyTorch Geometric's NeighborLoader samples in-neighbours (messages\n"
    "along the edges); for that, store the reversed graph, e.g.\n"
    "convert_edge_arrays((dst, src), path, directed=True).\n\n"
    "Returns:\n"
    "    (nodes, edge_indices, x), and with edge_weights=True (nodes, edge_indices, x,\n"
    "    weights):\n"
    "    nodes: int64 ndarray of global ids by local id; nodes[:len(seeds)] are the seeds\n"
    "        as given, then the nodes reached, in order of discovery.\n"
    "    edge_indices: one int64 ndarray of shape (2, E_h) per hop, in local ids, in\n"
    "        PyTorch Geometric's edge_index convention: row 0 is the sampled neighbour\n"
    "        (the message's source), row 1 the frontier node it was sampled for (the\n"
    "        target). There is no padding: every entry is a real edge.\n"
    "    x: features.get_rows(nodes), or None without features.\n"
    "    weights: one float32 ndarray of length E_h per hop, the weight of each edge.\n";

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

#define MINIBATCH_HEAD                                                                   \
    "tuple[numpy.typing.NDArray[numpy.int64], list[numpy.typing.NDArray[numpy.int64]], " \
    "numpy.typing.NDArray[typing.Any] | None"
#define MINIBATCH_TYPE MINIBATCH_HEAD "]"
#define MINIBATCH_TYPE_WITH_WEIGHTS MINIBATCH_HEAD ", list[numpy.typing.NDArray[numpy.float32]]]"

using WalkRows = nb::ndarray<const int64_t, nb::ndim<2>, nb::c_contig, nb::device::cpu>;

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

// The rows of `nodes`, gathered with the interpreter lock released.
struct GatheredRows {
    std::unique_ptr<unsigned char[]> bytes;
    size_t rows = 0;
};

GatheredRows gather(const FeatureStore& store, std::span<const NodeId> nodes) {
    const uint64_t size = gatheredBytes(store, nodes.size());
    GatheredRows gathered{std::make_unique_for_overwrite<unsigned char[]>(size), nodes.size()};
    gatherRows(store, nodes, gathered.bytes.get());
    return gathered;
}

nb::object toArray(const FeatureStore& store, GatheredRows gathered) {
    const size_t cols = static_cast<size_t>(store.feature_dim);
    switch (static_cast<DataType>(store.header.dtype)) {
        case DataType::INT32:
            return handOverRows<int32_t>(std::move(gathered.bytes), gathered.rows, cols);
        case DataType::INT64:
            return handOverRows<int64_t>(std::move(gathered.bytes), gathered.rows, cols);
        case DataType::FLOAT32:
            return handOverRows<float>(std::move(gathered.bytes), gathered.rows, cols);
        case DataType::FLOAT64:
            return handOverRows<double>(std::move(gathered.bytes), gathered.rows, cols);
    }
    throw std::runtime_error("Unsupported data type");
}

nb::object sampleMiniBatchCall(const Vornet& g, const NodeIds& seeds,
                               const std::vector<int64_t>& fanouts, const FeatureStore* features,
                               bool weighted, bool edge_weights) {
    const std::span<const NodeId> seed_ids = seeds.get();
    MiniBatch batch;
    GatheredRows rows;
    if (features) checkStoreCoversGraph(*features, g.file.num_nodes);
    interruptible([&] {
        nb::gil_scoped_release release;
        batch = sampleMiniBatch(g, seed_ids, fanouts, {weighted, edge_weights});
        if (features) rows = gather(*features, batch.nodes);
    });
    nb::list edge_indices;
    nb::list weights;
    for (HopEdges& hop : batch.hops) {
        const size_t e = static_cast<size_t>(hop.num_edges);
        edge_indices.append(handOver(std::make_unique<CellBuffer>(std::move(hop.cells)), {2, e}));
        if (edge_weights) weights.append(handOverWeights(std::move(hop.weights)));
    }
    const size_t n = batch.nodes.size();
    nb::object nodes =
        nb::cast(handOver(std::make_unique<CellBuffer>(std::move(batch.nodes)), {n}));
    nb::object x = features ? toArray(*features, std::move(rows)) : nb::none();
    if (edge_weights) return nb::make_tuple(nodes, edge_indices, x, weights);
    return nb::make_tuple(nodes, edge_indices, x);
}

}  // namespace

void bindGraphBatches(GraphClass& graph) {
    graph
        .def(
            "get_degrees",
            [](const Vornet& g, const NodeIds& nodes) {
                const std::span<const NodeId> ids = nodes.get();
                // Uninitialised: getDegrees writes every cell, or throws.
                auto degrees = std::make_unique<CellBuffer>(ids.size());
                interruptible([&] {
                    nb::gil_scoped_release release;
                    getDegrees(g, ids, degrees->data());
                });
                const size_t n = degrees->size();
                return handOver(std::move(degrees), {n});
            },
            "nodes"_a, kDegreesDoc)
        // The stub gives the two forms of the result as overloads
        // (python/vornet.stubpatterns).
        .def("sample_minibatch", sampleMiniBatchCall, "seeds"_a, "fanouts"_a,
             "features"_a.none() = nb::none(), nb::kw_only(), "weighted"_a = false,
             "edge_weights"_a = false,
             nb::sig(
                 "def sample_minibatch(self, seeds: " VORNET_NODE_IDS_TYPE ", "
                 "fanouts: collections.abc.Sequence[int], features: FeatureStore | None = "
                 "None, *, weighted: bool = False, edge_weights: bool = False) -> " MINIBATCH_TYPE
                 " | " MINIBATCH_TYPE_WITH_WEIGHTS),
             kMiniBatchDoc)
        .def(
            "walk_lengths",
            [](const Vornet& g, const WalkRows& walks) {
                const int64_t rows = static_cast<int64_t>(walks.shape(0));
                const int64_t width = static_cast<int64_t>(walks.shape(1));
                auto lengths = std::make_unique<std::vector<int64_t>>(static_cast<size_t>(rows));
                {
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

void bindFeatureBatches(nb::class_<FeatureStore>& store) {
    store.def(
        "get_rows",
        [](const FeatureStore& fs, const NodeIds& nodes) {
            const std::span<const NodeId> ids = nodes.get();
            GatheredRows rows;
            interruptible([&] {
                nb::gil_scoped_release release;
                rows = gather(fs, ids);
            });
            return toArray(fs, std::move(rows));
        },
        "nodes"_a,
        nb::sig("def get_rows(self, nodes: " VORNET_NODE_IDS_TYPE ") -> "
                "numpy.typing.NDArray[typing.Any]"),
        kRowsDoc);
}

}  // namespace vornet::bindings
