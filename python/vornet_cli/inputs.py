"""Opening what a command reads: regular files only (or a pipe where a stream
will do), the engine's graph and feature files with the engine's reason when
they are refused, and the original ids the converter wrote beside a
relabelled graph."""

import os
import re
import stat

from .common import CliError, _vornet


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


def _read_magic(path):
    fd = _open_regular(path)
    try:
        return os.pread(fd, 8, 0)
    finally:
        os.close(fd)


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
