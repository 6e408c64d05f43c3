// Graph: the batch walks, the fan-out and single-node neighbour sampling. The
// interpreter lock stays held: the engine's worker threads never enter Python,
// and the calling thread checks for Ctrl-C between chunks of rows.
#include <cstdint>
#include <optional>
#include <utility>

#include "bindings/bindings.h"
#include "bindings/interrupts.h"
#include "bindings/node_ids.h"
#include "bindings/result_arrays.h"
#include "sampling/batch_driver.h"
#include "sampling/fanout.h"
#include "sampling/walks.h"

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
    "    ndarray of shape (len(start_nodes), walk_length + 1) with dtype np.int64,\n"
    "    each row the start node followed by one node per step.\n";

constexpr const char* kUniformWalkDoc =
    "Performs uniform random walks.\n\n"
    "Args:\n"
    "    start_nodes (list): list of starting nodes.\n"
    "    walk_length (int): how long walks should be (e.g. 10).\n\n"
    "Returns:\n"
    "    ndarray of shape (len(start_nodes), walk_length + 1) with dtype np.int64,\n"
    "    each row the start node followed by one node per step.\n";

constexpr const char* kFanoutDoc =
    "Performs uniform random fanout sampling.\n\n"
    "Args:\n"
    "    start_nodes (list): list of starting nodes.\n"
    "    K (int): how many neighbours to sample.\n"
    "    weighted (bool): draw by edge weight instead. A row is then K successive\n"
    "        draws without replacement, each proportional to weight among the\n"
    "        neighbours not drawn yet, in the order drawn; neighbours of weight 0 are\n"
    "        never drawn, and a node with at most K neighbours of positive weight\n"
    "        gives all of them, in list order, then zeros. On a graph without\n"
    "        weights every edge weighs 1.\n\n"
    "Returns:\n"
    "    ndarray of shape (len(start_nodes), K) with dtype np.int64.\n";

constexpr const char* kSampleNeighboursDoc =
    "Performs uniform random neighbour sampling for a node.\n\n"
    "Args:\n"
    "    start_node (int): node id to sample from.\n"
    "    K (int): how many neighbours to sample.\n\n"
    "Returns:\n"
    "    1-D ndarray with up to K neighbour ids (dtype np.int64).\n";

constexpr const char* kSetSeedDoc =
    "Makes the graph's sampling reproducible, or random again.\n\n"
    "After set_seed(seed), the sampling calls on this Graph (batch_random_walk,\n"
    "batch_random_walk_uniform, batch_random_fanout, sample_neighbours and\n"
    "sample_minibatch) are numbered from 0 in the order they are made, and each row\n"
    "of a call draws from its own stream, made from the seed, the call's number and\n"
    "the row. The same seed, graph, inputs and sequence of calls give the same arrays,\n"
    "whatever the number of threads (OMP_NUM_THREADS). Every call counts, also one\n"
    "that fails. Setting a seed, even the same again, restarts the numbering.\n\n"
    "Workers: a forked process (a DataLoader or multiprocessing worker) inherits the\n"
    "seed and the numbering, so that every worker would draw the same samples: give\n"
    "each worker its own seed, e.g. graph.set_seed(base_seed + worker_id) in the\n"
    "DataLoader's worker_init_fn (torch.initial_seed() there is already distinct per\n"
    "worker). A Graph unpickled in a spawned worker has no seed until it is set.\n\n"
    "Args:\n"
    "    seed (int or None): an integer from 0 to 2**64 - 1, or None to draw from\n"
    "        each thread's generator seeded from the random device (the default).\n";

// The seed as an unsigned 64-bit integer: anything Python can use as an index
// (int, NumPy integers, bool), else TypeError; out of range, ValueError.
uint64_t seedValue(nb::handle seed) {
    const nb::object index = nb::steal(PyNumber_Index(seed.ptr()));
    if (!index.is_valid()) throw nb::python_error();
    const unsigned long long value = PyLong_AsUnsignedLongLong(index.ptr());
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        throw nb::value_error("seed must be None or an integer from 0 to 2**64 - 1");
    }
    return value;
}

Int64Array toArray(RowMatrix matrix) {
    return handOver(std::move(matrix.cells), {matrix.rows, matrix.width});
}

}  // namespace

void bindGraphSampling(GraphClass& graph) {
    graph
        .def(
            "batch_random_walk",
            [](const Vornet& g, const NodeIds& start_nodes, int64_t walk_length, float p, float q) {
                return toArray(interruptible(
                    [&] { return batchRandomWalk(g, start_nodes.get(), walk_length, p, q); }));
            },
            "start_nodes"_a, "walk_length"_a, "p"_a = 1.0f, "q"_a = 1.0f, kRandomWalkDoc)
        .def(
            "batch_random_walk_uniform",
            [](const Vornet& g, const NodeIds& start_nodes, int64_t walk_length) {
                return toArray(interruptible(
                    [&] { return batchUniformWalk(g, start_nodes.get(), walk_length); }));
            },
            "start_nodes"_a, "walk_length"_a, kUniformWalkDoc)
        .def(
            "batch_random_fanout",
            [](const Vornet& g, const NodeIds& start_nodes, int64_t K, bool weighted) {
                return toArray(interruptible(
                    [&] { return batchRandomFanout(g, start_nodes.get(), K, weighted); }));
            },
            "start_nodes"_a, "K"_a, nb::kw_only(), "weighted"_a = false, kFanoutDoc)
        .def(
            "sample_neighbours",
            [](const Vornet& g, NodeId start_node, int64_t K) {
                auto ids = sampleNeighbourIds(g, start_node, K);
                const size_t length = ids->size();
                return handOver(std::move(ids), {length});
            },
            "start_node"_a, "K"_a, kSampleNeighboursDoc);
}

void bindGraphSeed(GraphClass& graph) {
    graph.def(
        "set_seed",
        [](Vornet& g, nb::handle seed) {
            g.setSeed(seed.is_none() ? std::nullopt : std::optional<uint64_t>(seedValue(seed)));
        },
        "seed"_a.none(), nb::sig("def set_seed(self, seed: int | None) -> None"), kSetSeedDoc);
}

void bindThreads(nb::module_& m) {
    m.def("_use_threads", &useThreads, "n"_a,
          "Sets how many threads this thread's later batch calls use (1 in each DataLoader "
          "worker process, which runs beside others).");
}

}  // namespace vornet::bindings
