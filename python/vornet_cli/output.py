"""The files a command writes, through the engine's output file (the one the
converters use), and the bytes of a walk file: the .npy header and the lines
of a .txt file."""

import errno
import io
import os

import numpy as np

from .common import CliError, _vornet


class OutputFile:
    """The file behind `--out`, written through the engine's output file: the
    target is locked when this is made, the content goes to an unnamed file in
    the target's folder whose blocks are reserved before they are written, and
    it takes the target's name, mode and owner only at commit(). A symlinked
    target is written through. Abandoning it leaves nothing behind."""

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


def _npy_header(shape):
    header = io.BytesIO()
    np.lib.format.write_array_header_1_0(
        header, {"descr": np.lib.format.dtype_to_descr(np.dtype("<i8")),
                 "fortran_order": False, "shape": shape})
    return header.getvalue()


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
