// Edge lists as users have them: the general converter and the reader of the
// original ids it writes beside a relabelled graph.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "bindings/bindings.h"
#include "bindings/result_arrays.h"
#include "convert/general_edge_converter.h"
#include "convert/node_ids_file.h"

namespace vornet::bindings {

using namespace nb::literals;

namespace {

constexpr const char* kConvertEdgeListDoc =
    "Convert an edge list as it comes (CSV, TSV, SNAP, PecanPy .edg, networkx\n"
    "write_edgelist) to Vornet binary format (.vne).\n\n"
    "Args:\n"
    "    path (str): the edge list: one edge per line, source and target ids, then\n"
    "        optionally a weight. Lines starting with '#' or '%' and blank lines are\n"
    "        skipped.\n"
    "    out_path (str): the graph file to write; an existing file is replaced only\n"
    "        once the new one is complete.\n"
    "    directed (bool): store each line as one edge source -> target instead of\n"
    "        both directions.\n"
    "    sep (str | None): the separator, one character; ' ' stands for runs of\n"
    "        spaces and tabs. None detects tab, comma or spaces from the first line.\n"
    "    header (bool | None): whether the first line names the columns; None\n"
    "        detects it.\n"
    "    relabel (bool | None): number the nodes 0..N-1 in order of first\n"
    "        appearance. None relabels when the ids are not all integers or are\n"
    "        sparse; False keeps integer ids as node numbers. When relabelled, the\n"
    "        original ids are written to out_path + '.ids', one per line (see\n"
    "        read_node_ids).\n"
    "    strict (bool): raise ValueError on the first line that holds no edge or\n"
    "        whose weight is missing, negative or not finite, instead of counting\n"
    "        them (such lines are skipped, such weights stored as 1).\n"
    "    quiet (bool): print nothing; otherwise progress and a summary go to\n"
    "        standard output.\n\n"
    "Raises:\n"
    "    ValueError: the input yields no edge (the message names the first line\n"
    "        that held none), or a refusal of `strict`.\n"
    "    RuntimeError: the input cannot be read or the output cannot be written.\n";

constexpr const char* kReadNodeIdsDoc =
    "Read the original ids written beside a relabelled graph file.\n\n"
    "Args:\n"
    "    path (str): the ids file, e.g. 'graph.vne.ids'.\n\n"
    "Returns:\n"
    "    ndarray: element i is the original id of node i; int64 when every id is\n"
    "    an integer, otherwise str. ids[walks] maps walks to the original ids.\n";

char separatorOf(const std::optional<std::string>& sep) {
    if (!sep) return 0;
    if (sep->size() != 1 || (*sep)[0] == '\n' || (*sep)[0] == '\r')
        throw std::invalid_argument("sep must be one character other than a line break, or None");
    return (*sep)[0];
}

}  // namespace

void bindEdgeLists(nb::module_& m) {
    m.def(
        "convert_edge_list",
        [](const std::string& path, const std::string& out_path, bool directed,
           const std::optional<std::string>& sep, std::optional<bool> header,
           std::optional<bool> relabel, bool strict, bool quiet) {
            EdgeListOptions options;
            options.directed = directed;
            options.separator = separatorOf(sep);
            options.header = header ? int{*header} : -1;
            options.relabel = !relabel ? Relabel::Auto : *relabel ? Relabel::Always : Relabel::Never;
            options.strict = strict;
            options.quiet = quiet;
            nb::gil_scoped_release unlocked;
            convertEdgeList(path, out_path, options);
        },
        "path"_a, "out_path"_a, nb::kw_only(), "directed"_a = false, "sep"_a = nb::none(),
        "header"_a = nb::none(), "relabel"_a = nb::none(), "strict"_a = false, "quiet"_a = false,
        kConvertEdgeListDoc);

    m.def(
        "read_node_ids",
        [](const std::string& path) -> nb::object {
            NodeIds ids = [&] {
                nb::gil_scoped_release unlocked;
                return readNodeIds(path);
            }();
            if (ids.integers) {
                auto buffer = std::make_unique<std::vector<int64_t>>(std::move(ids.numbers));
                const size_t n = buffer->size();
                return nb::cast(handOver(std::move(buffer), {n}));
            }
            nb::list texts;
            for (const std::string& text : ids.texts) texts.append(nb::str(text.data(), text.size()));
            return nb::module_::import_("numpy").attr("array")(texts, "dtype"_a = "str");
        },
        "path"_a, nb::sig("def read_node_ids(path: str) -> numpy.typing.NDArray[typing.Any]"),
        kReadNodeIdsDoc);
}

}  // namespace vornet::bindings
