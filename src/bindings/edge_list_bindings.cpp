// Edge lists as users have them: convert_edge_list (edge_list_file_converter.h)
// and the reader of the original ids it writes beside a relabelled graph.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "bindings/bindings.h"
#include "bindings/interrupts.h"
#include "bindings/paths.h"
#include "bindings/python_stdout.h"
#include "bindings/result_arrays.h"
#include "convert/array_graph_writer.h"
#include "convert/edge_list_file_converter.h"
#include "convert/node_ids_file.h"

namespace vornet::bindings {

using namespace nb::literals;

namespace {

constexpr const char* kConvertEdgeListDoc =
    "Convert an edge list as it comes (CSV, TSV, SNAP, PecanPy .edg, networkx\n"
    "write_edgelist) to Vornet binary format (.vne).\n\n"
    "Args:\n"
    "    path (str | os.PathLike): the edge list: one edge per line, source and target ids, then\n"
    "        optionally a weight. Lines starting with '#' or '%' and blank lines are\n"
    "        skipped.\n"
    "    out_path (str | os.PathLike): the graph file to write; an existing file is replaced only\n"
    "        once the new one is complete.\n"
    "    directed (bool): store each line as one edge source -> target instead of\n"
    "        both directions.\n"
    "    sep (str | None): the separator, one character; ' ' stands for runs of\n"
    "        spaces and tabs. None takes the first of tab, comma and spaces that\n"
    "        splits every one of the first lines into the same number of fields,\n"
    "        with no id holding another of them.\n"
    "    header (bool | None): whether the first line names the columns. None\n"
    "        takes it for a header only when both its ids are column names\n"
    "        ('source', 'target', 'u', 'v', ...) or texts above numbers, and\n"
    "        neither is an id of the data; otherwise it is an edge.\n"
    "    relabel (bool | None): number the nodes 0..N-1 in order of first\n"
    "        appearance. None relabels when the ids are not all integers or are\n"
    "        sparse; False keeps integer ids as node numbers. An id is its text:\n"
    "        '007' is no integer id, and '007' and '7' are two nodes. When\n"
    "        relabelled, the original ids are written to out_path + '.ids', one per\n"
    "        line (see read_node_ids).\n"
    "    strict (bool): raise ValueError on the first line that holds no edge or\n"
    "        whose weight is missing, negative or not finite, and on a separator\n"
    "        or header that had to be guessed, instead of counting or reporting\n"
    "        them (such lines are skipped, such weights stored as 1).\n"
    "    quiet (bool): print nothing; otherwise progress and a summary go to\n"
    "        sys.stdout.\n"
    "    in_edges (bool): with directed=True, store each line as target -> source,\n"
    "        so that each node lists its in-neighbours (the transposed graph):\n"
    "        walks and sample_minibatch then follow incoming edges, as PyTorch\n"
    "        Geometric's NeighborLoader does. Nodes are numbered as without it.\n\n"
    "Returns:\n"
    "    dict: what was decided and found, printed or not: 'separator' (' ' for\n"
    "    spaces), 'separator_guessed', 'header' (the skipped line, or None),\n"
    "    'header_doubt' (why the first line, read as an edge, might be a header,\n"
    "    or None), 'weighted', 'directed', 'num_nodes', 'num_edges' (edge lines),\n"
    "    'relabelled', 'one_based' (ids kept and id 0 on no line),\n"
    "    'skipped_lines', 'bad_weights' and 'in_edges'.\n\n"
    "Raises:\n"
    "    ValueError: the input yields no edge (the message names the first line\n"
    "        that held none), integer ids too sparse to keep with relabel=False,\n"
    "        or a refusal of `strict`.\n"
    "    RuntimeError: the input cannot be read or the output cannot be written.\n";

constexpr const char* kReadNodeIdsDoc =
    "Read the original ids written beside a relabelled graph file.\n\n"
    "Args:\n"
    "    path (str | os.PathLike): the ids file, e.g. 'graph.vne.ids'.\n"
    "    graph (str | os.PathLike | None): the graph file the ids should belong to. When given,\n"
    "        the ids file must have been written with that very file (its first\n"
    "        line records the graph's fingerprint, checked in a bounded number of\n"
    "        reads) and hold one id per node; an ids file written before the\n"
    "        fingerprint existed is checked by its count only.\n\n"
    "Returns:\n"
    "    ndarray: element i is the original id of node i; int64 when every id is\n"
    "    an integer, otherwise str. ids[walks] maps walks to the original ids.\n\n"
    "Raises:\n"
    "    ValueError: the ids file does not belong to `graph` (the message names\n"
    "        both files).\n"
    "    RuntimeError: a file cannot be read.\n";

constexpr const char* kConvertEdgeArraysDoc =
    "Write a graph file (.vne) from edges in memory.\n\n"
    "Args:\n"
    "    edges: a pair (source, target) of 1-D integer arrays, an integer array of\n"
    "        shape (2, E) such as a PyTorch edge_index, or a SciPy sparse matrix\n"
    "        whose stored entries (i, j) are the edges, in their COO order (row by\n"
    "        row for CSR). Each pair is one edge, as one line of an edge list:\n"
    "        for an edge_index or a symmetric matrix that already holds both\n"
    "        directions, pass directed=True.\n"
    "    out_path (str | os.PathLike): the graph file to write; an existing file is replaced only\n"
    "        once the new one is complete.\n"
    "    weights: one float per edge, or None; a SciPy matrix gives its values\n"
    "        when weights is None.\n"
    "    directed (bool): store each edge source -> target instead of both\n"
    "        directions.\n"
    "    relabel (bool | None): as in convert_edge_list; None relabels negative\n"
    "        or sparse ids, and the original ids go to out_path + '.ids'.\n"
    "    quiet (bool): accepted like the other converters' quiet; this one prints\n"
    "        nothing either way.\n"
    "    in_edges (bool): with directed=True, store each edge target -> source (each\n"
    "        node's in-neighbours), as in convert_edge_list.\n\n"
    "Raises:\n"
    "    ValueError: no edge, arrays of different lengths, a negative or\n"
    "        non-finite weight, or a negative id with relabel=False.\n"
    "    TypeError: ids that are not integers.\n";

// An id as text: UTF-8, with any byte that is not UTF-8 kept as a lone
// surrogate (Python's surrogateescape), so that id.encode("utf-8",
// "surrogateescape") gives back the bytes of the edge list.
nb::object decodedId(std::string_view text) {
    // Needs the interpreter lock, like every call here that makes a Python object. A null result
    // means that Python has already set an exception, which python_error picks up and carries to
    // the caller.
    PyObject* decoded =
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
    if (decoded == nullptr) throw nb::python_error();
    // The decoder returns a new reference; steal takes it over without adding another, so the
    // string is freed with its last user.
    return nb::steal(decoded);
}

using IdArray = nb::ndarray<const int64_t, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
using WeightArray = nb::ndarray<const float, nb::ndim<1>, nb::c_contig, nb::device::cpu>;

// True when the object's type was defined in the module `prefix` or in one of its submodules. The
// character after the prefix must be a dot or the end of the name: for "torch", both "torch" and
// "torch.nn.parameter" match, while "torch_geometric.data" has '_' at position 5 and does not.
bool fromModule(nb::handle object, const char* prefix) {
    const std::string module = nb::cast<std::string>(nb::str(object.type().attr("__module__")));
    return module.rfind(prefix, 0) == 0 &&
           (module.size() == std::strlen(prefix) || module[std::strlen(prefix)] == '.');
}

// A PyTorch tensor as a NumPy array, without importing torch: only its own
// methods are called.
nb::object untorch(nb::object object) {
    // The order matters: numpy() refuses a tensor that still requires gradients, and one that is
    // not in host memory, so detach and cpu come first. Everything that is not a tensor passes
    // through unchanged.
    if (fromModule(object, "torch")) return object.attr("detach")().attr("cpu")().attr("numpy")();
    return object;
}

// Brings an array to the element type and C order that IdArray and WeightArray demand. NumPy
// copies only when it has to: a strided column such as a[:, 0] is packed into a new buffer, while
// a matching array comes back sharing its memory. A zero-dimensional input comes back with one
// dimension, so a check that must tell the two apart has to run before this.
nb::object contiguous(nb::handle numpy, nb::object array, const char* dtype) {
    return numpy.attr("ascontiguousarray")(array, "dtype"_a = dtype);
}

// Turns one side of the edges into a packed int64 array. All checks look at the array as the user
// gave it, because the conversion at the end would hide what they test: it would cut floats down
// to integers and wrap large unsigned values. `name` serves only the messages.
nb::object idArray(nb::handle numpy, nb::object object, const char* name) {
    nb::object array = numpy.attr("asarray")(untorch(std::move(object)));
    const std::string kind = nb::cast<std::string>(array.attr("dtype").attr("kind"));
    // NumPy's kinds 'i' and 'u' are signed and unsigned integers of every width; booleans ('b'),
    // floats ('f') and objects ('O') are refused with a TypeError.
    if (kind != "i" && kind != "u")
        throw nb::type_error((std::string(name) + " ids must be integers").c_str());
    // Has to precede the conversion, which would turn a single number into an array of one
    // element.
    if (nb::cast<int64_t>(array.attr("ndim")) != 1)
        throw std::invalid_argument(std::string(name) + " must be one-dimensional");
    // Only unsigned ids can exceed int64: 2^63 would become -2^63 in the conversion and look like
    // a negative id. The size is tested first because NumPy's max() raises on an empty array.
    // Negative signed ids pass here and are left to the writer, which knows the relabel mode.
    if (kind == "u" && nb::cast<int64_t>(array.attr("size")) > 0 &&
        nb::cast<uint64_t>(array.attr("max")()) > uint64_t{INT64_MAX})
        throw std::invalid_argument(std::string(name) + " holds ids beyond 2^63 - 1");
    return contiguous(numpy, array, "int64");
}

// What convert_edge_list decided and found, for callers that print nothing.
nb::dict summaryDict(const EdgeListSummary& summary, bool directed) {
    // `directed` is the caller's own argument, as the summary is not asked for it;
    // convert_edge_list adds "in_edges" to the dict itself. The keys are listed in the Python help
    // text above, so the two change together.
    nb::dict d;
    d["separator"] = std::string(1, summary.separator);
    d["separator_guessed"] = summary.separator_guessed;
    // The line as it was read, cut for show: like an id, it need not be UTF-8.
    d["header"] = summary.header.empty() ? nb::none() : decodedId(summary.header);
    d["header_doubt"] = summary.header_doubt.empty()
                            ? nb::none()
                            : nb::object(nb::str(summary.header_doubt.c_str()));
    d["weighted"] = summary.weighted;
    d["directed"] = directed;
    d["num_nodes"] = summary.num_nodes;
    d["num_edges"] = summary.edge_lines;
    d["relabelled"] = summary.relabelled;
    d["one_based"] = summary.one_based;
    d["skipped_lines"] = summary.skipped_lines;
    d["bad_weights"] = summary.bad_weights;
    return d;
}

// Returns 0 for None, which leaves the choice of separator to the converter. The length counts
// UTF-8 bytes, so a separator has to be a single-byte character: "\t" passes, while "é" takes two
// bytes and is refused, as is an empty string. Line breaks are refused because they already end
// each edge's line.
char separatorOf(const std::optional<std::string>& sep) {
    if (!sep) return 0;
    if (sep->size() != 1 || (*sep)[0] == '\n' || (*sep)[0] == '\r')
        throw std::invalid_argument("sep must be one character other than a line break, or None");
    return (*sep)[0];
}

}  // namespace

// Each nb::sig text replaces the signature nanobind would derive, so a new argument or default has
// to be changed in the lambda, in the argument list and in that text. The lambdas share one order:
// read the Python arguments with the lock held, work without it, then build Python results with it
// held again.
void bindEdgeLists(nb::module_& m) {
    m.def(
        "convert_edge_list",
        [](const FilePath& path, const FilePath& out_path, bool directed,
           const std::optional<std::string>& sep, std::optional<bool> header,
           std::optional<bool> relabel, bool strict, bool quiet, bool in_edges) {
            EdgeListOptions options;
            options.directed = directed;
            options.in_edges = in_edges;
            // A bad separator throws here, before the converter has opened a file.
            options.separator = separatorOf(sep);
            // Folds three states into an int: -1 lets the converter decide, 0 says there is no
            // header and 1 says there is one.
            options.header = header ? int{*header} : -1;
            // None and False differ: None leaves the decision to the converter, while False
            // demands that the ids be kept. The optional is therefore tested for a value before it
            // is read.
            options.relabel = !relabel   ? Relabel::Auto
                              : *relabel ? Relabel::Always
                                         : Relabel::Never;
            options.strict = strict;
            options.quiet = quiet;
            // The sink is passed whatever `quiet` says; the option set above carries that choice.
            // The summary is returned by value, so nothing of it depends on the lambda once the
            // lock is back.
            const EdgeListSummary summary = interruptible([&] {
                nb::gil_scoped_release unlocked;
                return convertEdgeList(path.text, out_path.text, options, writeToPythonStdout);
            });
            // Building the dict makes Python objects, so it has to wait until the release inside
            // the lambda has ended.
            nb::dict d = summaryDict(summary, directed);
            d["in_edges"] = in_edges;
            return d;
        },
        "path"_a, "out_path"_a, nb::kw_only(), "directed"_a = false, "sep"_a = nb::none(),
        "header"_a = nb::none(), "relabel"_a = nb::none(), "strict"_a = false, "quiet"_a = false,
        "in_edges"_a = false,
        nb::sig("def convert_edge_list(path: " VORNET_PATH_TYPE ", out_path: " VORNET_PATH_TYPE
                ", *, directed: bool = False, "
                "sep: str | None = None, header: bool | None = None, relabel: bool | None = None, "
                "strict: bool = False, quiet: bool = False, in_edges: bool = False) -> "
                "dict[str, typing.Any]"),
        kConvertEdgeListDoc);

    // Brings the three accepted forms of `edges` to two int64 arrays and an optional float32
    // array, then writes the graph from their memory. The unnamed bool is `quiet`, accepted and
    // not read.
    m.def(
        "convert_edge_arrays",
        [](nb::object edges, const FilePath& out_path, nb::object weights, bool directed,
           std::optional<bool> relabel, bool, bool in_edges) {
            nb::module_ numpy = nb::module_::import_("numpy");
            nb::object source, target;
            // Sparse matrices are tested first, by module and by method, because asarray does not
            // turn one into a numeric (2, E) array. Duplicate entries of a COO matrix stay
            // separate edges, as tocoo does not sum them.
            if (fromModule(edges, "scipy") && nb::hasattr(edges, "tocoo")) {
                nb::object coo = edges.attr("tocoo")();
                source = coo.attr("row");
                target = coo.attr("col");
                // Weights given by the caller win over the matrix's values; those fill in only for
                // None.
                if (weights.is_none()) weights = coo.attr("data");
            } else if (nb::isinstance<nb::tuple>(edges) || nb::isinstance<nb::list>(edges)) {
                // The two items may be lists, arrays or tensors, as idArray converts each by
                // itself. A nested list is a pair too: [[0, 1], [1, 2]] gives source [0, 1] and
                // target [1, 2], hence the edges 0-1 and 1-2.
                if (nb::len(edges) != 2)
                    throw std::invalid_argument("edges must be a pair (source, target)");
                source = edges[0];
                target = edges[1];
            } else {
                nb::object array = numpy.attr("asarray")(untorch(edges));
                // The dimension count is tested first, since a zero-dimensional array has no
                // shape[0]. An array of shape (E, 2) is refused unless E is 2; then its rows, not
                // its columns, are read as source and target.
                if (nb::cast<int64_t>(array.attr("ndim")) != 2 ||
                    nb::cast<int64_t>(array.attr("shape")[0]) != 2)
                    throw std::invalid_argument(
                        "edges must be (source, target), an array of shape (2, E) or a SciPy "
                        "sparse matrix");
                source = array[0];
                target = array[1];
            }
            // These two objects own or share the memory that `arrays` will point into, so they
            // have to live until the writer returns.
            nb::object source_ids = idArray(numpy, source, "source");
            nb::object target_ids = idArray(numpy, target, "target");
            nb::object weight_array;
            if (!weights.is_none()) {
                weight_array = contiguous(numpy, untorch(weights), "float32");
                // EdgeArrays takes the weights as a bare pointer without a length, so their count
                // has to be compared here: with fewer weights than edges, the writer would read
                // past the end. Source and target carry their own lengths and are not compared
                // with each other here.
                if (nb::cast<int64_t>(weight_array.attr("ndim")) != 1 ||
                    nb::len(weight_array) != nb::len(source_ids))
                    throw std::invalid_argument("weights must hold one value per edge");
            }
            // The casts find the int64 type and C order they ask for, because idArray ends with
            // contiguous.
            const IdArray s = nb::cast<IdArray>(source_ids);
            const IdArray t = nb::cast<IdArray>(target_ids);
            EdgeArrays arrays;
            arrays.source = {s.data(), s.shape(0)};
            arrays.target = {t.data(), t.shape(0)};
            // The WeightArray is a temporary that ends with this statement; its pointer stays good
            // because weight_array keeps the same buffer alive. An unset weight_array means no
            // weights were given, and the pointer keeps its default.
            if (weight_array.is_valid())
                arrays.weights = nb::cast<WeightArray>(weight_array).data();
            const Relabel mode = !relabel   ? Relabel::Auto
                                 : *relabel ? Relabel::Always
                                            : Relabel::Never;
            // The writer reads the arrays' own memory without the interpreter lock, so other
            // Python threads run meanwhile and must not change the edges or weights until the call
            // returns.
            const EdgeListSummary summary = interruptible([&] {
                nb::gil_scoped_release unlocked;
                return writeGraphFromArrays(arrays, out_path.text, directed, mode, in_edges);
            });
            // Comes after the release has ended, as a warning needs the lock. PyErr_WarnEx returns
            // nonzero when the user's filters turn warnings into errors; the exception is then
            // passed on, although the writer has already returned.
            if (summary.both_directions &&
                PyErr_WarnEx(PyExc_UserWarning,
                             "every edge is given in both directions (an edge_index or a "
                             "symmetric matrix) and directed=False stores each one twice; pass "
                             "directed=True to store them once",
                             1) != 0)
                throw nb::python_error();
        },
        "edges"_a, "out_path"_a, nb::kw_only(), "weights"_a = nb::none(), "directed"_a = false,
        "relabel"_a = nb::none(), "quiet"_a = false, "in_edges"_a = false,
        nb::sig("def convert_edge_arrays(edges: object, out_path: " VORNET_PATH_TYPE
                ", *, weights: object = None, directed: bool = False, relabel: bool | None = None, "
                "quiet: bool = False, in_edges: bool = False) -> None"),
        kConvertEdgeArraysDoc);

    m.def(
        "read_node_ids",
        [](const FilePath& path, const std::optional<FilePath>& graph) -> nb::object {
            // A lambda called on the spot lets the lock be released for just the file reads while
            // `ids` is still initialised in one step. The lock comes back when it ends, also when
            // a read or the check throws.
            IdsFile ids = [&] {
                nb::gil_scoped_release unlocked;
                IdsFile read = readIdsFile(path.text);
                // Runs in the same release, since it takes the graph's path as well. Without
                // `graph` the ids are returned unchecked against any graph.
                if (graph) checkIdsBelongTo(read, path.text, graph->text);
                return read;
            }();
            // Integer ids move into a heap vector that is handed over whole, so the numbers are
            // not copied one by one. The size is taken before the move, as the pointer is given
            // away with it.
            if (ids.integers) {
                auto buffer = std::make_unique<std::vector<int64_t>>(std::move(ids.numbers));
                const size_t n = buffer->size();
                return nb::cast(handOver(std::move(buffer), {n}));
            }
            // Text ids become Python strings first, which needs the lock. NumPy then stores them
            // at one fixed width, that of the longest: "a" and "node10" give an array of
            // six-character strings.
            nb::list texts;
            for (const std::string& text : ids.texts) texts.append(decodedId(text));
            return nb::module_::import_("numpy").attr("array")(texts, "dtype"_a = "str");
        },
        "path"_a, "graph"_a = nb::none(),
        nb::sig("def read_node_ids(path: " VORNET_PATH_TYPE ", graph: " VORNET_PATH_TYPE
                " | None = None) -> numpy.typing.NDArray[typing.Any]"),
        kReadNodeIdsDoc);
}

}  // namespace vornet::bindings
