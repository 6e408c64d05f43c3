"""The `vornet` command line: convert CSV files, inspect graph and feature files,
and write random walks for every node of a graph, in bounded memory."""

import argparse
import contextlib
import errno
import io
import os
import re
import signal
import stat
import sys
import tempfile
import threading
import time

try:
    import numpy as np
except KeyboardInterrupt:  # Ctrl-C while the command starts up
    sys.stderr.write("vornet: interrupted\n")
    sys.exit(130)

DTYPES = ("int32", "int64", "float32", "float64")


class CliError(Exception):
    """A problem reported as one line; `code` is the exit status: 2 for the
    user's input, 1 for what the system refused."""

    def __init__(self, message, code=2):
        super().__init__(message)
        self.code = code


class Terminated(BaseException):
    """SIGTERM, raised like KeyboardInterrupt so that the output is abandoned cleanly."""


def _vornet():
    import vornet

    return vornet


def ids_path(graph):
    """Where the converter put the original ids of `graph`."""
    from vornet._files import ids_path as beside_target

    return beside_target(graph)


def _open_regular(path, what="", must_open=True, allow_pipe=False):
    """Opens `path` for reading, refusing anything but a regular file (or a pipe,
    when `allow_pipe`: a stream read to its end, as from `<(...)`, whose open
    waits for a writer as a shell's would). O_NONBLOCK keeps the open itself
    from waiting for a writer when a FIFO is not allowed. Unless `must_open`, a
    file that cannot be opened gives None."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC | (0 if allow_pipe else os.O_NONBLOCK))
    except OSError as e:
        if not must_open:
            return None
        raise CliError(f"cannot read {what}{path}: {e.strerror}") from None
    mode = os.fstat(fd).st_mode
    if not (stat.S_ISREG(mode) or (allow_pipe and stat.S_ISFIFO(mode))):
        os.close(fd)
        raise CliError(f"cannot read {what}{path}: not a regular file")
    os.set_blocking(fd, True)
    return fd


def _check_regular(path):
    os.close(_open_regular(path))


def _open_store(kind, path):
    """A Graph or FeatureStore; a file the engine cannot open or map is named
    with the engine's reason."""
    try:
        return kind(path)
    except RuntimeError as e:
        raise CliError(f"cannot read {path}: {e}") from None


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


def _read_magic(path):
    fd = _open_regular(path)
    try:
        return os.pread(fd, 8, 0)
    finally:
        os.close(fd)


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


class OutputFile:
    """The file behind `--out`, written through the engine's output file (the one
    the converters use): the target is locked when this is made, the content goes
    to an unnamed file in the target's folder whose blocks are reserved before
    they are written, and it takes the target's name, mode and owner only at
    commit(). A symlinked target is written through. Abandoning it leaves
    nothing behind."""

    def __init__(self, path):
        self.shown = path
        self._file = None
        self._file = self._call(_vornet()._OutputFile, path)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.abandon()

    def _call(self, function, *args):
        try:
            return function(*args)
        except RuntimeError as e:
            # The engine says "<what>: <path>: <reason>"; the user gets the reason.
            reason = str(e).split(f": {self.shown}: ", 1)[-1]
            if reason == "another writer is writing it":
                reason = "another vornet process is writing it"
            elif reason in ("not a regular file", os.strerror(errno.EISDIR)) and \
                    os.path.isdir(self.shown):
                reason = "it is a folder"
            raise CliError(f"cannot write {self.shown}: {reason}", 1) from None

    def create(self):
        """Creates the unnamed file; the lock was taken before."""
        self._call(self._file.create)

    def reserve(self, offset, length):
        """Allocates the blocks of a range before it is written: a full disk fails
        here, with the file still unnamed."""
        self._call(self._file.reserve, offset, length)

    def write_at(self, offset, data):
        self._call(self._file.write_at, offset, memoryview(data).cast("B"))

    def commit(self):
        """Makes the written bytes durable and gives them the target's name."""
        self._call(self._file.commit)

    def abandon(self):
        """Drops the unnamed file unless it became the target, and the lock."""
        if self._file is not None:
            self._file.abandon()


class Progress:
    """A one-line progress bar on standard error with rate and time left."""

    def __init__(self, total, what):
        self.total, self.what, self.start = total, what, time.monotonic()
        self.tty = sys.stderr is not None and sys.stderr.isatty()
        self.last = 0.0

    def update(self, done):
        now = time.monotonic()
        if sys.stderr is None or done < self.total and now - self.last < (0.2 if self.tty else 5.0):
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


