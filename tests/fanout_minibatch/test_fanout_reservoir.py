"""sample_neighbours and batch_random_fanout: reservoir samples checked against
their exact distribution under 1, 2 and 4 OpenMP threads, then shapes and
errors."""

from itertools import combinations

import numpy as np
import pytest
from support.frequencies import assert_frequencies
from support.graphfiles import write_graph

import vornet

DRAWS = 100_000
LIST = [10, 11, 12, 13, 14]  # node 0's list; ids stand for positions 0 .. 4
K = 3

# Node 0: the list above. Node 1: a duplicate and a self-loop. Node 2: no
# neighbours. Node 3: weights that must not matter. Nodes 4 .. 14: none.
ADJACENCY = [LIST, [7, 7, 1, 8], [], [5, 6, 9]] + [[]] * 11
WEIGHTS = [[1] * 5, [1, 1, 1, 1], [], [0, 0, 7]] + [[]] * 11


@pytest.fixture
def graph_path(tmp_path):
    return write_graph(tmp_path / "g.vne", ADJACENCY, WEIGHTS)


@pytest.fixture
def graph(graph_path):
    return vornet.Graph(graph_path)


def fanout_rows(path, start_nodes, k):
    return vornet.Graph(path).batch_random_fanout(start_nodes, k)


def sample_rows(path, node, k, n):
    graph = vornet.Graph(path)
    return np.array([graph.sample_neighbours(node, k) for _ in range(n)])


def check_reservoir(rows):
    """K distinct positions per row, every K-set of positions equally likely,
    each position in K / degree of the rows, and cells in reservoir order: a
    position below K can only sit in its own cell."""
    assert rows.shape == (DRAWS, K)
    positions = rows - LIST[0]
    assert ((positions >= 0) & (positions < len(LIST))).all()
    assert all(len(set(row)) == K for row in positions.tolist()), "a position twice in a row"
    for cell in range(K):
        early = positions[:, cell] < K
        assert (positions[early, cell] == cell).all(), f"cell {cell} holds another early position"

    sets = {}
    for row in positions.tolist():
        key = tuple(sorted(row))
        sets[key] = sets.get(key, 0) + 1
    all_sets = list(combinations(range(len(LIST)), K))
    assert_frequencies(sets, {s: 1 / len(all_sets) for s in all_sets}, DRAWS)
    for position in range(len(LIST)):
        included = int((positions == position).any(axis=1).sum())
        assert_frequencies({True: included, False: DRAWS - included},
                           {True: K / len(LIST), False: 1 - K / len(LIST)}, DRAWS)


def test_fanout_reservoir(graph_path, threaded):
    check_reservoir(threaded.run(fanout_rows, graph_path, [0] * DRAWS, K))


def test_sample_neighbours_reservoir(graph_path):
    check_reservoir(sample_rows(graph_path, 0, K, DRAWS))


def test_weights_play_no_part(graph_path, threaded):
    rows = threaded.run(fanout_rows, graph_path, [3] * DRAWS, 1)
    values, counts = np.unique(rows, return_counts=True)
    assert_frequencies(dict(zip(values.tolist(), counts.tolist())),
                       {5: 1 / 3, 6: 1 / 3, 9: 1 / 3}, DRAWS)


def test_duplicates_count_per_position(graph_path, threaded):
    # Node 1 lists 7 twice: a row of two 7s takes both of its positions.
    rows = threaded.run(fanout_rows, graph_path, [1] * DRAWS, 2)
    pairs = {}
    for row in rows.tolist():
        key = tuple(sorted(row))
        pairs[key] = pairs.get(key, 0) + 1
    assert_frequencies(pairs, {(7, 7): 1 / 6, (1, 7): 2 / 6, (7, 8): 2 / 6, (1, 8): 1 / 6}, DRAWS)


def test_fanout_rows_of_many_nodes(tmp_path, threaded):
    # Many rows with their own start nodes, lists shorter and longer than K:
    # each row is its own node's sample (the batch reads rows ahead of use).
    rng = np.random.default_rng(3)
    adjacency = [rng.choice(1000, size=int(rng.integers(0, 40)), replace=False).tolist()
                 for _ in range(500)]
    path = write_graph(tmp_path / "many.vne", adjacency)
    starts = rng.permutation(np.repeat(np.arange(500), 4))
    k = 12
    rows = threaded.run(fanout_rows, path, starts, k)
    assert rows.shape == (starts.size, k)
    for node, row in zip(starts.tolist(), rows.tolist()):
        nbrs = adjacency[node]
        if len(nbrs) <= k:
            assert row == nbrs + [0] * (k - len(nbrs)), node
        else:
            assert len(set(row)) == k and set(row) <= set(nbrs), node


