"""Where the files that go with a graph file lie, as the converters put them."""

import os


def ids_path(graph: str | os.PathLike[str]) -> str:
    """The original-ids file of a graph file: beside the file that a symlinked
    graph name points at, since that is the file the converter wrote."""
    path = os.fspath(graph)
    return (os.path.realpath(path) if os.path.islink(path) else path) + ".ids"
