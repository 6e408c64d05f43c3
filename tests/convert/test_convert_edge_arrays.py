"""convert_edge_arrays: graph files from NumPy arrays, SciPy matrices and
PyTorch edge_index tensors, byte for byte the files the edge-list converter
writes for the same edges in the same order."""

import os
import subprocess
import sys

import numpy as np
import pytest
from support.edgelists import expected_graph

import vornet


def from_text(tmp_path, src, dst, weights=None, **options):
    """The graph and ids files that convert_edge_list writes for the same edges."""
    cols = [src, dst] if weights is None else [src, dst, weights]
    (tmp_path / "e.txt").write_text("".join(" ".join(map(str, row)) + "\n" for row in zip(*cols)))
    vornet.convert_edge_list(str(tmp_path / "e.txt"), str(tmp_path / "t.vne"), quiet=True,
                             **options)
    ids = tmp_path / "t.vne.ids"
    return (tmp_path / "t.vne").read_bytes(), ids.read_bytes() if ids.exists() else None


def from_arrays(tmp_path, edges, **options):
    vornet.convert_edge_arrays(edges, str(tmp_path / "a.vne"), **options)
    ids = tmp_path / "a.vne.ids"
    return (tmp_path / "a.vne").read_bytes(), ids.read_bytes() if ids.exists() else None


rng = np.random.default_rng(11)
RANDOM_SRC, RANDOM_DST = rng.integers(0, 200, 3000), rng.integers(0, 200, 3000)


# Columns: source ids, target ids, weights, options shared by both converters.
SAME_AS_TEXT = [
    pytest.param([0, 1, 2], [1, 2, 0], None, {}, id="undirected"),
    pytest.param([0, 1, 2], [1, 2, 2], None, {"directed": True}, id="directed"),
    pytest.param([0, 1], [1, 2], [0.5, 2.0], {}, id="weighted"),
    pytest.param([5, -1, 5], [-1, 7, 7], None, {}, id="negative-ids-relabelled"),
    pytest.param([10**12, 3], [3, 2**63 - 1], [1.0, 0.0], {"directed": True}, id="huge-ids"),
    pytest.param([4, 2, 9], [2, 9, 4], None, {"relabel": True}, id="relabel-asked"),
    pytest.param([0], [300], None, {"relabel": False}, id="relabel-refused"),
    pytest.param(RANDOM_SRC, RANDOM_DST, None, {}, id="random-dense"),
    pytest.param(RANDOM_SRC * 1000, RANDOM_DST * 1000, rng.random(3000).astype(np.float32),
                 {"directed": True}, id="random-sparse-weighted"),
    pytest.param(RANDOM_SRC, RANDOM_DST, None, {"directed": True, "in_edges": True},
                 id="in-edges"),
    pytest.param(RANDOM_SRC * 1000, RANDOM_DST * 1000, rng.random(3000).astype(np.float32),
                 {"directed": True, "in_edges": True}, id="in-edges-relabelled-weighted"),
]


@pytest.mark.parametrize("src, dst, weights, options", SAME_AS_TEXT)
def test_arrays_give_the_edge_list_graph(tmp_path, src, dst, weights, options):
    # Weights printed with repr() read back as the same float32.
    text_weights = None if weights is None else [repr(float(w)) for w in np.float32(weights)]
    want = from_text(tmp_path, src, dst, text_weights, **options)
    got = from_arrays(tmp_path, (np.asarray(src), np.asarray(dst)), weights=weights, **options)
    assert got == want


EDGES = [(0, 1, 0.5), (2, 1, 2.0), (1, 3, 1.5)]


def edge_forms():
    """The same three directed edges in every form the function takes."""
    src, dst, w = (np.array(c) for c in zip(*EDGES))
    yield "tuple-int32", (src.astype(np.int32), dst.astype(np.int32)), {"weights": w}
    yield "list", [src.tolist(), dst.tolist()], {"weights": w.tolist()}
    yield "edge-index-array", np.stack([src, dst]).astype(np.uint16), {"weights": w}
    yield "uint64", (src.astype(np.uint64), dst.astype(np.uint64)), {"weights": w}
    try:
        import torch
    except ImportError:
        pass
    else:
        yield "torch-edge-index", torch.tensor(np.stack([src, dst])), {"weights": torch.tensor(w)}
    try:
        import scipy.sparse as sp
    except ImportError:
        pass
    else:
        coo = sp.coo_matrix((w, (src, dst)), shape=(4, 4))
        yield "scipy-coo", coo, {}
        yield "scipy-csr-array", sp.csr_array(coo), {}
        yield "scipy-explicit-weights", coo, {"weights": w}


