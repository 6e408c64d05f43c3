"""Graph.get_degrees and FeatureStore.get_rows against the single-node calls,
and their refusals."""

import numpy as np
import pytest
from support.featurefiles import DTYPES, write_features
from support.graphfiles import write_graph

import vornet

ADJACENCY = [[1, 2, 3], [0], [], [3, 3, 1, 0, 2]]


@pytest.fixture
def graph(tmp_path):
    return vornet.Graph(write_graph(tmp_path / "g.vne", ADJACENCY))


@pytest.mark.parametrize("nodes", [
    [0, 1, 2, 3],
    [3, 3, 2, 0],
    [],
    np.array([3, 1], dtype=np.int32),
    np.arange(4, dtype=np.int64)[::-1].copy(),
    range(4),
])
def test_degrees_match_get_degree(graph, nodes):
    degrees = graph.get_degrees(nodes)
    assert degrees.dtype == np.int64 and degrees.shape == (len(nodes),)
    assert degrees.tolist() == [graph.get_degree(int(v)) for v in nodes]


@pytest.mark.parametrize("code", sorted(DTYPES))
@pytest.mark.parametrize("nodes", [[4, 0, 4, 2], [], list(range(5))[::-1]])
def test_rows_match_get_data(tmp_path, code, nodes):
    table = np.arange(15).reshape(5, 3) * 3 - 7
    fs = vornet.FeatureStore(write_features(tmp_path / "f.vnd", table, code))
    rows = fs.get_rows(nodes)
    assert rows.dtype == np.dtype(DTYPES[code]) and rows.shape == (len(nodes), 3)
    assert rows.flags.c_contiguous and rows.flags.writeable
    for row, v in zip(rows, nodes):
        assert np.array_equal(row, fs.get_data(v))


def test_many_rows_gathered_in_parallel(tmp_path):
    # Enough bytes for the parallel copy: every row lands in its own place.
    rng = np.random.default_rng(6)
    table = rng.normal(size=(3000, 40))
    fs = vornet.FeatureStore(write_features(tmp_path / "f.vnd", table, 3))
    nodes = rng.integers(0, 3000, size=5000)
    assert np.array_equal(fs.get_rows(nodes), table[nodes])


def test_rows_of_an_empty_feature_dimension(tmp_path):
    fs = vornet.FeatureStore(write_features(tmp_path / "f.vnd", np.zeros((4, 0)), 2))
    assert fs.get_rows([3, 0]).shape == (2, 0)


@pytest.mark.parametrize("nodes, message", [
    ([0, 4], "NodeId is greater than number of nodes."),
    ([0, -1, 9], "NodeId is negative."),
    ([2**62], "NodeId is greater than number of nodes."),
])
def test_degrees_refuse_bad_ids(graph, nodes, message):
    with pytest.raises(RuntimeError) as e:
        graph.get_degrees(nodes)
    assert str(e.value) == message


@pytest.mark.parametrize("code, nodes, message", [
    (2, [0, 5], "NodeId is greater than number of nodes."),
    (2, [-3], "NodeId is negative."),
    (4, [0], "Unsupported data type"),
    (4, [99], "Unsupported data type"),  # the type is refused first, as in get_data
])
def test_rows_refuse_what_get_data_refuses(tmp_path, code, nodes, message):
    fs = vornet.FeatureStore(write_features(tmp_path / "f.vnd", np.ones((5, 2)), code))
    with pytest.raises(RuntimeError) as e:
        fs.get_rows(nodes)
    assert str(e.value) == message
    if code != 4:
        with pytest.raises(RuntimeError) as single:
            fs.get_data(nodes[-1])
        assert str(single.value) == message


@pytest.mark.parametrize("call", [
    lambda g, fs: g.get_degrees([0.5]),
    lambda g, fs: g.get_degrees("01"),
    lambda g, fs: fs.get_rows(np.array([0.0])),
    lambda g, fs: fs.get_rows(None),
])
def test_argument_types_refused(graph, tmp_path, call):
    fs = vornet.FeatureStore(write_features(tmp_path / "f.vnd", np.ones((5, 2)), 2))
    with pytest.raises(TypeError):
        call(graph, fs)
