"""`vornet convert-edges` and `vornet convert-features`: the engine's
converters behind the command line, their reports on standard error."""

import argparse
import contextlib
import sys

from .common import _vornet
from .inputs import _check_regular

DTYPES = ("int32", "int64", "float32", "float64")

SEPARATORS = {"comma": ",", "tab": "\t", "\\t": "\t", "space": " ", "spaces": " ",
              "semicolon": ";", "pipe": "|"}


def _separator(text):
    """--sep as typed: one character, or a name for one that is awkward in a shell."""
    sep = SEPARATORS.get(text.lower(), text)
    if len(sep) != 1 or sep in "\r\n":
        raise argparse.ArgumentTypeError(
            f"{text!r} is not one character (or one of {', '.join(SEPARATORS)})")
    return sep


def convert_edges(args):
    _check_regular(args.input)
    # Progress and summaries go to stderr, like walk's, leaving stdout to results.
    with contextlib.redirect_stdout(sys.stderr):
        _vornet().convert_edge_list(args.input, args.output, directed=args.directed, sep=args.sep,
                                    header=args.header, relabel=args.relabel, strict=args.strict,
                                    quiet=args.quiet, in_edges=args.in_edges)


def convert_features(args):
    _check_regular(args.input)
    with contextlib.redirect_stdout(sys.stderr):
        _vornet().convert_csv_to_vnd(args.input, args.output, args.dtype, quiet=args.quiet)


def add_parsers(sub):
    p = sub.add_parser("convert-edges", help="convert an edge list to a graph file (.vne)",
                       description="Convert an edge list to a graph file: one edge per line, "
                                   "source and target ids then optionally a weight, separated "
                                   "by commas, tabs or spaces (CSV, TSV, SNAP, PecanPy .edg, "
                                   "networkx write_edgelist). Lines starting with # or % and "
                                   "blank lines are skipped; a header line is detected. Integer "
                                   "ids are kept when dense; other ids (text, sparse or huge "
                                   "integers) are numbered 0 .. N-1 in order of first appearance "
                                   "and the original ids written to OUT.vne.ids, one per line "
                                   "(see walk --original-ids).")
    p.add_argument("input", metavar="IN", help="the edge list to read")
    p.add_argument("output", metavar="OUT.vne",
                   help="the graph file to write (an existing file is replaced)")
    p.add_argument("--directed", action="store_true",
                   help="store each line as one edge src -> dst (default: both directions)")
    p.add_argument("--in-edges", action="store_true",
                   help="with --directed, store each line as dst -> src, so that every node "
                        "lists its in-neighbours: walks and mini-batches follow incoming edges, "
                        "as PyTorch Geometric's NeighborLoader does")
    p.add_argument("--sep", type=_separator, metavar="SEP",
                   help="the separator: one character, or comma, tab, space (runs of white "
                        "space), semicolon, pipe (default: detected from the first line)")
    p.add_argument("--header", action=argparse.BooleanOptionalAction,
                   help="whether the first line names the columns (default: detected)")
    p.add_argument("--relabel", action=argparse.BooleanOptionalAction,
                   help="number nodes in order of first appearance (--relabel), or keep "
                        "integer ids (--no-relabel); default: relabel text, sparse or huge ids")
    p.add_argument("--strict", action="store_true",
                   help="fail on the first line without an edge or with a missing, negative or "
                        "non-finite weight (default: skip or store 1, and report the count)")
    p.add_argument("--quiet", action="store_true", help="print nothing but errors")
    p.set_defaults(run=convert_edges)

    p = sub.add_parser("convert-features",
                       help="convert a CSV feature table to a feature file (.vnd)",
                       description="Convert a CSV table (node id, then the feature values) to a "
                                   "feature file of one element type.")
    p.add_argument("input", metavar="IN.csv", help="the feature table to read")
    p.add_argument("output", metavar="OUT.vnd",
                   help="the feature file to write (an existing file is replaced)")
    p.add_argument("--dtype", required=True, choices=DTYPES, help="element type of the file")
    p.add_argument("--quiet", action="store_true", help="print nothing but errors")
    p.set_defaults(run=convert_features)
