"""Files that are cut short or whose arrays lie: a valid graph file and a valid
feature file truncated at every byte, and arrays whose contents no converter
writes (ids outside the graph, weights that are NaN, infinite or negative).
Each must give a clear error or a well-defined answer, never a crash or a read
past the mapping. The header fields that lie are in stores/test_graph_store.py
and stores/test_feature_store.py."""

import math
import os
import subprocess
import sys

import numpy as np
import pytest
from support.featurefiles import feature_bytes
from support.graphfiles import align64, graph_bytes, write_graph
from support.workers import valid_walks

import vornet

ADJ = [[1, 2, 2], [1], [], [0, 3]]
WEIGHTS = [[0.5, 1.5, 2.0], [3.0], [], [0.0, 4.25]]
N, E = 4, 6

MAGIC = "Magic number of files DOESN'T match with actual magic number"


def graph_cut_message(cut, weighted):
    """What opening the graph file cut to `cut` bytes must raise (None: it opens)."""
    offsets_end = 64 + 8 * (N + 1)
    neighbours_end = align64(offsets_end) + 8 * E
    weights_end = align64(neighbours_end) + 4 * E
    if cut == 0:
        return "File mapping failed"
    if cut < 8:
        return MAGIC
    if cut < 64:
        return "Graph file is truncated: shorter than its 64-byte header"
    if cut < offsets_end:
        return "Graph file is truncated: the offsets array reaches past the end of the file"
    if cut < neighbours_end:
        return "Graph file is truncated: the neighbour array reaches past the end of the file"
    if weighted and cut < weights_end:
        return "Graph file is truncated: the weight array reaches past the end of the file"
    return None


@pytest.mark.parametrize("weighted", [False, True], ids=["plain", "weighted"])
def test_graph_file_cut_at_every_byte(tmp_path, weighted):
    data = graph_bytes(ADJ, WEIGHTS if weighted else None)
    path = tmp_path / "cut.vne"
    wrong = []
    for cut in range(len(data) + 1):
        path.write_bytes(data[:cut])
        expected = graph_cut_message(cut, weighted)
        try:
            g = vornet.Graph(str(path))
            got = None
            assert [g.get_neighbours(v).tolist() for v in range(N)] == ADJ
        except RuntimeError as e:
            got = str(e)
        if got != expected:
            wrong.append((cut, expected, got))
    assert wrong == []


@pytest.mark.parametrize("store", ["Graph", "FeatureStore"])
@pytest.mark.parametrize("kind", ["fifo", "/dev/zero", "/proc/self/maps"])
def test_stores_refuse_what_is_not_a_regular_file(tmp_path, store, kind):
    # A fifo must not block the open waiting for a writer (the store keeps the
    # interpreter lock, so that would stop every thread); a device or a
    # /proc file has no size to map. The open runs in a child with a timeout.
    path = kind
    if kind == "fifo":
        path = str(tmp_path / "fifo")
        os.mkfifo(path)
    code = f"import vornet\ntry:\n    vornet.{store}({path!r})\nexcept RuntimeError as e:\n    print(e)"
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert (result.returncode, result.stdout) == (0, "File mapping failed\n")


def feature_cut_message(cut, rows, columns, size):
    if cut == 0:
        return "File mapping failed"
    if cut < 32:
        return "Feature file is truncated: shorter than its 32-byte header"
    if cut < 32 + rows * columns * size:
        return "Feature file is truncated: the matrix reaches past the end of the file"
    return None


@pytest.mark.parametrize("code, size", [(0, 4), (1, 8), (2, 4), (3, 8)],
                         ids=["INT32", "INT64", "FLOAT32", "FLOAT64"])
def test_feature_file_cut_at_every_byte(tmp_path, code, size):
    matrix = [[1, -2, 3], [4, 5, 6]]
    data = feature_bytes(matrix, code)
    path = tmp_path / "cut.vnd"
    wrong = []
    for cut in range(len(data) + 1):
        path.write_bytes(data[:cut])
        expected = feature_cut_message(cut, 2, 3, size)
        try:
            store = vornet.FeatureStore(str(path))
            got = None
            assert store.get_tensor().tolist() == matrix
            assert store.get_data(1).tolist() == matrix[1]
        except RuntimeError as e:
            got = str(e)
        if got != expected:
            wrong.append((cut, expected, got))
    assert wrong == []


# Neighbour ids no converter writes: -1 and N (node 1 lists both, node 0 leads
# to node 1). Lookups and samples hand them back as stored; walks that reach
# them answer as for a start node outside the graph.
BAD_IDS = [[1], [-1, 4], [0], []]


