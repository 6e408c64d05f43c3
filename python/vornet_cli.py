"""The `vornet` command line: convert CSV files, inspect graph and feature files,
and write random walks for every node of a graph, in bounded memory."""

import argparse
import os
import struct
import sys
import time

import numpy as np

GRAPH_MAGIC = b"vornedge"
FEATURE_MAGIC = b"VNDATA26"
DTYPES = ("int32", "int64", "float32", "float64")


class CliError(Exception):
    """A problem with the user's input, reported as one line."""


def _vornet():
    import vornet

    return vornet


def convert_edges(args):
    _vornet().convert_csv_to_vne(args.input, args.output, args.directed)


def convert_features(args):
    vornet = _vornet()
    vornet.convert_csv_to_vnd(args.input, args.output, getattr(vornet, args.dtype.upper()))


def _read_magic(path):
    try:
        with open(path, "rb") as f:
            return f.read(8)
    except OSError as e:
        raise CliError(f"cannot read {path}: {e.strerror}") from None


def info(args):
    magic = _read_magic(args.file)
    vornet = _vornet()
    if magic == GRAPH_MAGIC:
        g = vornet.Graph(args.file)
        with open(args.file, "rb") as f:
            offsets_start = struct.unpack("<Q", f.read(64)[24:32])[0] & ~7
        offsets = np.memmap(args.file, dtype="<i8", mode="r", offset=offsets_start, shape=(g.num_nodes + 1,))
        degrees = np.diff(offsets)
        print(f"graph file: {args.file}")
        print(f"  nodes:   {g.num_nodes:,}")
        print(f"  entries: {g.num_edges:,} (an undirected edge counts twice)")
        print(f"  weights: {'yes' if g.has_weights else 'no'}")
        if g.num_nodes:
            print(f"  degree:  min {degrees.min():,}, median {int(np.median(degrees)):,}, "
                  f"mean {degrees.mean():.2f}, max {degrees.max():,}")
            print(f"  nodes without out-edges: {int(np.count_nonzero(degrees == 0)):,}")
    elif magic == FEATURE_MAGIC:
        fs = vornet.FeatureStore(args.file)
        with open(args.file, "rb") as f:
            code = struct.unpack("<i", f.read(16)[12:16])[0]
        dtype = DTYPES[code] if 0 <= code < len(DTYPES) else f"unsupported code {code}"
        print(f"feature file: {args.file}")
        print(f"  shape:        {fs.num_nodes:,} x {fs.feature_dim:,}")
        print(f"  element type: {dtype}")
    else:
        raise CliError(f"{args.file} is neither a graph file (.vne) nor a feature file (.vnd)")


def _load_starts(path, num_nodes):
    try:
        with open(path) as f:
            tokens = [t for line in f for t in line.split("#", 1)[0].split()]
        starts = np.array([int(t) for t in tokens], dtype=np.int64)
    except OSError as e:
        raise CliError(f"cannot read start nodes from {path}: {e.strerror}") from None
    except (ValueError, OverflowError) as e:
        raise CliError(f"cannot read start nodes from {path}: {e}") from None
    bad = starts[(starts < 0) | (starts >= num_nodes)]
    if bad.size:
        raise CliError(f"start node {bad[0]} is not a node of the graph (0 .. {num_nodes - 1})")
    return starts


class Progress:
    """A one-line progress bar on standard error with rate and time left."""

    def __init__(self, total, what):
        self.total, self.what, self.start = total, what, time.monotonic()
        self.tty = sys.stderr.isatty()
        self.last = 0.0

    def update(self, done):
        now = time.monotonic()
        if done < self.total and now - self.last < (0.2 if self.tty else 5.0):
            return
        self.last = now
        elapsed = max(now - self.start, 1e-9)
        rate = done / elapsed
        left = (self.total - done) / rate if rate > 0 else 0.0
        width = 30
        filled = int(width * done / self.total) if self.total else width
        bar = "#" * filled + "-" * (width - filled)
        line = (f"[{bar}] {done:,}/{self.total:,} {self.what} "
                f"{rate:,.0f}/s, {int(left) // 60}:{int(left) % 60:02d} left")
        sys.stderr.write(("\r" if self.tty else "") + line + ("" if self.tty else "\n"))
        sys.stderr.flush()

    def close(self):
        if self.tty:
            sys.stderr.write("\n")


