"""Graph.walk_lengths: where each walk ends and its padding begins."""

import numpy as np
import pytest
from support.graphfiles import write_graph

import vornet

# Directed: 0 -> 1 -> 2 (no out-edges); 3 has only a self-loop; 4 -> 2 or 3.
ADJACENCY = [[1], [2], [], [3], [2, 3]]


@pytest.fixture
def graph(tmp_path):
    return vornet.Graph(write_graph(tmp_path / "g.vne", ADJACENCY))


@pytest.mark.parametrize("row, length", [
    ([0, 1, 2, 2, 2], 3),  # dead end reached at step 2
    ([2, 2, 2, 2, 2], 1),  # the start is a dead end
    ([0, 1, 2], 3),  # dead end at the last cell: nothing repeated
    ([4, 3, 3, 3, 3], 5),  # a self-loop walked: every repeat is a step
    ([9, 9, 9], 1),  # an id beyond the graph, repeated by the second-order walk
    ([1], 1),
    ([4, 2, 2], 2),
])
def test_length_of_one_row(graph, row, length):
    assert graph.walk_lengths(np.array([row], dtype=np.int64)).tolist() == [length]


@pytest.mark.parametrize("walk", [
    lambda g, s: g.batch_random_walk(s, 6, 0.5, 2.0),
    lambda g, s: g.batch_random_walk_uniform(s, 6),
])
def test_lengths_of_real_walks(graph, walk):
    starts = np.tile(np.arange(5), 200)
    rows = walk(graph, starts)
    lengths = graph.walk_lengths(rows)
    assert lengths.dtype == np.int64 and lengths.shape == (len(starts),)
    degrees = graph.get_degrees(rows.ravel()).reshape(rows.shape)
    for row, deg, n in zip(rows, degrees, lengths):
        # The walk moves while it can; what follows its end repeats the end.
        assert (deg[:n - 1] > 0).all()
        assert (row[n:] == row[n - 1]).all()
        assert n == len(row) or deg[n - 1] == 0
    assert set(lengths[starts == 3].tolist()) == {7}
    assert set(lengths[starts == 0].tolist()) == {3}


def test_shapes_and_refusals(graph):
    assert graph.walk_lengths(np.zeros((0, 4), dtype=np.int64)).shape == (0,)
    assert graph.walk_lengths(np.zeros((2, 0), dtype=np.int64)).tolist() == [0, 0]
    with pytest.raises(TypeError):
        graph.walk_lengths(np.array([0, 1], dtype=np.int64))
    with pytest.raises(RuntimeError, match="NodeId is negative."):
        graph.walk_lengths(np.array([[0, -1, -1]], dtype=np.int64))