@pytest.fixture
def bad_ids(tmp_path):
    return vornet.Graph(write_graph(tmp_path / "bad_ids.vne", BAD_IDS))


def test_stored_ids_outside_the_graph_are_handed_back(bad_ids):
    assert bad_ids.get_neighbours(1).tolist() == [-1, 4]
    assert sorted(bad_ids.sample_neighbours(1, 5).tolist()) == [-1, 4]
    assert sorted(bad_ids.batch_random_fanout([1], 2)[0].tolist()) == [-1, 4]
    assert bad_ids.get_degree(4) == 0 and bad_ids.get_degree(-1) == 0


@pytest.mark.parametrize("method", ["batch_random_walk", "batch_random_walk_uniform"])
def test_walks_reaching_ids_outside_the_graph(bad_ids, method):
    walk = getattr(bad_ids, method)
    outcomes = set()
    for _ in range(200):
        try:
            row = walk([0], 3)[0].tolist()
        except RuntimeError as e:
            outcomes.add(str(e))
            continue
        # Only the second-order walk may go on from N: it repeats the id.
        assert method == "batch_random_walk" and row == [0, 1, 4, 4]
        outcomes.add("repeated")
    expected = {"NodeId is negative."}
    expected.add("repeated" if method == "batch_random_walk" else
                 "NodeId is greater than number of nodes.")
    # Each of the two ids is drawn with chance 1/2 per walk: over 200 walks both
    # turn up except with chance 2^-199.
    assert outcomes == expected


# Weights that no converter writes from numbers: a walk that must leave node 0
# refuses them, naming the node; the uniform walk never looks at weights. Node
# 0's list is the one that varies; None: the weights are usable.
NOT_USABLE = "Weights must be finite and not negative (node 0)"


@pytest.mark.parametrize("weights0, message", [
    ([math.nan, 1.0, 1.0], NOT_USABLE),
    ([math.inf, 1.0, 1.0], NOT_USABLE),
    ([math.inf, math.inf, 1.0], NOT_USABLE),
    ([-1.0, 2.0, 1.0], NOT_USABLE),
    ([-1.0, -1.0, -1.0], NOT_USABLE),
    ([math.nan, math.nan, math.nan], NOT_USABLE),
    ([3.4e38, 3.4e38, 3.4e38], None),  # the sum overflows single precision, not double
    ([1e-45, 0.0, 0.0], None),         # the smallest subnormal alone
], ids=["nan", "inf", "two-inf", "negative", "all-negative", "all-nan", "huge", "subnormal"])
def test_walks_over_weights_without_meaning(tmp_path, weights0, message):
    adjacency = [[1, 2, 3], [0], [0, 3], [2]]
    weights = [weights0, [1.0], [1.0, 1.0], [1.0]]
    g = vornet.Graph(write_graph(tmp_path / "w.vne", adjacency, weights))
    np.testing.assert_array_equal(g.get_weights(0), np.array(weights0, dtype=np.float32))
    starts = [0] * 300 + [1, 2, 3] * 100
    for p, q in [(1.0, 1.0), (0.5, 2.0), (4.0, 0.25)]:
        if message is None:
            walks = g.batch_random_walk(starts, 8, p, q)
            assert walks.shape == (600, 9)
            assert valid_walks(g, walks)
        else:
            with pytest.raises(RuntimeError) as raised:
                g.batch_random_walk(starts, 8, p, q)
            assert str(raised.value) == message
    assert valid_walks(g, g.batch_random_walk_uniform(starts, 8))


# Weights that are all 0 leave no edge to take (a dead end); weights that only
# sum to 0 include a negative one, which is refused.
@pytest.mark.parametrize("weights0, message", [
    ([0.0, 0.0, 0.0], None),
    ([0.0, -0.0, 0.0], None),
    ([1.0, -1.0, 0.0], NOT_USABLE),
], ids=["zeros", "signed-zeros", "cancel"])
def test_weights_that_sum_to_zero(tmp_path, weights0, message):
    g = vornet.Graph(write_graph(tmp_path / "w.vne", [[1, 2, 3], [0], [0], [0]],
                                 [weights0, [1.0], [1.0], [1.0]]))
    if message is None:
        assert g.batch_random_walk([1, 0], 3).tolist() == [[1, 0, 0, 0], [0, 0, 0, 0]]
    else:
        with pytest.raises(RuntimeError) as raised:
            g.batch_random_walk([1, 0], 3)
        assert str(raised.value) == message
    assert g.batch_random_walk_uniform([0], 3).shape == (1, 4)
