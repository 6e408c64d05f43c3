"""`vornet info`: what a graph file or a feature file holds, told apart by
their magic bytes."""

import numpy as np

from .common import CliError, _vornet
from .inputs import _open_store, _original_ids, _read_magic, ids_path


def _element_type(fs):
    """The element type the file's header names, as NumPy spells it."""
    try:
        return fs.dtype.name.lower()
    except RuntimeError as e:
        return f"unreadable ({e})"


def _degrees(g, batch=1 << 22):
    """Every node's degree, asked in batches: the ids of one batch at a time,
    never a second array of n ids beside the n degrees."""
    degrees = np.empty(g.num_nodes, dtype=np.int64)
    for lo in range(0, g.num_nodes, batch):
        hi = min(lo + batch, g.num_nodes)
        degrees[lo:hi] = g.get_degrees(np.arange(lo, hi, dtype=np.int64))
    return degrees


def info(args):
    magic = _read_magic(args.file)
    vornet = _vornet()
    if magic == vornet._GRAPH_MAGIC:
        g = _open_store(vornet.Graph, args.file)
        ids = _original_ids(args.file, None)
        degrees = _degrees(g)
        print(f"graph file: {args.file}")
        print(f"  nodes:   {g.num_nodes:,}")
        # The file does not say whether its edges were directed.
        print(f"  entries: {g.num_edges:,}")
        print(f"  weights: {'yes' if g.has_weights else 'no'}")
        if ids is not None:
            print(f"  ids:     relabelled; the original ids are in {ids_path(args.file)}")
        if g.num_nodes:
            print(f"  degree:  min {degrees.min():,}, median {int(np.median(degrees)):,}, "
                  f"mean {degrees.mean():.2f}, max {degrees.max():,}")
            print(f"  nodes without out-edges: {int(np.count_nonzero(degrees == 0)):,}")
    elif magic == vornet._FEATURE_MAGIC:
        fs = _open_store(vornet.FeatureStore, args.file)
        print(f"feature file: {args.file}")
        print(f"  shape:        {fs.num_nodes:,} x {fs.feature_dim:,}")
        print(f"  element type: {_element_type(fs)}")
    else:
        raise CliError(f"{args.file} is neither a graph file (.vne) nor a feature file (.vnd)")


def add_parser(sub):
    p = sub.add_parser("info", help="describe a graph file or a feature file",
                       description="Print what a graph file (.vne) or feature file (.vnd) holds.")
    p.add_argument("file", metavar="FILE", help="a .vne graph file or a .vnd feature file")
    p.set_defaults(run=info)
