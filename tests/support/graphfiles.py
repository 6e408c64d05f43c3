"""Writes graph files byte by byte, independently of the module's converter, so
that tests can build valid and hostile files alike."""

import struct

import numpy as np

import vornet

HEADER = struct.Struct("<8sQQQQqqQ")  # magic .. flags, 64 bytes
MAGIC = vornet._GRAPH_MAGIC  # the engine's one definition

# Byte offsets of the header fields, for struct.pack_into in hostile-file tests.
FIELD = {
    "magic": 0,
    "offsets_bytes": 8,
    "neighbours_bytes": 16,
    "offsets_start": 24,
    "neighbours_start": 32,
    "num_nodes": 40,
    "num_edges": 48,
    "flags": 56,
}


def align64(x):
    return (x + 63) // 64 * 64


def graph_bytes(adjacency, weights=None, num_nodes=None):
    """The bytes of a graph file.

    adjacency: list of neighbour lists, one per node (node i's list at index i).
    weights: None, or a list of weight lists parallel to adjacency.
    """
    n = len(adjacency) if num_nodes is None else num_nodes
    offsets = np.zeros(n + 1, dtype="<i8")
    for i, nbrs in enumerate(adjacency):
        offsets[i + 1] = offsets[i] + len(nbrs)
    e = int(offsets[-1]) if n else 0
    neighbours = np.array([v for nbrs in adjacency for v in nbrs], dtype="<i8")
    nbr_start = align64(64 + (n + 1) * 8)
    size = nbr_start + 8 * e
    if weights is not None:
        w_start = align64(nbr_start + 8 * e)
        size = w_start + 4 * e
    buf = bytearray(size)
    HEADER.pack_into(buf, 0, MAGIC, (n + 1) * 8, 8 * e, 64, nbr_start, n, e,
                     1 if weights is not None else 0)
    buf[64:64 + 8 * (n + 1)] = offsets.tobytes()
    buf[nbr_start:nbr_start + 8 * e] = neighbours.tobytes()
    if weights is not None:
        flat = np.array([w for ws in weights for w in ws], dtype="<f4")
        buf[w_start:w_start + 4 * e] = flat.tobytes()
    return bytes(buf)


def write_graph(path, adjacency, weights=None):
    path.write_bytes(graph_bytes(adjacency, weights))
    return str(path)