def _npy_header(shape):
    header = io.BytesIO()
    np.lib.format.write_array_header_1_0(
        header, {"descr": np.lib.format.dtype_to_descr(np.dtype("<i8")),
                 "fortran_order": False, "shape": shape})
    return header.getvalue()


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


def _text_walks(rows, lengths):
    """One walk per line, its nodes separated by spaces; each row cut to its
    length when lengths are given, so that a walk that ended at a node without
    out-edges does not repeat it."""
    text = io.BytesIO()
    if len(rows) == 0:
        return text.getbuffer()
    whole = lengths is None or bool((lengths == rows.shape[1]).all())
    if whole and rows.dtype.kind == "i":
        np.savetxt(text, rows, fmt="%d")
    else:
        if whole:
            lengths = np.full(len(rows), rows.shape[1])
        lines = [" ".join(map(str, row[:n].tolist())) for row, n in zip(rows, lengths.tolist())]
        # UTF-8, as the ids came; an id that was not UTF-8 in the edge list was
        # read back with surrogateescape and goes out as its original bytes.
        text.write(("\n".join(lines) + "\n").encode("utf-8", "surrogateescape"))
    return text.getbuffer()


def _original_ids(graph, out_kind):
    """The ids the edge list used, from the file the converter wrote beside a
    relabelled graph, checked against the graph; None when there is none, since
    the node numbers of a graph converted without relabelling are its original
    ids. With out_kind None, only the check."""
    path = ids_path(graph)
    fd = _open_regular(path, "original ids from ", must_open=False)
    if fd is None:
        if os.path.lexists(path):
            raise CliError(f"cannot read original ids from {path}")
        return None
    os.close(fd)
    try:
        ids = _vornet().read_node_ids(path, graph)
    except ValueError as e:
        raise CliError(str(e)) from None
    except RuntimeError as e:
        raise CliError(f"cannot read original ids from {path}: {e}") from None
    if out_kind == ".npy" and ids.dtype.kind != "i":
        raise CliError("--original-ids: the ids are text; write the walks to a .txt file")
    if out_kind == ".txt" and ids.dtype.kind != "i":
        # A text walk separates ids by white space: an id holding some would
        # read back as two.
        text = "\n".join(ids.tolist())
        found = re.search(r"[^\S\n]", text)
        if found:
            node = text.count("\n", 0, found.start())
            raise CliError(f"--original-ids: the id of node {node}, {str(ids[node])!r}, holds white "
                           "space, which would split it in a .txt walk; write node numbers "
                           "(without --original-ids) or convert ids without white space")
    return ids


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


_COPY_PIECE = 16 << 20


def embed(args):
    try:
        import gensim  # noqa: F401  (only to say what is missing)
    except ImportError:
        raise CliError("embed needs gensim: pip install 'vornet[embed]'", 1) from None
    vornet = _vornet()
    options = {name: getattr(args, name) for name in (
        "dimensions", "walk_length", "walks_per_node", "window", "epochs", "p", "q", "workers", "seed",
        "directed")}
    # Locked before the input is read, as walk's output is; the text is written
    # where the walks were, then replaces OUT.
    with OutputFile(args.output) as out, tempfile.TemporaryDirectory(prefix="vornet-embed-") as folder:
        vectors = vornet.embed(args.input, workdir=folder, **options)
        text = os.path.join(folder, "vectors.txt")
        vectors.save_word2vec_format(text)
        # Copied in pieces: the text of a big graph's vectors is gigabytes.
        size = os.path.getsize(text)
        out.create()
        out.reserve(0, size)
        with open(text, "rb") as f:
            offset = 0
            while piece := f.read(_COPY_PIECE):
                out.write_at(offset, piece)
                offset += len(piece)
        out.commit()
    print(f"wrote {len(vectors):,} embeddings of dimension {vectors.vector_size} to {args.output}",
          file=sys.stderr)


class _Version(argparse.Action):
    """--version, importing the module only when asked."""

    def __init__(self, option_strings, dest, help=None):
        super().__init__(option_strings, dest, nargs=0, default=argparse.SUPPRESS, help=help)

    def __call__(self, parser, namespace, values, option_string=None):
        print(f"vornet {_vornet().__version__}")
        parser.exit()


