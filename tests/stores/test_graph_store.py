"""The graph store: opening graph files, the properties and the per-node lookups."""

import os
import struct

import numpy as np
import pytest
from support.graphfiles import FIELD, graph_bytes, write_graph
from support.process_state import mapped, open_fds

import vornet

NODE_TOO_LARGE = "NodeId is greater than number of nodes."
NODE_NEGATIVE = "NodeId is negative."

# 0 -> 1, 2, 2 (a repeated edge); 1 -> 1 (self-loop); 2 -> none; 3 -> 0, 9 (9 >= N)
ADJ = [[1, 2, 2], [1], [], [0, 9]]
WEIGHTS = [[0.5, 1.5, 2.0], [3.0], [], [0.0, 4.25]]


@pytest.fixture
def plain(tmp_path):
    return vornet.Graph(write_graph(tmp_path / "plain.vne", ADJ))


@pytest.fixture
def weighted(tmp_path):
    return vornet.Graph(write_graph(tmp_path / "weighted.vne", ADJ, WEIGHTS))




def test_properties_and_degrees(plain, weighted):
    for g, has_w in [(plain, False), (weighted, True)]:
        assert (g.num_nodes, g.num_edges, g.has_weights) == (4, 6, has_w)
        assert [g.get_degree(v) for v in range(6)] == [3, 1, 0, 2, 0, 0]
        # Ids outside the graph have no out-edges, negative ones included.
        assert [g.get_degree(v) for v in (-1, -(2**63), 2**63 - 1)] == [0, 0, 0]


def test_neighbours_and_weights(plain, weighted):
    for v, nbrs in enumerate(ADJ):
        a = weighted.get_neighbours(v)
        assert a.dtype == np.int64 and a.shape == (len(nbrs),)
        assert a.tolist() == nbrs
        w = weighted.get_weights(v)
        assert w.dtype == np.float32 and w.tolist() == WEIGHTS[v]
        assert plain.get_neighbours(v).tolist() == nbrs


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda g: g.get_neighbours(4), NODE_TOO_LARGE),
        (lambda g: g.get_weights(4), NODE_TOO_LARGE),
        (lambda g: g.get_weights(0), "Graph does not have weights"),
        (lambda g: g.get_neighbours(-1), NODE_NEGATIVE),
        (lambda g: g.get_weights(-1), NODE_NEGATIVE),
    ],
)
def test_lookup_errors(plain, call, message):
    with pytest.raises(RuntimeError) as exc:
        call(plain)
    assert str(exc.value) == message


def test_out_of_range_id_checked_before_weights(plain):
    with pytest.raises(RuntimeError, match="^NodeId is greater than number of nodes.$"):
        plain.get_weights(100)


@pytest.mark.parametrize("flags, has_weights",
                         [(0, False), (2, False), (0xFFFFFFFFFFFFFFFE, False), (1, True), (3, True)])
def test_only_flags_bit_0_means_weights(tmp_path, flags, has_weights):
    data = bytearray(graph_bytes(ADJ, WEIGHTS))
    struct.pack_into("<Q", data, FIELD["flags"], flags)
    path = tmp_path / "g.vne"
    path.write_bytes(data)
    assert vornet.Graph(str(path)).has_weights is has_weights


def test_empty_graph_and_isolated_node(tmp_path):
    g = vornet.Graph(write_graph(tmp_path / "g.vne", [[]]))
    assert (g.num_nodes, g.num_edges) == (1, 0)
    assert g.get_neighbours(0).shape == (0,)
    gw = vornet.Graph(write_graph(tmp_path / "w.vne", [[], [0]], [[], [1.0]]))
    assert gw.get_weights(0).dtype == np.float32 and gw.get_weights(0).shape == (0,)


@pytest.mark.parametrize(
    "content, message",
    [
        (None, "File open failed"),  # no such file
        ("dir", "File open failed"),
        (b"", "File mapping failed"),
        (b"vornedg", "Magic number of files DOESN'T match with actual magic number"),
        (b"VNDATA26" + bytes(56), "Magic number of files DOESN'T match with actual magic number"),
        (b"vornedge" + bytes(10), "Graph file is truncated: shorter than its 64-byte header"),
    ],
)
def test_open_errors_leave_nothing_open(tmp_path, content, message):
    path = tmp_path / "g.vne"
    if content == "dir":
        path.mkdir()
    elif content is not None:
        path.write_bytes(content)
    before = open_fds()
    with pytest.raises(RuntimeError) as exc:
        vornet.Graph(str(path))
    assert str(exc.value) == message
    assert open_fds() == before
    assert not mapped(str(path))


