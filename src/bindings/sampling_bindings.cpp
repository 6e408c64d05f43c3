// Graph: the batch walks, the fan-out and single-node neighbour sampling. The
// interpreter lock stays held: the engine's worker threads never enter Python,
// and the calling thread checks for Ctrl-C between chunks of rows.
#include <nanobind/stl/vector.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "bindings/bindings.h"
#include "bindings/interrupts.h"
#include "bindings/node_ids.h"
#include "bindings/result_arrays.h"
#include "sampling/fanout.h"
#include "sampling/walks.h"

namespace vornet::bindings {

// The start nodes of a batch, converted like any sequence of ints. Only the
// conversion differs: a one-dimensional buffer of native signed integers in a
// NumPy array, memoryview or array.array is copied directly, where the
// sequence protocol would make and convert one Python integer per element,
// which costs more than sampling the rows. The values are the same either
// way: other objects with a buffer (a masked array, whose buffer holds the
// masked values too; a PickleBuffer, which is no sequence) take the sequence
// path.
struct StartNodes : NodeIds {};

}  // namespace vornet::bindings

namespace nanobind::detail {

template <>
struct type_caster<vornet::bindings::StartNodes> {
    using Sequence = make_caster<std::vector<int64_t>>;
    NB_TYPE_CASTER(vornet::bindings::StartNodes, const_name(VORNET_NODE_IDS_TYPE))

    bool from_python(handle src, uint8_t flags, cleanup_list* cleanup) noexcept {
        if (copySignedIntBuffer(src)) return true;
        // A tensor or any other array-like object converts as the NumPy array
        // that shares its memory would.
        const object array = asNumPyArray(src);
        const handle ids = array.is_valid() ? handle(array) : src;
        if (array.is_valid() && copySignedIntBuffer(ids)) return true;
        if (holdsNoIntegers(ids)) return false;
        Sequence sequence;
        if (!sequence.from_python(ids, flags, cleanup)) return false;
        value.ids = std::move(sequence.value);
        return true;
    }

private:
    // Ids copied between two looks for Ctrl-C: tens of milliseconds at most,
    // page faults included, where a copy of hundreds of millions of ids in one
    // go would hold the interpreter lock for seconds.
    static constexpr size_t kIdsPerSignalCheck = size_t{1} << 22;

    // Copies `count` elements of type T, `stride` bytes apart, in chunks; stops
    // early, keeping the error, when a signal handler raises between two.
    template <typename T>
    void widen(const void* data, size_t count, Py_ssize_t stride) {
        const auto* bytes = static_cast<const char*>(data);
        value.ids.reserve(count);
        for (size_t first = 0; first < count; first += kIdsPerSignalCheck) {
            if (first > 0 && PyErr_CheckSignals() != 0) {
                value.interrupted = std::make_shared<const python_error>();  // takes the error
                value.ids = {};
                return;
            }
            const size_t last = std::min(count, first + kIdsPerSignalCheck);
            if (stride == static_cast<Py_ssize_t>(sizeof(T))) {
                const auto* items = reinterpret_cast<const T*>(bytes);
                value.ids.insert(value.ids.end(), items + first, items + last);
            } else {
                for (size_t i = first; i < last; ++i) {
                    T item;
                    std::memcpy(&item, bytes + static_cast<Py_ssize_t>(i) * stride, sizeof(T));
                    value.ids.push_back(item);
                }
            }
        }
    }

    // Whether the object's elements, as the sequence protocol gives them, are
    // its buffer's: exact NumPy arrays, memoryviews and array.array objects.
    static bool itemsAreItsBuffer(PyObject* src) {
        if (PyMemoryView_Check(src)) return true;
        const char* type = Py_TYPE(src)->tp_name;
        return std::strcmp(type, "numpy.ndarray") == 0 || std::strcmp(type, "array.array") == 0;
    }

    // The NumPy array that an object with __dlpack__ (a PyTorch, JAX or CuPy
    // tensor...) or __array__ (a pandas Series...) stands for, made by NumPy
    // without a copy where the memory allows it, and without importing the
    // object's own library. Null for everything else, and for NumPy arrays and
    // their subclasses: a masked array's or matrix's buffer is not what its
    // items are. Also null when the conversion fails (a tensor on a GPU, say):
    // the object then takes the sequence path, which refuses it.
    static object asNumPyArray(handle src) noexcept {
        PyObject* numpy = PyImport_ImportModule("numpy");
        if (!numpy) {
            PyErr_Clear();
            return object();
        }
        object module = steal(numpy);
        PyObject* converted = nullptr;
        PyObject* ndarray = PyObject_GetAttrString(numpy, "ndarray");
        const int is_array = ndarray ? PyObject_IsInstance(src.ptr(), ndarray) : -1;
        Py_XDECREF(ndarray);
        if (is_array == 0) {
            const bool dlpack = PyObject_HasAttrString(src.ptr(), "__dlpack__");
            const bool array = PyObject_HasAttrString(src.ptr(), "__array__");
            if (dlpack) converted = PyObject_CallMethod(numpy, "from_dlpack", "O", src.ptr());
            if (!converted && array) {
                PyErr_Clear();
                converted = PyObject_CallMethod(numpy, "asarray", "O", src.ptr());
            }
        }
        PyErr_Clear();
        return steal(converted);
    }

