"""Every argument that names a file takes a str or an os.PathLike (pathlib.Path,
or any object with __fspath__ returning a str); a store opened through a path
object still pickles its name as a str."""

import pathlib
import pickle

import numpy as np
import pytest

import vornet


class Fspath:
    """The smallest os.PathLike."""

    def __init__(self, path):
        self.path = str(path)

    def __fspath__(self):
        return self.path


def write_inputs(d):
    (d / "e.csv").write_text("0,1\n1,2\n")
    (d / "f.csv").write_text("0,1.5\n1,2.5\n")
    (d / "e.txt").write_text("a b\nb c\n")


# Each call names files through `P`, the path type under test.
CALLS = {
    "convert_csv_to_vne": lambda d, P: vornet.convert_csv_to_vne(P(d / "e.csv"), P(d / "out"),
                                                                 quiet=True),
    "convert_csv_to_vnd": lambda d, P: vornet.convert_csv_to_vnd(P(d / "f.csv"), P(d / "out"),
                                                                 "float32", quiet=True),
    "convert_edge_list": lambda d, P: vornet.convert_edge_list(P(d / "e.txt"), P(d / "out"),
                                                               quiet=True),
    "convert_edge_arrays": lambda d, P: vornet.convert_edge_arrays(([0, 1], [1, 2]), P(d / "out")),
    "write_features": lambda d, P: vornet.write_features(np.ones((2, 1)), P(d / "out")),
}


@pytest.mark.parametrize("make", [pathlib.Path, Fspath, str])
@pytest.mark.parametrize("call", CALLS)
def test_writers_take_path_objects(tmp_path, call, make):
    write_inputs(tmp_path)
    CALLS[call](tmp_path, make)
    opened = vornet.FeatureStore if call in ("convert_csv_to_vnd", "write_features") else vornet.Graph
    assert opened(make(tmp_path / "out")).num_nodes in (2, 3)
    if call == "convert_edge_list":
        assert vornet.read_node_ids(make(tmp_path / "out.ids")).tolist() == ["a", "b", "c"]


@pytest.mark.parametrize("make", [pathlib.Path, Fspath])
def test_stores_opened_by_path_pickle_their_name_as_text(tmp_path, make):
    write_inputs(tmp_path)
    vornet.convert_csv_to_vne(tmp_path / "e.csv", tmp_path / "g.vne", quiet=True)
    vornet.write_features(np.ones((2, 1)), tmp_path / "f.vnd")
    for store, path in [(vornet.Graph, "g.vne"), (vornet.FeatureStore, "f.vnd")]:
        opened = store(make(tmp_path / path))
        assert opened.__getstate__() == (str(tmp_path / path),)
        assert pickle.loads(pickle.dumps(opened)).num_nodes == opened.num_nodes


class BytesPath:
    def __fspath__(self):
        return b"g.vne"


@pytest.mark.parametrize("name", [b"g.vne", BytesPath(), None, 3], ids=["bytes", "bytes-fspath",
                                                                        "none", "int"])
def test_other_names_are_refused(name):
    for call in (vornet.Graph, vornet.FeatureStore, vornet.read_node_ids):
        with pytest.raises(TypeError):
            call(name)
    with pytest.raises(TypeError):
        vornet.write_features(np.ones((1, 1)), name)
