"""Weighted fan-out and mini-batches: each row is successive draws without
replacement, each proportional to weight among the neighbours not drawn yet;
the weights of the sampled edges come back with them."""

import math

import numpy as np
import pytest
from support.frequencies import assert_frequencies, tally
from support.graphfiles import write_graph

import vornet

# Node 0: even weights (drawn by rejection); node 1: one weight far above the
# others (drawn by keys); node 2: weights of 0 among them; node 3: a short
# list; node 4: fewer neighbours of positive weight than K; node 5: no
# neighbour of positive weight; node 6: a long list of uneven weights (drawn
# from its alias table). Neighbour ids are 10 + the list position.
LISTS = {
    0: [1, 2, 3, 4, 1, 2, 3, 2],
    1: [40, 1, 1, 1, 1, 1, 1],
    2: [0, 2, 0, 4, 1, 0, 3, 2],
    3: [0, 3],
    4: [0, 5, 0, 0, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0],
    5: [0, 0, 0],
    6: [100] + [1] * 31 + [0, 2],
}


@pytest.fixture(scope="module")
def weighted(tmp_path_factory):
    path = tmp_path_factory.mktemp("weighted") / "g.vne"
    adjacency = [[10 + j for j in range(len(LISTS[v]))] if v in LISTS else [] for v in range(50)]
    weights = [LISTS.get(v, []) for v in range(50)]
    return write_graph(path, adjacency, weights)


def successive_chances(weights, K):
    """{(first, second, ...): chance} of every ordered row of K neighbours."""
    chances = {}

    def grow(row, chance, left):
        if len(row) == K:
            chances[tuple(10 + p for p in row)] = chance
            return
        for p, w in enumerate(weights):
            if w > 0 and p not in row:
                grow(row + [p], chance * w / left, left - w)

    grow([], 1.0, float(sum(weights)))
    return chances


@pytest.mark.parametrize("node", [0, 1, 2, 6])
def test_fanout_rows_follow_successive_draws(weighted, node, threaded):
    g = vornet.Graph(weighted)
    n = 300_000
    rows = g.batch_random_fanout(np.full(n, node), 2, weighted=True)
    assert_frequencies(tally(rows), successive_chances(LISTS[node], 2), n)


@pytest.mark.parametrize("node, K, row", [
    (3, 2, [11, 0]),                  # the short list: its one positive weight
    (3, 5, [11, 0, 0, 0, 0]),
    (4, 4, [11, 14, 17, 0]),          # all three of positive weight, in list order
    (5, 2, [0, 0]),                   # none to draw
    (7, 3, [0, 0, 0]),                # no neighbours
    (0, 0, []),
])
def test_fanout_rows_without_a_choice(weighted, node, K, row):
    g = vornet.Graph(weighted)
    assert g.batch_random_fanout([node] * 3, K, weighted=True).tolist() == [row] * 3


def test_weighted_on_a_graph_without_weights_is_uniform(tmp_path):
    path = write_graph(tmp_path / "u.vne", [[1, 2, 3, 4, 5, 6, 7, 8, 9]] + [[]] * 9)
    g = vornet.Graph(path)
    g.set_seed(3)
    uniform = g.batch_random_fanout(np.zeros(1000, dtype=np.int64), 3)
    g.set_seed(3)
    assert np.array_equal(g.batch_random_fanout(np.zeros(1000, dtype=np.int64), 3, weighted=True),
                          uniform)
    with pytest.raises(ValueError, match="edge weights were asked for, but .*u.vne has no weights"):
        g.sample_minibatch([0], [2], edge_weights=True)


def test_minibatch_hops_draw_by_weight(weighted):
    g = vornet.Graph(weighted)
    n = 100_000
    counts = {}
    for _ in range(n // 1000):
        nodes, edge_indices, _ = g.sample_minibatch(np.full(1000, 0), [2], weighted=True)
        # Each seed's two edges, in the order drawn: the neighbours' global ids.
        source = nodes[edge_indices[0][0]].reshape(1000, 2)
        for row, c in tally(source).items():
            counts[row] = counts.get(row, 0) + c
    assert_frequencies(counts, successive_chances(LISTS[0], 2), n)


@pytest.mark.parametrize("weighted_draw", [False, True], ids=["uniform", "weighted"])
def test_minibatch_edge_weights_are_the_sampled_edges_weights(weighted, weighted_draw):
    g = vornet.Graph(weighted)
    seeds = [0, 1, 2, 3, 4, 5, 6, 7]
    g.set_seed(11)
    nodes, edge_indices, x, weights = g.sample_minibatch(seeds, [3, -1], weighted=weighted_draw,
                                                         edge_weights=True)
    assert x is None and len(weights) == len(edge_indices) == 2
    for edges, hop_weights in zip(edge_indices, weights):
        assert hop_weights.dtype == np.float32 and hop_weights.shape == (edges.shape[1],)
        for (source, target), w in zip(edges.T, hop_weights):
            u, v = nodes[target], nodes[source]
            assert w == LISTS[u][v - 10]
            if weighted_draw:
                assert w > 0
    # Asking for the weights changes nothing else.
    g.set_seed(11)
    again = g.sample_minibatch(seeds, [3, -1], weighted=weighted_draw)
    assert np.array_equal(again[0], nodes)
    assert all(np.array_equal(a, b) for a, b in zip(again[1], edge_indices))
    # A fan-out of -1 takes every neighbour, by weight every one of positive weight.
    hop0_targets = nodes[edge_indices[0][1]]
    expected = sum(min(3, sum(1 for w in LISTS[s] if w > 0 or not weighted_draw)) for s in seeds
                   if s in LISTS)
    assert len(hop0_targets) == expected


@pytest.mark.parametrize("bad", [-1.0, math.inf, math.nan])
def test_unusable_weights_are_refused(tmp_path, bad):
    # A corrupt file: the converters never write such weights.
    path = write_graph(tmp_path / "bad.vne", [[1, 2], [0, 2, 0, 1, 2, 0, 1, 2], []],
                       [[1.0, bad], [1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, bad], []])
    g = vornet.Graph(path)
    for call in (lambda: g.batch_random_fanout([0], 2, weighted=True),
                 lambda: g.batch_random_fanout([1], 2, weighted=True),
                 lambda: g.sample_minibatch([1], [2], weighted=True)):
        with pytest.raises(RuntimeError, match="Weights must be finite and not negative"):
            call()
