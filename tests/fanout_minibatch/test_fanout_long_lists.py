"""Samples of lists much longer than K, where a row is drawn without visiting
every position: the rows of batch_random_fanout, sample_neighbours and
sample_minibatch must still be the reservoir's rows, cell by cell.

For a list of d entries, the reservoir leaves in cell c its own position c
(for c < K) with chance K / d and each later position with chance 1 / d; two
cells a != b hold their own positions with chance K (K - 1) / (d (d - 1)), their
own and a given later one K / (d (d - 1)), and two given later positions
1 / (d (d - 1)). Later positions are checked in slices, each position's
inclusion on its own."""

import numpy as np
import pytest
from support.frequencies import FALSE_FAILURE_RATE, count_range
from support.graphfiles import write_graph

import vornet

DRAWS = 100_000
SLICES = 8


def fanout_rows(path, k, n):
    return vornet.Graph(path).batch_random_fanout([0] * n, k)


def sample_rows(path, k, n):
    graph = vornet.Graph(path)
    return np.array([graph.sample_neighbours(0, k) for _ in range(n)])


def minibatch_rows(path, k, n):
    # One seed, one hop: the hop's edges list the sampled ids cell by cell.
    graph = vornet.Graph(path)
    rows = []
    for _ in range(n):
        nodes, (edges,), _ = graph.sample_minibatch([0], [k])
        rows.append(nodes[edges[0]])
    return np.array(rows)


def classes(positions, k, d):
    """0 for a cell's own position, 1 .. SLICES for the slice of a later one."""
    return np.where(positions < k, 0, 1 + (positions - k) * SLICES // (d - k))


def class_sizes(k, d):
    later = np.bincount(classes(np.arange(k, d), k, d), minlength=SLICES + 1)
    return [1] + later[1:].tolist()


def check_rows(rows, k, d):
    n = rows.shape[0]
    assert rows.shape == (n, k)
    assert ((rows >= 0) & (rows < d)).all()
    ordered = np.sort(rows, axis=1)
    assert (ordered[:, 1:] != ordered[:, :-1]).all(), "a position twice in a row"
    own = rows < k
    assert (rows[own] == np.nonzero(own)[1]).all(), "a position below K outside its own cell"

    checks = []  # (what, count, chance), sharing one failure budget
    size = class_sizes(k, d)
    cls = classes(rows, k, d)
    for cell in range(k):
        counts = np.bincount(cls[:, cell], minlength=SLICES + 1)
        for c in range(SLICES + 1):
            checks.append((f"cell {cell}, class {c}", counts[c], (k if c == 0 else size[c]) / d))

    pairs = np.bincount(cls[:, 0] * (SLICES + 1) + cls[:, k - 1], minlength=(SLICES + 1) ** 2)
    for x in range(SLICES + 1):
        for y in range(SLICES + 1):
            if x == 0 and y == 0:
                ways = k * (k - 1)
            elif x == 0 or y == 0:
                ways = k * size[x + y]
            else:
                ways = size[x] * size[y] - (size[x] if x == y else 0)
            checks.append((f"cells 0 and {k - 1}, classes {x} and {y}",
                           pairs[x * (SLICES + 1) + y], ways / (d * (d - 1))))

    included = np.bincount(rows.ravel(), minlength=d)
    for position in range(d):
        checks.append((f"position {position} in a row", included[position], k / d))

    alpha = FALSE_FAILURE_RATE / len(checks)
    misses = []
    for what, count, p in checks:
        low, high = count_range(n, p, alpha)
        if not low <= count <= high:
            misses.append(f"{what}: {count} not in [{low}, {high}] (p = {p:.6f}, n = {n})")
    assert not misses, "\n".join(misses)


# (degree, K): the direct draw of a narrow row, the reservoir, and rows wider
# than 64 cells drawn directly.
@pytest.fixture(params=[(60, 3), (400, 10), (40, 10), (1200, 25), (1000, 65), (800, 200)],
                ids=lambda p: f"d{p[0]}-K{p[1]}")
def long_list(request, tmp_path):
    d, k = request.param
    # Node 0's list holds the ids 0 .. d - 1, so an id is its position.
    return write_graph(tmp_path / "long.vne", [list(range(d))] + [[]] * (d - 1)), k, d


def test_fanout_rows(long_list, threaded):
    path, k, d = long_list
    check_rows(threaded.run(fanout_rows, path, k, DRAWS), k, d)


@pytest.mark.parametrize("rows_of", [sample_rows, minibatch_rows])
def test_single_node_rows(long_list, rows_of):
    path, k, d = long_list
    check_rows(rows_of(path, k, DRAWS // 2), k, d)


@pytest.mark.parametrize("k", [10, 100])
def test_rows_of_many_nodes(tmp_path, threaded, k):
    # Rows of every kind in one batch (whole lists, the reservoir, drawn
    # positions) with their own start nodes: the batch draws and reads some
    # rows ahead of their turn, and each row must still be its own node's.
    rng = np.random.default_rng(11)
    n = 400
    adjacency = [rng.permutation(5000)[:int(d)].tolist()
                 for d in rng.choice([0, 3, 10, 11, 25, 31, 80, 150, 700, 2000], size=n)]
    path = write_graph(tmp_path / "mixed.vne", adjacency + [[]] * (5000 - n))
    starts = rng.permutation(np.repeat(np.arange(n), 5))
    rows = threaded.run(fanout_rows_of, path, starts, k)
    assert rows.shape == (starts.size, k)
    for node, row in zip(starts.tolist(), rows.tolist()):
        nbrs = adjacency[node]
        if len(nbrs) <= k:
            assert row == nbrs + [0] * (k - len(nbrs)), node
            continue
        where = {v: i for i, v in enumerate(nbrs)}
        assert len(set(row)) == k and all(v in where for v in row), node
        assert all(where[v] == c for c, v in enumerate(row) if where[v] < k), node


def fanout_rows_of(path, starts, k):
    return vornet.Graph(path).batch_random_fanout(starts, k)