@pytest.mark.parametrize("node, k, expected", [
    (0, 5, LIST),             # degree = K: the whole list in stored order
    (0, 9, LIST),
    (1, 4, [7, 7, 1, 8]),
    (2, 3, []),               # no neighbours
    (0, 0, []),
    (15, 0, []),              # K = 0: the node is not looked at
    (-1, 0, []),
    (2**62, 0, []),
])
def test_sample_neighbours_whole_lists(graph, node, k, expected):
    ids = graph.sample_neighbours(node, k)
    assert ids.dtype == np.int64 and ids.ndim == 1
    assert ids.flags.c_contiguous and ids.flags.writeable
    np.testing.assert_array_equal(ids, np.asarray(expected, dtype=np.int64))


@pytest.mark.parametrize("start_nodes, k, expected", [
    ([2, 1, 0], 6, [[0] * 6, [7, 7, 1, 8, 0, 0], LIST + [0]]),  # short lists padded with 0
    ([0, 0], 5, [LIST, LIST]),
    ([0, 15, -1], 0, np.zeros((3, 0))),                         # K = 0 looks at no node
    ([], 4, np.zeros((0, 4))),
    ([], 0, np.zeros((0, 0))),
    (range(4, 6), 2, [[0, 0], [0, 0]]),
    (np.array([1], dtype=np.int64), 4, [[7, 7, 1, 8]]),
    ((2,), 1, [[0]]),
])
def test_fanout_rows(graph, start_nodes, k, expected):
    rows = graph.batch_random_fanout(start_nodes, k)
    assert rows.dtype == np.int64 and rows.flags.c_contiguous and rows.flags.writeable
    assert rows.shape == (len(start_nodes), k)
    np.testing.assert_array_equal(rows, np.asarray(expected, dtype=np.int64).reshape(rows.shape))


@pytest.mark.parametrize("call, error, message", [
    (lambda g: g.sample_neighbours(15, 1), RuntimeError, "NodeId is greater than number of nodes."),
    (lambda g: g.sample_neighbours(-1, 1), RuntimeError, "NodeId is negative."),
    (lambda g: g.sample_neighbours(0, -1), ValueError, "vector too long"),
    (lambda g: g.sample_neighbours(15, -1), ValueError, "vector too long"),
    (lambda g: g.sample_neighbours(-1, -1), ValueError, "vector too long"),
    (lambda g: g.batch_random_fanout([15], 1), RuntimeError, "NodeId is greater than number of nodes."),
    (lambda g: g.batch_random_fanout([0, -3], 2), RuntimeError, "NodeId is negative."),
    (lambda g: g.batch_random_fanout([0], -1), ValueError, "vector too long"),
    (lambda g: g.batch_random_fanout([], -1), ValueError, "vector too long"),
    (lambda g: g.batch_random_fanout([0] * 4, 2**62), ValueError, "vector too long"),
])
def test_refusals(graph, call, error, message):
    with pytest.raises(error) as raised:
        call(graph)
    assert str(raised.value) == message


@pytest.mark.parametrize("call", [
    lambda g: g.sample_neighbours(0, 2.0),
    lambda g: g.sample_neighbours(0.0, 2),
    lambda g: g.sample_neighbours(0),
    lambda g: g.batch_random_fanout("0", 2),
    lambda g: g.batch_random_fanout(np.array([0.0]), 2),
    lambda g: g.batch_random_fanout([0, 1.0], 2),
    lambda g: g.batch_random_fanout([0], k=2),
])
def test_argument_types_refused(graph, call):
    with pytest.raises(TypeError):
        call(graph)


def test_keywords(graph):
    assert graph.sample_neighbours(start_node=1, K=4).tolist() == [7, 7, 1, 8]
    assert graph.batch_random_fanout(K=4, start_nodes=[1]).tolist() == [[7, 7, 1, 8]]
