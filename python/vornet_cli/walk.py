"""`vornet walk`: random walks from every node (or the given start nodes)
written batch by batch to a .npy or .txt file, in bounded memory."""

import os
import sys

import numpy as np

from .common import CliError, _vornet
from .inputs import _check_regular, _open_regular, _open_store, _original_ids, ids_path
from .output import OutputFile, _npy_header, _text_walks
from .progress import Progress


def walk(args):
    if args.length < 0:
        raise CliError("--length must be 0 or more")
    if (args.length + 1) * 8 > sys.maxsize:
        raise CliError(f"--length {args.length:,} is too large: one walk would not fit in memory")
    if args.walks_per_node < 1:
        raise CliError("--walks-per-node must be 1 or more")
    if args.seed is not None and not 0 <= args.seed < 2**64:
        raise CliError("--seed must be an integer from 0 to 2**64 - 1")
    if args.uniform and (args.p is not None or args.q is not None):
        raise CliError("--uniform takes no --p or --q")
    p = 1.0 if args.p is None else args.p
    q = 1.0 if args.q is None else args.q
    if not (np.isfinite(p) and np.isfinite(q) and p > 0 and q > 0):
        raise CliError("--p and --q must be finite and greater than 0")
    out_kind = os.path.splitext(args.out)[1].lower()
    if out_kind not in (".npy", ".txt"):
        raise CliError("--out must end in .npy or .txt")

    if args.keep_padding and out_kind != ".txt":
        raise CliError("--keep-padding applies to .txt output; a .npy file always holds whole rows")
    keep_padding = out_kind != ".txt" or args.keep_padding

    # Locked before anything is read: a second writer of the same file is refused
    # at once, and a refused input leaves the output untouched.
    with OutputFile(args.out) as out:
        _check_regular(args.graph)
        g = _open_store(_vornet().Graph, args.graph)
        if args.seed is not None:
            g.set_seed(args.seed)
        # Starts come in the ids the user knows: the original ones of a
        # relabelled graph, unless --starts-as-nodes.
        starts_in_ids = args.starts and not args.starts_as_nodes
        ids = None
        if args.original_ids or starts_in_ids:
            ids = _original_ids(args.graph, out_kind if args.original_ids else None)
        if args.starts:
            nodes = _load_starts(args.starts, g.num_nodes, ids if starts_in_ids else None,
                                 ids_path(args.graph))
        else:
            nodes = np.arange(g.num_nodes, dtype=np.int64)
        total = nodes.size * args.walks_per_node
        width = args.length + 1
        batch = max(1, args.batch_size)
        out.create()
        if out_kind == ".npy":
            header = _npy_header((total, width))
            out.reserve(0, len(header) + total * width * 8)
            out.write_at(0, header)
            offset = len(header)
        else:
            offset = 0
        progress = Progress(total, "walks")
        done = 0
        try:
            for _ in range(args.walks_per_node):
                for lo in range(0, nodes.size, batch):
                    starts = nodes[lo:lo + batch]
                    rows = _walk_batch(g, starts, args.length, args.uniform, p, q)
                    lengths = None if keep_padding else g.walk_lengths(rows)
                    if args.original_ids and ids is not None:
                        rows = ids[rows]
                    if out_kind == ".npy":
                        data = memoryview(rows.astype("<i8", copy=False)).cast("B")
                    else:
                        data = _text_walks(rows, lengths)
                        out.reserve(offset, data.nbytes)
                    out.write_at(offset, data)
                    offset += data.nbytes
                    done += len(rows)
                    progress.update(done)
        finally:
            progress.close()
        out.commit()
    print(f"wrote {total:,} walks of {args.length} steps to {args.out}", file=sys.stderr)


