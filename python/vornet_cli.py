"""The `vornet` command line: convert CSV files, inspect graph and feature files,
and write random walks for every node of a graph, in bounded memory."""

import argparse
import errno
import fcntl
import io
import os
import secrets
import signal
import socket
import stat
import sys
import tempfile
import time

import numpy as np

GRAPH_MAGIC = b"vornedge"
FEATURE_MAGIC = b"VNDATA26"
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


def _open_regular(path, what="", must_open=True, allow_pipe=False):
    """Opens `path` for reading, refusing anything but a regular file (or a pipe,
    when `allow_pipe`: a stream read to its end, as from `<(...)`). O_NONBLOCK
    keeps the open itself from waiting for a writer when the path is a FIFO.
    Unless `must_open`, a file that cannot be opened gives None, for the engine
    to report in its own words."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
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
    fd = _open_regular(path, must_open=False)
    if fd is not None:
        os.close(fd)


def _refuse_same_file(input_path, output_path):
    """A converter reads its input to the end before replacing its output, so an
    output that is the input (by name, link or symlink) would destroy it."""
    try:
        a, b = os.stat(input_path), os.stat(output_path)
    except OSError:
        return
    if (a.st_dev, a.st_ino) == (b.st_dev, b.st_ino):
        raise CliError(f"{output_path} is the input file {input_path}; choose another output")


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
    _refuse_same_file(args.input, args.output)
    _vornet().convert_edge_list(args.input, args.output, directed=args.directed, sep=args.sep,
                                header=args.header, relabel=args.relabel, strict=args.strict,
                                quiet=args.quiet)


def convert_features(args):
    _check_regular(args.input)
    _refuse_same_file(args.input, args.output)
    vornet = _vornet()
    vornet.convert_csv_to_vnd(args.input, args.output, getattr(vornet, args.dtype.upper()))


def _read_magic(path):
    fd = _open_regular(path)
    try:
        return os.pread(fd, 8, 0)
    finally:
        os.close(fd)


def _element_type(fs):
    """The element type as the store reports it: the dtype of the arrays it returns."""
    try:
        sample = fs.get_data(0) if fs.num_nodes else fs.get_tensor()
    except RuntimeError as e:
        return f"unreadable ({e})"
    return sample.dtype.name


def info(args):
    magic = _read_magic(args.file)
    vornet = _vornet()
    if magic == GRAPH_MAGIC:
        g = vornet.Graph(args.file)
        degrees = np.fromiter(map(g.get_degree, range(g.num_nodes)), dtype=np.int64,
                              count=g.num_nodes)
        print(f"graph file: {args.file}")
        print(f"  nodes:   {g.num_nodes:,}")
        # The file does not say whether its edges were directed.
        print(f"  entries: {g.num_edges:,}")
        print(f"  weights: {'yes' if g.has_weights else 'no'}")
        if os.path.isfile(args.file + ".ids"):
            print(f"  ids:     relabelled; the original ids are in {args.file}.ids")
        if g.num_nodes:
            print(f"  degree:  min {degrees.min():,}, median {int(np.median(degrees)):,}, "
                  f"mean {degrees.mean():.2f}, max {degrees.max():,}")
            print(f"  nodes without out-edges: {int(np.count_nonzero(degrees == 0)):,}")
    elif magic == FEATURE_MAGIC:
        fs = vornet.FeatureStore(args.file)
        print(f"feature file: {args.file}")
        print(f"  shape:        {fs.num_nodes:,} x {fs.feature_dim:,}")
        print(f"  element type: {_element_type(fs)}")
    else:
        raise CliError(f"{args.file} is neither a graph file (.vne) nor a feature file (.vnd)")


def _load_starts(path, num_nodes):
    what = "start nodes from "
    try:
        with open(_open_regular(path, what, allow_pipe=True)) as f:
            tokens = [t for line in f for t in line.split("#", 1)[0].split()]
        starts = np.array([int(t) for t in tokens], dtype=np.int64)
    except OSError as e:
        raise CliError(f"cannot read {what}{path}: {e.strerror}") from None
    except (ValueError, OverflowError) as e:
        raise CliError(f"cannot read {what}{path}: {e}") from None
    bad = starts[(starts < 0) | (starts >= num_nodes)]
    if bad.size:
        raise CliError(f"start node {bad[0]} is not a node of the graph (0 .. {num_nodes - 1})")
    return starts


def _fnv1a64(data):
    h = 0xCBF29CE484222325
    for byte in data:
        h = ((h ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def _resolve_output(path):
    """The folder and name that a write to `path` lands on: symlinks at the final
    component are followed (a dangling one to the path it names), the folder is
    made canonical."""
    current = os.path.join(os.getcwd(), path)
    for _ in range(40):
        folder, name = os.path.split(current)
        if name in ("", ".", ".."):
            raise CliError(f"cannot write {path}: it is a folder", 1)
        folder = os.path.realpath(folder)
        current = os.path.join(folder, name)
        try:
            link = os.readlink(current)
        except OSError:
            return folder, name
        current = os.path.join(folder, link)
    raise CliError(f"cannot write {path}: {os.strerror(errno.ELOOP)}", 1)


def _take_write_lock(folder, name, shown):
    """Binds the abstract socket that names the target, the same name the
    converters bind: one writer per file, released by the kernel on exit."""
    try:
        st = os.stat(folder)
    except OSError as e:
        raise CliError(f"cannot write {shown}: {e.strerror}", 1) from None
    key = f"vornet-write-lock/{st.st_dev:x}/{st.st_ino:x}/{_fnv1a64(os.fsencode(name)):016x}"
    lock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)  # close-on-exec by default
    try:
        lock.bind(b"\0" + key.encode("ascii"))
    except OSError as e:
        lock.close()
        if e.errno == errno.EADDRINUSE:
            raise CliError(f"cannot write {shown}: another vornet process is writing it",
                           1) from None
        raise CliError(f"cannot write {shown}: {e.strerror}", 1) from None
    return lock


def _above_standard_streams(fd):
    """Moves a descriptor off 0, 1 and 2, which a daemon may have closed: a print
    must never land in the output."""
    if fd > 2:
        return fd
    moved = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 3)
    os.close(fd)
    return moved


class OutputFile:
    """The file behind `--out`: written into an unnamed temporary file in the
    target's folder (a named hidden one where the file system has no O_TMPFILE),
    its blocks reserved before they are written, synced, and given the target's
    name by one rename only when complete. The target keeps its mode and owner;
    a symlinked target is written through. Abandoning it leaves nothing behind."""

    def __init__(self, path):
        self.shown = path
        self.folder, self.name = _resolve_output(path)
        self.target = os.path.join(self.folder, self.name)
        self.fd, self.temp = -1, None
        self.lock = _take_write_lock(self.folder, self.name, path)
        try:
            self.old = self._existing_target()
            self.fd = self._create()
        except BaseException:
            self.abandon()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.abandon()

    def _fail(self, e, detail=""):
        return CliError(f"cannot write {self.shown}: {e.strerror}{detail}", 1)

    def _existing_target(self):
        try:
            st = os.stat(self.target)
        except FileNotFoundError:
            return None
        except OSError as e:
            raise self._fail(e) from None
        if stat.S_ISDIR(st.st_mode):
            raise CliError(f"cannot write {self.shown}: it is a folder", 1)
        if not stat.S_ISREG(st.st_mode):
            raise CliError(f"cannot write {self.shown}: not a regular file", 1)
        if not os.access(self.target, os.W_OK):
            raise CliError(f"cannot write {self.shown}: {os.strerror(errno.EACCES)}", 1)
        return st

    def _temp_name(self):
        # Hidden, unique, and in the target's folder so that the rename is atomic;
        # the name is cut (in bytes) to stay within NAME_MAX.
        stem = os.fsdecode(os.fsencode(self.name)[:180])
        return os.path.join(self.folder, f".{stem}.{os.getpid()}-{secrets.token_hex(6)}.tmp")

    def _create(self):
        flags = os.O_RDWR | os.O_CLOEXEC
        try:
            fd = _open_unnamed(self.folder, flags)
            if fd is not None:
                return _above_standard_streams(fd)
            for _ in range(100):
                # Named before the file exists: Ctrl-C right after the open
                # still finds the name to remove.
                self.temp = self._temp_name()
                try:
                    fd = os.open(self.temp, flags | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o666)
                except FileExistsError:
                    self.temp = None
                    continue
                return _above_standard_streams(fd)
            raise OSError(errno.EEXIST, os.strerror(errno.EEXIST))
        except OSError as e:
            self.temp = None  # not created: the name may be another's
            raise self._fail(e) from None

    def reserve(self, offset, length):
        """Allocates the blocks of a range before it is written: a full disk fails
        here, with the file still unnamed."""
        if length <= 0:
            return
        try:
            os.posix_fallocate(self.fd, offset, length)
        except OSError as e:
            raise self._fail(e, f" ({offset + length:,} bytes needed)") from None

    def write_at(self, offset, data):
        view = memoryview(data).cast("B")  # a count of bytes, whatever the element type
        try:
            while view:
                written = os.pwrite(self.fd, view, offset)
                view, offset = view[written:], offset + written
        except OSError as e:
            raise self._fail(e) from None

    def commit(self):
        """Makes the written bytes durable and gives them the target's name."""
        try:
            os.fsync(self.fd)
            if self.old is not None:
                self._keep_owner_and_mode()
            folder = os.open(self.folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
            try:
                if self.temp is None:
                    self._name_unnamed(folder)
                os.replace(self.temp, self.target)
                self.temp = None
                os.fsync(folder)  # the rename itself reaches the disk
            finally:
                os.close(folder)
        except OSError as e:
            raise self._fail(e) from None

    def _keep_owner_and_mode(self):
        old = self.old
        if (old.st_uid, old.st_gid) != (os.geteuid(), os.getegid()):
            try:
                os.fchown(self.fd, old.st_uid, old.st_gid)
            except PermissionError:
                pass  # only root may give a file away; the file is then ours
        os.fchmod(self.fd, stat.S_IMODE(old.st_mode))

    def _name_unnamed(self, folder):
        """Links the unnamed file into the folder under a temporary name, kept
        in self.temp from before the link exists (see _create)."""
        for _ in range(100):
            self.temp = self._temp_name()
            try:
                # linkat with AT_SYMLINK_FOLLOW, which a plain link() would not use:
                # the /proc entry is what names the open file.
                os.link(f"/proc/self/fd/{self.fd}", os.path.basename(self.temp),
                        dst_dir_fd=folder, follow_symlinks=True)
            except FileExistsError:
                self.temp = None
                continue
            except OSError:
                self.temp = None
                raise
            return
        raise OSError(errno.EEXIST, os.strerror(errno.EEXIST))

    def abandon(self):
        """Closes everything; removes the temporary file unless it became the target."""
        if self.temp is not None:
            try:
                os.unlink(self.temp)
            except OSError:
                pass
            self.temp = None
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1
        self.lock.close()


def _open_unnamed(folder, flags):
    """An O_TMPFILE descriptor in `folder`, or None where the file system (or
    a missing /proc, through which it gets its name) does not allow one."""
    tmpfile = getattr(os, "O_TMPFILE", 0)
    if not tmpfile:
        return None
    try:
        fd = os.open(folder, flags | tmpfile, 0o666)
    except OSError as e:
        if e.errno in (errno.EOPNOTSUPP, errno.EISDIR, errno.EINVAL):
            return None
        raise
    if not os.path.exists(f"/proc/self/fd/{fd}"):
        os.close(fd)
        return None
    return fd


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

    _check_regular(args.graph)
    g = _vornet().Graph(args.graph)
    ids = _original_ids(args.graph, g.num_nodes, out_kind) if args.original_ids else None
    if args.starts:
        nodes = _load_starts(args.starts, g.num_nodes)
    else:
        nodes = np.arange(g.num_nodes, dtype=np.int64)
    total = nodes.size * args.walks_per_node
    width = args.length + 1
    batch = max(1, args.batch_size)

    with OutputFile(args.out) as out:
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
                    if ids is not None:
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
    if lengths is None or bool((lengths == rows.shape[1]).all()):
        # UTF-8, as the ids came: savetxt's own default, latin-1, fails on most scripts.
        np.savetxt(text, rows, fmt="%d" if rows.dtype.kind == "i" else "%s", encoding="utf-8")
    else:
        lines = [" ".join(map(str, row[:n].tolist())) for row, n in zip(rows, lengths.tolist())]
        text.write(("\n".join(lines) + "\n").encode("utf-8"))
    return text.getbuffer()


def _original_ids(graph, num_nodes, out_kind):
    """The ids the edge list used, from the file the converter wrote beside a
    relabelled graph; None when there is none, since the node numbers of a graph
    converted without relabelling are its original ids."""
    path = graph + ".ids"
    fd = _open_regular(path, "original ids from ", must_open=False)
    if fd is None:
        if os.path.lexists(path):
            raise CliError(f"cannot read original ids from {path}")
        return None
    os.close(fd)
    ids = _vornet().read_node_ids(path)
    if ids.size != num_nodes:
        raise CliError(f"{path} holds {ids.size:,} ids but {graph} has {num_nodes:,} nodes; "
                       "convert the edge list again")
    if out_kind == ".npy" and ids.dtype.kind != "i":
        raise CliError("--original-ids: the ids are text; write the walks to a .txt file")
    return ids


def _walk_batch(g, starts, length, uniform, p, q):
    try:
        if uniform:
            return g.batch_random_walk_uniform(starts, length)
        return g.batch_random_walk(starts, length, p, q)
    except (MemoryError, ValueError):
        # The only ValueError a batch raises is the length error of its buffer.
        need = len(starts) * (length + 1) * 8
        raise CliError(f"not enough memory for a batch of {len(starts):,} walks of {length:,} "
                       f"steps ({need:,} bytes); lower --batch-size or --length", 1) from None


def embed(args):
    try:
        import gensim  # noqa: F401  (only to say what is missing)
    except ImportError:
        raise CliError("embed needs gensim: pip install 'vornet[embed]'", 1) from None
    vornet = _vornet()
    options = {name: getattr(args, name) for name in (
        "dimensions", "walk_length", "walks_per_node", "window", "epochs", "p", "q", "workers", "seed",
        "directed")}
    # The text is written where the walks were, then replaces OUT as walk's output does.
    with tempfile.TemporaryDirectory(prefix="vornet-embed-") as folder:
        vectors = vornet.embed(args.input, workdir=folder, **options)
        text = os.path.join(folder, "vectors.txt")
        vectors.save_word2vec_format(text)
        with open(text, "rb") as f:
            data = f.read()
    with OutputFile(args.output) as out:
        out.reserve(0, len(data))
        out.write_at(0, data)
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
                   help="start nodes, whitespace separated (default: every node)")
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
    args = build_parser().parse_args(argv)
    output = getattr(args, "output", None) or getattr(args, "out", None)
    before = _file_state(output)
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
    except (RuntimeError, ValueError, OSError, MemoryError) as e:
        print(f"vornet: error: {e}", file=sys.stderr)
        return 1
    except (KeyboardInterrupt, Terminated) as e:
        what, code = ("interrupted", 130) if isinstance(e, KeyboardInterrupt) else \
            ("terminated", 128 + signal.SIGTERM)
        # A command that finished before it saw the signal has replaced its output:
        # report what happened, not a stop.
        if _file_state(output) == before:
            print(f"vornet: {what}", file=sys.stderr)
            return code
        print(f"vornet: {what} after {output} was complete", file=sys.stderr)
        return 0
    finally:
        if handle_term:
            signal.signal(signal.SIGTERM, previous)
    return 0


if __name__ == "__main__":
    sys.exit(main())
