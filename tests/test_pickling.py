"""Pickling of Graph and FeatureStore, which share one convention: the state is
the name of the file, copies and unpickled objects open that file anew, and a
bad state leaves the blank object that pickle made unusable, not half built."""

import copy
import os
import pickle

import pytest
from featurefiles import write_features
from graphfiles import write_graph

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