def build_parser():
    parser = argparse.ArgumentParser(
        prog="vornet",
        description="Random walks and neighbour samples from memory-mapped graph files.",
    )
    parser.add_argument("--version", action=_Version, help="print the version and exit")
    sub = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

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

    p = sub.add_parser("info", help="describe a graph file or a feature file",
                       description="Print what a graph file (.vne) or feature file (.vnd) holds.")
    p.add_argument("file", metavar="FILE", help="a .vne graph file or a .vnd feature file")
    p.set_defaults(run=info)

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

    p = sub.add_parser("embed", help="write node2vec embeddings of a graph (needs gensim)",
                       description="Train node2vec embeddings (skip-gram on second-order walks) "
                                   "and write them in word2vec's text format, keyed by the ids of "
                                   "the edge list. Defaults are PecanPy's and fastnode2vec's.")
    p.add_argument("input", metavar="GRAPH_OR_EDGE_LIST",
                   help="a graph file (.vne) or an edge list (converted first)")
    p.add_argument("output", metavar="OUT", help="the word2vec text file to write")
    p.add_argument("--dimensions", type=int, default=128, help="default 128")
    p.add_argument("--walk-length", type=int, default=80, help="nodes per walk (default 80)")
    p.add_argument("--walks-per-node", type=int, default=10, help="default 10")
    p.add_argument("--window", type=int, default=10, help="context window (default 10)")
    p.add_argument("--epochs", type=int, default=1, help="default 1")
    p.add_argument("--p", type=float, default=1.0, help="return parameter (default 1)")
    p.add_argument("--q", type=float, default=1.0, help="in-out parameter (default 1)")
    p.add_argument("--workers", type=int, help="training threads (default: all cores)")
    p.add_argument("--seed", type=int, help="makes the walks reproducible")
    p.add_argument("--directed", action="store_true",
                   help="an edge list's lines are directed edges (default: both directions)")
    p.set_defaults(run=embed)
    return parser


def _file_state(path):
    """What tells a replaced file from the one that was there before."""
    if path is None:
        return None
    try:
        st = os.stat(path)
    except OSError:
        return None
    return st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns


def _raise_terminated(signum, frame):
    raise Terminated


def main(argv=None):
    """Runs one command; returns its exit status. With argv None (the command
    line itself) a Ctrl-C at any moment, start-up and exit included, ends in
    130 and "vornet: interrupted" (or 0 once the output was replaced)."""
    state = {"output": None, "before": None}
    try:
        code = _run(argv, state)
    except (KeyboardInterrupt, Terminated) as e:
        code = _stopped(e, state)
        _exit_if_threads_linger(code)
    if argv is None:
        # The outcome is decided: a Ctrl-C while the interpreter exits must not
        # turn it into a traceback and another status.
        signal.signal(signal.SIGINT, signal.SIG_IGN)
    return code


def _exit_if_threads_linger(code):
    """Ends the process at once when a library's worker threads still run
    (gensim's trainers, stopped mid-epoch): the interpreter would wait for them
    to finish their work before exiting, long after the outcome was decided."""
    if any(t.is_alive() and not t.daemon and t is not threading.main_thread()
           for t in threading.enumerate()):
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(code)


def _stopped(e, state):
    what, code = ("interrupted", 130) if isinstance(e, KeyboardInterrupt) else \
        ("terminated", 128 + signal.SIGTERM)
    output = state["output"]
    # A command that finished before it saw the signal has replaced its output:
    # report what happened, not a stop.
    if output is None or _file_state(output) == state["before"]:
        print(f"vornet: {what}", file=sys.stderr)
        return code
    print(f"vornet: {what} after {output} was complete", file=sys.stderr)
    return 0


def _run(argv, state):
    args = build_parser().parse_args(argv)
    output = getattr(args, "output", None) or getattr(args, "out", None)
    state["before"] = _file_state(output)
    state["output"] = output
    # A walk notices SIGTERM between batches and abandons its output; a conversion
    # keeps the default action, which ends it at once.
    handle_term = args.run is walk
    if handle_term:
        previous = signal.signal(signal.SIGTERM, _raise_terminated)
    try:
        args.run(args)
    except CliError as e:
        print(f"vornet: error: {e}", file=sys.stderr)
        return e.code
    except ValueError as e:
        # The engine refused the input.
        print(f"vornet: error: {e}", file=sys.stderr)
        return 2
    except (RuntimeError, OSError, MemoryError) as e:
        print(f"vornet: error: {e}", file=sys.stderr)
        return 1
    finally:
        if handle_term:
            signal.signal(signal.SIGTERM, previous)
    return 0