@pytest.mark.parametrize("src, dst, weights", [
    pytest.param(RANDOM_SRC, RANDOM_DST, None, id="ids-kept"),
    pytest.param(RANDOM_SRC * 1000 - 7, RANDOM_DST * 1000 - 7, rng.random(3000).astype(np.float32),
                 id="relabelled-weighted"),
])
def test_in_edges_store_the_transposed_graph(tmp_path, src, dst, weights):
    edges = (np.asarray(src), np.asarray(dst))
    vornet.convert_edge_arrays(edges, tmp_path / "out.vne", weights=weights, directed=True)
    vornet.convert_edge_arrays(edges, tmp_path / "in.vne", weights=weights, directed=True,
                               in_edges=True)
    out, into = vornet.Graph(tmp_path / "out.vne"), vornet.Graph(tmp_path / "in.vne")
    # The same nodes, numbered alike: features and ids serve both.
    assert into.num_nodes == out.num_nodes and into.num_edges == out.num_edges
    ids = [tmp_path / f"{name}.vne.ids" for name in ("out", "in")]
    assert [i.exists() for i in ids] == [weights is not None] * 2
    if weights is not None:  # each names its own graph's fingerprint on its first line
        assert ids[0].read_bytes().split(b"\n")[1:] == ids[1].read_bytes().split(b"\n")[1:]
    incoming = {v: [] for v in range(out.num_nodes)}
    for u in range(out.num_nodes):
        ws = out.get_weights(u) if weights is not None else [None] * out.get_degree(u)
        for v, w in zip(out.get_neighbours(u).tolist(), ws):
            incoming[v].append((u, None if w is None else float(w)))
    for v in range(into.num_nodes):
        ws = into.get_weights(v) if weights is not None else [None] * into.get_degree(v)
        got = [(u, None if w is None else float(w)) for u, w in zip(into.get_neighbours(v).tolist(), ws)]
        assert sorted(got, key=str) == sorted(incoming[v], key=str)


@pytest.mark.parametrize("name, edges, options", list(edge_forms()),
                         ids=[name for name, *_ in edge_forms()])
def test_every_input_form(tmp_path, name, edges, options):
    got, ids = from_arrays(tmp_path, edges, directed=True, **options)
    # CSR orders a matrix's entries row by row.
    order = sorted(EDGES) if "csr" in name else EDGES
    assert got == expected_graph(order, directed=True, weighted=True)[0]
    assert ids is None


def test_neither_torch_nor_scipy_imported():
    code = ("import sys, numpy as np, vornet, tempfile, os\n"
            "d = tempfile.mkdtemp()\n"
            "vornet.convert_edge_arrays(np.array([[0, 1], [1, 2]]), os.path.join(d, 'g.vne'))\n"
            "print('torch' in sys.modules, 'scipy' in sys.modules)\n")
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120,
                       check=False)
    assert r.stdout == "False False\n", r.stderr


# Columns: edges, options, exception, message.
REFUSED = [
    pytest.param((np.array([], np.int64), np.array([], np.int64)), {}, ValueError, "No edge",
                 id="empty"),
    pytest.param((np.array([0, 1]), np.array([1])), {}, ValueError, "differ in length",
                 id="lengths"),
    pytest.param((np.array([0, 1]), np.array([1, 2])), {"weights": [1.0, -1.0]}, ValueError,
                 r"weights\[1\] is negative or not finite", id="negative-weight"),
    pytest.param((np.array([0]), np.array([1])), {"weights": [np.nan]}, ValueError,
                 r"weights\[0\]", id="nan-weight"),
    pytest.param((np.array([0]), np.array([1])), {"weights": [1.0, 2.0]}, ValueError,
                 "one value per edge", id="weights-length"),
    pytest.param((np.array([0.0]), np.array([1.0])), {}, TypeError, "must be integers",
                 id="float-ids"),
    pytest.param((np.array([-1]), np.array([1])), {"relabel": False}, ValueError,
                 "must not be negative", id="negative-not-relabelled"),
    pytest.param(np.zeros((3, 4), np.int64), {}, ValueError, "shape", id="three-rows"),
    pytest.param((np.array([0]), np.array([1])), {"in_edges": True}, ValueError,
                 r"in_edges=True \(--in-edges\) stores the in-neighbours of a directed graph",
                 id="in-edges-undirected"),
    pytest.param((np.array([2**64 - 1], np.uint64), np.array([1])), {}, ValueError,
                 "beyond 2", id="uint64-too-large"),
    pytest.param((np.array([0]), np.array([5_000_000_000])), {"relabel": False}, ValueError,
                 "^The ids are too sparse to keep as node numbers: the largest is 5000000000 "
                 "among 1 edges", id="too-sparse-to-keep"),
]


@pytest.mark.parametrize("edges, options, error, message", REFUSED)
def test_refused_arrays_leave_old_graph(tmp_path, edges, options, error, message):
    out = tmp_path / "a.vne"
    out.write_bytes(b"old")
    with pytest.raises(error, match=message):
        vornet.convert_edge_arrays(edges, str(out), **options)
    assert out.read_bytes() == b"old"
    assert os.listdir(tmp_path) == ["a.vne"]


# Columns: edges, directed, whether the call warns that each edge is stored twice.
BOTH_DIRECTIONS = [
    pytest.param(np.array([[0, 1, 1, 2], [1, 0, 2, 1]]), False, True, id="symmetric-edge-index"),
    pytest.param(np.array([[0, 1, 1, 2], [1, 0, 2, 1]]), True, False, id="directed"),
    pytest.param(np.array([[0, 1, 2], [1, 2, 0]]), False, False, id="one-direction"),
    pytest.param(np.array([[0, 1, 0], [1, 0, 1]]), False, False, id="one-reverse-missing"),
    pytest.param(np.array([[0, 1], [0, 1]]), False, False, id="self-loops-only"),
]


@pytest.mark.parametrize("edges, directed, warns", BOTH_DIRECTIONS)
def test_edges_in_both_directions_said(tmp_path, recwarn, edges, directed, warns):
    vornet.convert_edge_arrays(edges, str(tmp_path / "g.vne"), directed=directed)
    said = [str(w.message) for w in recwarn if issubclass(w.category, UserWarning)]
    assert said == (["every edge is given in both directions (an edge_index or a symmetric "
                     "matrix) and directed=False stores each one twice; pass directed=True to "
                     "store them once"] if warns else [])
