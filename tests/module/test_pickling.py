"""Pickling of Graph and FeatureStore, which share one convention: the state is
the name of the file, copies and unpickled objects open that file anew, and a
bad state leaves the blank object that pickle made unusable, not half built."""

import copy
import os
import pickle

import pytest
from support.featurefiles import write_features
from support.graphfiles import write_graph

import vornet

# (class, a file of n nodes written at a path, what an open object holds)
STORES = {
    "Graph": (
        vornet.Graph,
        lambda path, n: write_graph(path, [[(v + 1) % n, v] for v in range(n)]),
        lambda g: [g.get_neighbours(v).tolist() for v in range(g.num_nodes)],
    ),
    "FeatureStore": (
        vornet.FeatureStore,
        lambda path, n: write_features(path, [[v, -v] for v in range(n)], 0),
        lambda s: s.get_tensor().tolist(),
    ),
}


@pytest.fixture(params=STORES)
def store(request):
    return STORES[request.param]


class StateTuple(tuple):
    pass


@pytest.mark.parametrize("clone", [lambda o: pickle.loads(pickle.dumps(o)), copy.copy, copy.deepcopy],
                         ids=["pickle", "copy", "deepcopy"])
def test_clones_reopen_by_name(tmp_path, store, clone):
    cls, write, contents = store
    path = write(tmp_path / "file", 3)
    original = cls(path)
    assert original.__getstate__() == (path,)
    restored = clone(original)
    assert restored is not original and isinstance(restored, cls)
    assert restored.__getstate__() == (path,)
    assert contents(restored) == contents(original)


def test_state_holds_the_absolute_name(tmp_path, monkeypatch, store):
    cls, write, contents = store
    write(tmp_path / "file", 3)
    (tmp_path / "elsewhere").mkdir()
    write(tmp_path / "elsewhere" / "file", 2)
    monkeypatch.chdir(tmp_path)
    original = cls("file")
    assert original.__getstate__() == (os.path.join(os.getcwd(), "file"),)
    state = pickle.dumps(original)
    # Unpickled where "file" names another file, it still opens the first.
    monkeypatch.chdir(tmp_path / "elsewhere")
    assert contents(pickle.loads(state)) == contents(original)
    assert pickle.loads(state).num_nodes == 3


@pytest.mark.parametrize("state, error, message", [
    ((), RuntimeError, "^Invalid state!$"),
    (("a", "b"), RuntimeError, "^Invalid state!$"),
    ((42,), RuntimeError, None),
    (["x"], TypeError, None),
    (("/nonexistent",), RuntimeError, "^File open failed$"),
])
@pytest.mark.filterwarnings("ignore:nanobind:RuntimeWarning")
def test_setstate_errors_leave_the_object_blank(tmp_path, store, state, error, message):
    cls, write, contents = store
    blank = cls.__new__(cls)
    with pytest.raises(error, match=message):
        blank.__setstate__(state)
    with pytest.raises(TypeError):
        blank.num_nodes
    # Still blank, so a good state constructs it; a tuple subclass is a tuple.
    path = write(tmp_path / "file", 3)
    blank.__setstate__(StateTuple((path,)))
    assert contents(blank) == contents(cls(path))


# Written with protocols 2 and 5 by the module as it was when it was a single
# extension (top-level vornet): (Graph("g.vne"), FeatureStore("f.vnd"),
# DataType.FLOAT32, INT64).
OLD_PICKLES = [
    b"\x80\x02(cvornet\nGraph\nq\x00)\x81q\x01X\x05\x00\x00\x00g.vneq\x02\x85q\x03bcvornet\nFeatureStore"
    b"\nq\x04)\x81q\x05X\x05\x00\x00\x00f.vndq\x06\x85q\x07bcvornet\nDataType\nq\x08K\x02\x85q\tRq\nh\x08K"
    b"\x01\x85q\x0bRq\x0ctq\r.",
    b"\x80\x05\x95c\x00\x00\x00\x00\x00\x00\x00(\x8c\x06vornet\x94\x8c\x05Graph\x94\x93\x94)\x81\x94"
    b"\x8c\x05g.vne\x94\x85\x94bh\x00\x8c\x0cFeatureStore\x94\x93\x94)\x81\x94\x8c\x05f.vnd\x94\x85\x94bh"
    b"\x00\x8c\x08DataType\x94\x93\x94K\x02\x85\x94R\x94h\x0cK\x01\x85\x94R\x94t\x94.",
]


@pytest.mark.parametrize("state", OLD_PICKLES, ids=["protocol2", "protocol5"])
def test_pickles_of_the_single_module_still_load(tmp_path, monkeypatch, state):
    write_graph(tmp_path / "g.vne", [[1], [0]])
    write_features(tmp_path / "f.vnd", [[1, 2], [3, 4]], 0)
    monkeypatch.chdir(tmp_path)
    graph, store, dtype, int64 = pickle.loads(state)
    assert [graph.get_neighbours(v).tolist() for v in range(2)] == [[1], [0]]
    assert store.get_tensor().tolist() == [[1, 2], [3, 4]]
    assert dtype is vornet.DataType.FLOAT32 and int64 is vornet.INT64
    # Pickling again names the same classes, never the private extension, and
    # the file names as they were made absolute on opening.
    again = pickle.dumps((graph, store, dtype, int64), protocol=state[1])
    assert b"_vornet" not in again
    monkeypatch.chdir("/")
    graph, store, dtype, int64 = pickle.loads(again)
    assert graph.__getstate__() == (str(tmp_path / "g.vne"),)
    assert store.__getstate__() == (str(tmp_path / "f.vnd"),)
    assert dtype is vornet.DataType.FLOAT32 and int64 is vornet.INT64
