"""Node ids held in what users hold: PyTorch tensors, objects that speak DLPack
or `__array__`. Every call that takes many ids converts them as it converts the
NumPy array that shares their memory, without iterating over them."""

import numpy as np
import pytest
from support.featurefiles import write_features
from support.graphfiles import write_graph

import vornet

# 0 -> 1 -> 2 -> 0 and 3 -> 0: every walk and every fan-out row is determined.
ADJACENCY = [[1], [2], [0], [0]]
IDS = [3, 0, 2, 1, 3]


class NotASequence:
    """Refuses the sequence protocol, so a conversion that iterates fails."""

    def __len__(self):
        raise AssertionError("iterated")

    def __getitem__(self, i):
        raise AssertionError("iterated")

    def __iter__(self):
        raise AssertionError("iterated")


class DLPackOnly(NotASequence):
    def __init__(self, array):
        self._array = array

    def __dlpack__(self, **kwargs):
        return self._array.__dlpack__(**kwargs)

    def __dlpack_device__(self):
        return self._array.__dlpack_device__()


class ArrayOnly(NotASequence):
    def __init__(self, array):
        self._array = array

    def __array__(self, dtype=None, copy=None):
        return self._array if dtype is None else self._array.astype(dtype)


def _torch(ids, dtype):
    torch = pytest.importorskip("torch")
    return torch.tensor(ids, dtype=getattr(torch, dtype))


def _torch_strided(ids, dtype):
    torch = pytest.importorskip("torch")
    spread = torch.zeros(2 * len(ids), dtype=getattr(torch, dtype))
    spread[::2] = torch.tensor(ids, dtype=getattr(torch, dtype))
    return spread[::2]


HOLDERS = [
    pytest.param(lambda ids: DLPackOnly(np.array(ids, dtype=np.int64)), id="dlpack-int64"),
    pytest.param(lambda ids: DLPackOnly(np.array(ids, dtype=np.int32)), id="dlpack-int32"),
    pytest.param(lambda ids: ArrayOnly(np.array(ids, dtype=np.int64)), id="array-int64"),
    pytest.param(lambda ids: ArrayOnly(np.array(ids, dtype=np.int16)), id="array-int16"),
    pytest.param(lambda ids: _torch(ids, "int64"), id="torch-int64"),
    pytest.param(lambda ids: _torch(ids, "int32"), id="torch-int32"),
    pytest.param(lambda ids: _torch_strided(ids, "int64"), id="torch-strided"),
    # Strided and reversed buffers hold the same ids as contiguous ones.
    pytest.param(lambda ids: DLPackOnly(np.repeat(np.array(ids), 3)[::3]), id="numpy-strided"),
    pytest.param(lambda ids: DLPackOnly(np.array(ids[::-1], dtype=np.int32)[::-1]),
                 id="numpy-reversed"),
    pytest.param(lambda ids: memoryview(np.repeat(np.array(ids, dtype=np.int16), 2))[::2],
                 id="memoryview-strided"),
]


@pytest.fixture
def graph(tmp_path):
    return vornet.Graph(write_graph(tmp_path / "g.vne", ADJACENCY))


@pytest.mark.parametrize("holder", HOLDERS)
def test_every_batch_call_takes_the_ids(tmp_path, graph, holder):
    fs = vornet.FeatureStore(write_features(tmp_path / "f.vnd", np.arange(8).reshape(4, 2), 3))
    cycle = {0: 1, 1: 2, 2: 0, 3: 0}
    walks = graph.batch_random_walk(holder(IDS), 3, 0.5, 2.0)
    expected = []
    for v in IDS:
        row = [v]
        for _ in range(3):
            row.append(cycle[row[-1]])
        expected.append(row)
    assert walks.tolist() == expected
    assert graph.batch_random_walk_uniform(holder(IDS), 3).tolist() == expected
    assert graph.batch_random_fanout(holder(IDS), 2).tolist() == [[cycle[v], 0] for v in IDS]
    assert graph.get_degrees(holder(IDS)).tolist() == [1] * 5
    assert np.array_equal(fs.get_rows(holder(IDS)), np.arange(8).reshape(4, 2)[IDS])
    nodes, _, _ = graph.sample_minibatch(holder(IDS), [1])
    assert nodes[:5].tolist() == IDS


@pytest.mark.parametrize("holder, error", [
    # Converted, then refused as the NumPy array would be.
    (lambda: ArrayOnly(np.array([0.0, 1.0])), TypeError),
    (lambda: ArrayOnly(np.array([True, False])), TypeError),
    (lambda: DLPackOnly(np.array([0.7, 1.9], dtype=np.float32)), TypeError),
    (lambda: DLPackOnly(np.array([True])), TypeError),
    (lambda: ArrayOnly(np.zeros((2, 2), dtype=np.int64)), TypeError),
    (lambda: DLPackOnly(np.array([0, -1])), RuntimeError),
    # A masked array keeps the sequence path, which refuses its masked items.
    (lambda: np.ma.masked_array([0, 1], mask=[False, True]), TypeError),
])
def test_refused_like_the_array_they_stand_for(graph, holder, error):
    with pytest.raises(error):
        graph.batch_random_walk_uniform(holder(), 2)


def test_a_tensor_that_numpy_cannot_take_is_refused_with_type_error(graph):
    class Broken:
        def __dlpack__(self, **kwargs):
            raise BufferError("on another device")

        def __dlpack_device__(self):
            return (2, 0)

    with pytest.raises(TypeError):
        graph.batch_random_walk_uniform(Broken(), 2)
    # Nothing is left pending: the next call works.
    assert graph.get_degrees([0]).tolist() == [1]