    // Whether `src` is a non-empty array of booleans or floats (real or
    // complex): its items would convert one by one (True as 1, a float32
    // truncated), so it is refused whole, as a float64 array is.
    static bool holdsNoIntegers(handle src) noexcept {
        if (!PyObject_HasAttrString(src.ptr(), "__array_interface__") ||
            !PyObject_HasAttrString(src.ptr(), "dtype"))
            return false;
        bool refused = false;
        PyObject* dtype = PyObject_GetAttrString(src.ptr(), "dtype");
        PyObject* kind = dtype ? PyObject_GetAttrString(dtype, "kind") : nullptr;
        PyObject* size = PyObject_GetAttrString(src.ptr(), "size");
        if (kind && size && PyUnicode_Check(kind)) {
            const char* k = PyUnicode_AsUTF8(kind);
            refused = k && k[0] != '\0' && std::strchr("bfc", k[0]) != nullptr &&
                      PyLong_AsLongLong(size) > 0;
        }
        Py_XDECREF(size);
        Py_XDECREF(kind);
        Py_XDECREF(dtype);
        PyErr_Clear();
        return refused;
    }

    // Copies a one-dimensional buffer of native signed integers, contiguous or
    // strided, into `value`; false for any other buffer or object, with no
    // Python error left pending.
    bool copySignedIntBuffer(handle src) noexcept {
        if (!itemsAreItsBuffer(src.ptr()) || !PyObject_CheckBuffer(src.ptr())) return false;
        Py_buffer view;
        if (PyObject_GetBuffer(src.ptr(), &view, PyBUF_STRIDES | PyBUF_FORMAT) != 0) {
            PyErr_Clear();
            return false;
        }
        std::string_view format(view.format ? view.format : "B");
        if (!format.empty() && format[0] == '@') format.remove_prefix(1);  // native order and size
        bool copied = false;
        if (view.ndim == 1 && format.size() == 1) {
            const size_t count = static_cast<size_t>(view.shape[0]);
            const Py_ssize_t stride = view.strides[0];
            try {
                copied = true;
                switch (format[0]) {
                    case 'b': widen<signed char>(view.buf, count, stride); break;
                    case 'h': widen<short>(view.buf, count, stride); break;
                    case 'i': widen<int>(view.buf, count, stride); break;
                    case 'l': widen<long>(view.buf, count, stride); break;
                    case 'q': widen<long long>(view.buf, count, stride); break;
                    default: copied = false;  // unsigned (bytes, bytearray), floats, ...
                }
            } catch (...) {
                value.ids = {};
                value.out_of_memory = true;  // reported when the ids are asked for
            }
        }
        PyBuffer_Release(&view);
        return copied;
    }
};

}  // namespace nanobind::detail

namespace vornet::bindings {

bool convertStartNodes(nb::handle src, uint8_t flags, nb::detail::cleanup_list* cleanup,
                       NodeIds& out) noexcept {
    nb::detail::make_caster<StartNodes> caster;
    if (!caster.from_python(src, flags, cleanup)) return false;
    out = std::move(caster.value);
    return true;
}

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
            [](const Vornet& g, const StartNodes& start_nodes, int64_t walk_length, float p,
               float q) {
                return toArray(interruptible(
                    [&] { return batchRandomWalk(g, start_nodes.get(), walk_length, p, q); }));
            },
            "start_nodes"_a, "walk_length"_a, "p"_a = 1.0f, "q"_a = 1.0f, kRandomWalkDoc)
        .def(
            "batch_random_walk_uniform",
            [](const Vornet& g, const StartNodes& start_nodes, int64_t walk_length) {
                return toArray(interruptible(
                    [&] { return batchUniformWalk(g, start_nodes.get(), walk_length); }));
            },
            "start_nodes"_a, "walk_length"_a, kUniformWalkDoc)
        .def(
            "batch_random_fanout",
            [](const Vornet& g, const StartNodes& start_nodes, int64_t K, bool weighted) {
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

}  // namespace vornet::bindings