def test_open_keeps_no_descriptor_and_mapping_outlives_unlink(tmp_path):
    path = tmp_path / "g.vne"
    write_graph(path, ADJ)
    before = open_fds()
    g = vornet.Graph(str(path))
    assert open_fds() == before
    os.unlink(path)  # the mapping keeps the file's pages in use
    assert g.get_neighbours(0).tolist() == [1, 2, 2]


def _patched(field, value, fmt="<q", weights=True):
    data = bytearray(graph_bytes(ADJ, WEIGHTS if weights else None))
    struct.pack_into(fmt, data, FIELD[field], value)
    return bytes(data)


# Hostile headers: each lies about where the arrays are or how large they are.
@pytest.mark.parametrize(
    "data, message",
    [
        (_patched("num_nodes", -1), "negative num_nodes or num_edges"),
        (_patched("num_edges", -5), "negative num_nodes or num_edges"),
        (_patched("num_nodes", 2**62), "offsets array reaches past the end"),
        (_patched("num_nodes", 2**63 - 1), "offsets array reaches past the end"),
        (_patched("offsets_start", 2**64 - 8, "<Q"), "offsets array reaches past the end"),
        (_patched("num_edges", 1000), "neighbour array reaches past the end"),
        (_patched("neighbours_start", 2**64 - 64, "<Q"), "neighbour array reaches past the end"),
        (_patched("neighbours_start", 64, "<Q"), "neighbour array overlaps the offsets array"),
        (_patched("neighbours_bytes", 2**64 - 16, "<Q"), "weight array reaches past the end"),
        (_patched("neighbours_bytes", 4096, "<Q"), "weight array reaches past the end"),
        (_patched("offsets_start", 0, "<Q"), "an array overlaps the 64-byte header"),
        (_patched("offsets_start", 63, "<Q"), "an array overlaps the 64-byte header"),
        (_patched("neighbours_start", 8, "<Q"), "an array overlaps the 64-byte header"),
        (_patched("num_nodes", 2**63 - 1, weights=False), "offsets array reaches past the end"),
        (_patched("num_edges", 2**63 - 1), "neighbour array reaches past the end"),
        (_patched("num_edges", -(2**63)), "negative num_nodes or num_edges"),
        (graph_bytes(ADJ, WEIGHTS)[:-1], "weight array reaches past the end"),
        (graph_bytes(ADJ)[:-1], "neighbour array reaches past the end"),
    ],
)
def test_hostile_headers_refused_at_open(tmp_path, data, message):
    path = tmp_path / "bad.vne"
    path.write_bytes(data)
    with pytest.raises(RuntimeError, match=message):
        vornet.Graph(str(path))


@pytest.mark.parametrize("data", [
    graph_bytes(ADJ, WEIGHTS),                        # the control
    _patched("offsets_bytes", 12345, "<Q"),           # not read
    _patched("offsets_start", 71, "<Q"),              # rounded down to 64
    _patched("neighbours_start", 128 + 7, "<Q"),      # rounded down to 128
    _patched("neighbours_bytes", 2**63, "<Q", weights=False),  # only places the weights
    graph_bytes(ADJ, WEIGHTS) + b"trailing bytes",    # a longer file
])
def test_headers_that_keep_the_layout_open(tmp_path, data):
    path = tmp_path / "ok.vne"
    path.write_bytes(data)
    g = vornet.Graph(str(path))
    assert (g.num_nodes, g.num_edges) == (4, 6)
    assert [g.get_neighbours(v).tolist() for v in range(4)] == ADJ


@pytest.mark.parametrize(
    "offsets",
    [
        [0, 3, 1, 4, 6],   # decreasing
        [0, 3, 4, 4, 99],  # beyond num_edges
        [-8, 3, 4, 4, 6],  # negative
    ],
)
def test_corrupt_offsets_raise_instead_of_reading_outside(tmp_path, offsets):
    data = bytearray(graph_bytes(ADJ))
    data[64:64 + 8 * 5] = np.array(offsets, dtype="<i8").tobytes()
    path = tmp_path / "bad.vne"
    path.write_bytes(data)
    g = vornet.Graph(str(path))
    bad = [v for v in range(4) if not (0 <= offsets[v] <= offsets[v + 1] <= 6)]
    for v in bad:
        for call in (g.get_degree, g.get_neighbours):
            with pytest.raises(RuntimeError, match="offsets of node"):
                call(v)