def _load_starts(path, num_nodes, ids=None, ids_path=None):
    """The start nodes in FILE: node numbers, or, given the original ids of a
    relabelled graph, those ids mapped to their node numbers."""
    what = "start nodes from "
    try:
        with open(_open_regular(path, what, allow_pipe=True)) as f:
            tokens = [t for line in f for t in line.split("#", 1)[0].split()]
        if ids is None or ids.dtype.kind == "i":
            starts = np.array([int(t) for t in tokens], dtype=np.int64)
        else:
            starts = np.array(tokens, dtype=str)
    except OSError as e:
        raise CliError(f"cannot read {what}{path}: {e.strerror}") from None
    except (ValueError, OverflowError) as e:
        raise CliError(f"cannot read {what}{path}: {e}") from None
    if not starts.size:
        raise CliError(f"{path} holds no start node")
    if ids is not None:
        return _nodes_of_ids(starts, ids, ids_path)
    bad = starts[(starts < 0) | (starts >= num_nodes)]
    if bad.size:
        raise CliError(f"start node {bad[0]} is not a node of the graph (0 .. {num_nodes - 1})")
    return starts


def _nodes_of_ids(starts, ids, ids_path):
    """The node number of each original id in starts, by binary search over the
    sorted ids (no dictionary of every id of a big graph)."""
    order = np.argsort(ids, kind="stable")
    pos = np.searchsorted(ids[order], starts).clip(max=max(ids.size - 1, 0))
    found = ids[order[pos]] == starts if ids.size else np.zeros(starts.size, dtype=bool)
    if not found.all():
        raise CliError(f"start {str(starts[np.argmin(found)])!r} is not an original id of the "
                       f"graph (the ids in {ids_path}); --starts-as-nodes reads node numbers")
    return order[pos].astype(np.int64)


def _walk_batch(g, starts, length, uniform, p, q):
    try:
        if uniform:
            return g.batch_random_walk_uniform(starts, length)
        return g.batch_random_walk(starts, length, p, q)
    except ValueError as e:
        # A refused p or q says so; the other ValueError is the length error of
        # the batch's buffer.
        if str(e).startswith("p and q"):
            raise CliError(f"--p {p:g}, --q {q:g}: {e}") from None
        raise _not_enough_memory(starts, length) from None
    except MemoryError:
        raise _not_enough_memory(starts, length) from None


def _not_enough_memory(starts, length):
    need = len(starts) * (length + 1) * 8
    return CliError(f"not enough memory for a batch of {len(starts):,} walks of {length:,} "
                    f"steps ({need:,} bytes); lower --batch-size or --length", 1)


def add_parser(sub):
    p = sub.add_parser("walk", help="write random walks from every node (or given start nodes)",
                       description="Write random walks to a .npy (int64 matrix) or .txt file "
                                   "(one walk per line), batch by batch, in bounded memory.")
    p.add_argument("graph", metavar="GRAPH.vne", help="the graph file to walk")
    p.add_argument("--length", type=int, required=True,
                   help="steps per walk (a row holds length + 1 nodes)")
    p.add_argument("--walks-per-node", type=int, default=1, metavar="R",
                   help="walks from each start node (default 1)")
    p.add_argument("--p", type=float, help="return parameter of the second-order walk (default 1)")
    p.add_argument("--q", type=float, help="in-out parameter of the second-order walk (default 1)")
    p.add_argument("--uniform", action="store_true",
                   help="uniform first-order walks, ignoring weights")
    p.add_argument("--starts", metavar="FILE",
                   help="start nodes, whitespace separated (default: every node); in the ids "
                        "of the edge list when GRAPH.vne.ids exists")
    p.add_argument("--starts-as-nodes", action="store_true",
                   help="read --starts FILE as node numbers even when GRAPH.vne.ids exists")
    p.add_argument("--out", required=True, metavar="OUT.npy|OUT.txt",
                   help="where the walks go; the suffix chooses the format")
    p.add_argument("--original-ids", action="store_true",
                   help="write the ids of the edge list (from GRAPH.vne.ids, written when "
                        "convert-edges relabelled the nodes) instead of node numbers")
    p.add_argument("--keep-padding", action="store_true",
                   help="in a .txt file, keep the repeats that fill the line of a walk that "
                        "reached a node without out-edges (by default the line ends at that node)")
    p.add_argument("--batch-size", type=int, default=65536,
                   help="start nodes per batch (default 65536)")
    p.add_argument("--seed", type=int,
                   help="seed the walks: the same seed, graph and options (--batch-size "
                        "included) give the same walks, whatever the number of threads "
                        "(default: a fresh random draw each run)")
    p.set_defaults(run=walk)