def walk(args):
    if args.length < 0:
        raise CliError("--length must be 0 or more")
    if args.walks_per_node < 1:
        raise CliError("--walks-per-node must be 1 or more")
    if args.uniform and (args.p is not None or args.q is not None):
        raise CliError("--uniform takes no --p or --q")
    p = 1.0 if args.p is None else args.p
    q = 1.0 if args.q is None else args.q
    if not (np.isfinite(p) and np.isfinite(q) and p > 0 and q > 0):
        raise CliError("--p and --q must be finite and greater than 0")
    out_kind = os.path.splitext(args.out)[1].lower()
    if out_kind not in (".npy", ".txt"):
        raise CliError("--out must end in .npy or .txt")

    g = _vornet().Graph(args.graph)
    nodes = _load_starts(args.starts, g.num_nodes) if args.starts else np.arange(g.num_nodes, dtype=np.int64)
    total = nodes.size * args.walks_per_node
    width = args.length + 1
    batch = max(1, args.batch_size)

    tmp = args.out + ".partial"
    if out_kind == ".npy":
        sink = np.lib.format.open_memmap(tmp, mode="w+", dtype=np.int64, shape=(total, width))
    else:
        sink = open(tmp, "w")
    progress = Progress(total, "walks")
    done = 0
    try:
        for _ in range(args.walks_per_node):
            for lo in range(0, nodes.size, batch):
                starts = nodes[lo:lo + batch]
                if args.uniform:
                    rows = g.batch_random_walk_uniform(starts, args.length)
                else:
                    rows = g.batch_random_walk(starts, args.length, p, q)
                if out_kind == ".npy":
                    sink[done:done + len(rows)] = rows
                else:
                    np.savetxt(sink, rows, fmt="%d")
                done += len(rows)
                progress.update(done)
        if out_kind == ".npy":
            sink.flush()
        else:
            sink.close()
        del sink
        os.replace(tmp, args.out)  # a finished file appears only when complete
    except BaseException:
        if out_kind == ".txt":
            sink.close()
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise
    finally:
        progress.close()
    print(f"wrote {total:,} walks of {args.length} steps to {args.out}", file=sys.stderr)


def build_parser():
    parser = argparse.ArgumentParser(
        prog="vornet",
        description="Random walks and neighbour samples from memory-mapped graph files.",
    )
    sub = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    p = sub.add_parser("convert-edges", help="convert a CSV edge list to a graph file (.vne)",
                       description="Convert a CSV edge list (src,dst[,weight] per line, an optional "
                                   "header line) to a graph file. Node ids must be 0 .. N-1.")
    p.add_argument("input", metavar="IN.csv", help="the edge list to read")
    p.add_argument("output", metavar="OUT.vne", help="the graph file to write (an existing file is replaced)")
    p.add_argument("--directed", action="store_true",
                   help="store each line as one edge src -> dst (default: both directions)")
    p.set_defaults(run=convert_edges)

    p = sub.add_parser("convert-features", help="convert a CSV feature table to a feature file (.vnd)",
                       description="Convert a CSV table (node id, then the feature values) to a "
                                   "feature file of one element type.")
    p.add_argument("input", metavar="IN.csv", help="the feature table to read")
    p.add_argument("output", metavar="OUT.vnd", help="the feature file to write (an existing file is replaced)")
    p.add_argument("--dtype", required=True, choices=DTYPES, help="element type of the file")
    p.set_defaults(run=convert_features)

    p = sub.add_parser("info", help="describe a graph file or a feature file",
                       description="Print what a graph file (.vne) or feature file (.vnd) holds.")
    p.add_argument("file", metavar="FILE", help="a .vne graph file or a .vnd feature file")
    p.set_defaults(run=info)

    p = sub.add_parser("walk", help="write random walks from every node (or given start nodes)",
                       description="Write random walks to a .npy (int64 matrix) or .txt file "
                                   "(one walk per line), batch by batch, in bounded memory.")
    p.add_argument("graph", metavar="GRAPH.vne", help="the graph file to walk")
    p.add_argument("--length", type=int, required=True, help="steps per walk (a row holds length + 1 nodes)")
    p.add_argument("--walks-per-node", type=int, default=1, metavar="R", help="walks from each start node (default 1)")
    p.add_argument("--p", type=float, help="return parameter of the second-order walk (default 1)")
    p.add_argument("--q", type=float, help="in-out parameter of the second-order walk (default 1)")
    p.add_argument("--uniform", action="store_true", help="uniform first-order walks, ignoring weights")
    p.add_argument("--starts", metavar="FILE", help="start nodes, whitespace separated (default: every node)")
    p.add_argument("--out", required=True, metavar="OUT.npy|OUT.txt",
                   help="where the walks go; the suffix chooses the format")
    p.add_argument("--batch-size", type=int, default=65536, help="start nodes per batch (default 65536)")
    p.set_defaults(run=walk)
    return parser


def main(argv=None):
    args = build_parser().parse_args(argv)
    try:
        args.run(args)
    except CliError as e:
        print(f"vornet: error: {e}", file=sys.stderr)
        return 2
    except (RuntimeError, ValueError, OSError, MemoryError) as e:
        print(f"vornet: error: {e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("vornet: interrupted", file=sys.stderr)
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())
