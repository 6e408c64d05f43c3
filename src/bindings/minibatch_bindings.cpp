// sample_minibatch: multi-hop neighbourhood samples for GNN pipelines,
// registered among the graph's batch calls. The engine work runs with the
// interpreter lock released; arrays are made once it is held again.
#include <nanobind/stl/vector.h>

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
#include "sampling/minibatch.h"

namespace vornet::bindings {

using namespace nb::literals;

namespace {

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

#define MINIBATCH_HEAD                                                                   \
    "tuple[numpy.typing.NDArray[numpy.int64], list[numpy.typing.NDArray[numpy.int64]], " \
    "numpy.typing.NDArray[typing.Any] | None"
#define MINIBATCH_TYPE MINIBATCH_HEAD "]"
#define MINIBATCH_TYPE_WITH_WEIGHTS MINIBATCH_HEAD ", list[numpy.typing.NDArray[numpy.float32]]]"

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
        if (edge_weights)
            weights.append(
                handOver(std::make_unique<std::vector<float>>(std::move(hop.weights)), {e}));
    }
    const size_t n = batch.nodes.size();
    nb::object nodes =
        nb::cast(handOver(std::make_unique<CellBuffer>(std::move(batch.nodes)), {n}));
    nb::object x = features ? gatheredArray(*features, std::move(rows)) : nb::none();
    if (edge_weights) return nb::make_tuple(nodes, edge_indices, x, weights);
    return nb::make_tuple(nodes, edge_indices, x);
}

}  // namespace

void bindMiniBatch(GraphClass& graph) {
    graph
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
             kMiniBatchDoc);
}

}  // namespace vornet::bindings
