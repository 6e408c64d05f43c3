"""FeatureStore and DataType: rows and the matrix as independent copies of the
file's element type, and the refusals at open and at lookup."""


import numpy as np
import pytest
from support.featurefiles import HEADER, feature_bytes, write_features
from support.graphfiles import write_graph
from support.process_state import mapped

import vornet

ALL_TYPES = [
    pytest.param(vornet.INT32, "int32", [[1, -2, 3], [4, 5, -2**31]], id="INT32"),
    pytest.param(vornet.INT64, "int64", [[2**40, -1, 0], [7, -2**63, 9]], id="INT64"),
    pytest.param(vornet.FLOAT32, "float32", [[1.5, -0.25, np.inf], [3e38, 1e-40, 0]], id="FLOAT32"),
    pytest.param(vornet.FLOAT64, "float64", [[1e300, -0.1, 2], [np.pi, -np.inf, 5e-324]],
                 id="FLOAT64"),
]


@pytest.mark.parametrize("dtype, numpy_dtype, rows", ALL_TYPES)
def test_rows_and_tensor_of_each_type(tmp_path, dtype, numpy_dtype, rows):
    store = vornet.FeatureStore(write_features(tmp_path / "f.vnd", rows, dtype.value))
    expected = np.array(rows, dtype=numpy_dtype)
    assert (store.num_nodes, store.feature_dim) == (2, 3)
    tensor = store.get_tensor()
    assert tensor.dtype == numpy_dtype and tensor.shape == (2, 3)
    np.testing.assert_array_equal(tensor, expected)
    for i in range(2):
        row = store.get_data(i)
        assert row.dtype == numpy_dtype and row.shape == (3,)
        np.testing.assert_array_equal(row, expected[i])
        np.testing.assert_array_equal(row, tensor[i])


def test_results_are_independent_writable_copies(tmp_path):
    path = write_features(tmp_path / "f.vnd", [[1.0, 2.0], [3.0, 4.0]], 3)
    before = (tmp_path / "f.vnd").read_bytes()
    store = vornet.FeatureStore(path)
    row, tensor = store.get_data(1), store.get_tensor()
    for array in (row, tensor):
        assert array.flags.c_contiguous and array.flags.writeable and array.flags.owndata
        array[...] = -1
    assert store.get_data(1).tolist() == [3.0, 4.0]
    assert store.get_tensor().tolist() == [[1.0, 2.0], [3.0, 4.0]]
    assert (tmp_path / "f.vnd").read_bytes() == before


@pytest.mark.parametrize("matrix, node, shape", [
    (np.zeros((0, 3)), None, (0, 3)),
    (np.zeros((4, 0)), 3, (4, 0)),
    (np.zeros((0, 0)), None, (0, 0)),
])
def test_empty_dimensions(tmp_path, matrix, node, shape):
    store = vornet.FeatureStore(write_features(tmp_path / "f.vnd", matrix, 2))
    assert store.get_tensor().shape == shape
    if node is not None:
        assert store.get_data(node).shape == (0,)


@pytest.mark.parametrize("num_nodes, feature_dim, shape", [
    (2**63 - 1, 0, None),
    (2**60, 0, None),
    (0, 2**62, None),
    (2**59, 0, (2**59, 0)),  # 2^62 bytes per column: still an array
])
def test_empty_matrix_with_a_huge_side(tmp_path, num_nodes, feature_dim, shape):
    # A 32-byte file may describe an empty matrix whose other side, in bytes,
    # does not fit in a signed 64-bit size: get_tensor refuses it before the
    # binding library would overflow computing strides; rows still answer.
    store = vornet.FeatureStore(write_features(tmp_path / "f.vnd", np.zeros((0, 0)), 3,
                                               num_nodes=num_nodes, feature_dim=feature_dim))
    if shape is None:
        with pytest.raises(ValueError, match="^The feature matrix is too large for an array$"):
            store.get_tensor()
    else:
        assert store.get_tensor().shape == shape
    if num_nodes:
        assert store.get_data(num_nodes - 1).shape == (0,)


@pytest.mark.parametrize("node, message", [
    (2, "NodeId is greater than number of nodes."),
    (2**63 - 1, "NodeId is greater than number of nodes."),
    (-1, "NodeId is negative."),
    (-2**63, "NodeId is negative."),
])
def test_node_ids_outside_the_matrix(tmp_path, node, message):
    store = vornet.FeatureStore(write_features(tmp_path / "f.vnd", [[1, 2], [3, 4]], 1))
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        store.get_data(node)
    assert store.get_data(1).tolist() == [3, 4]


def test_unsupported_type_opens_but_refuses_lookups(tmp_path):
    store = vornet.FeatureStore(write_features(tmp_path / "f.vnd", [[1, 2]], 4))
    assert (store.num_nodes, store.feature_dim) == (1, 2)
    for call in (lambda: store.get_data(0), lambda: store.get_data(5),
                 lambda: store.get_data(-1), store.get_tensor):
        with pytest.raises(RuntimeError, match="^Unsupported data type$"):
            call()


def hostile(**patch):
    """A valid 2 x 2 INT32 file with header fields overwritten."""
    data = bytearray(feature_bytes([[1, 2], [3, 4]], 0))
    fields = dict(zip(("magic", "reserved", "dtype", "num_nodes", "feature_dim"),
                      HEADER.unpack_from(data)))
    fields.update(patch)
    HEADER.pack_into(data, 0, *fields.values())
    return bytes(data)


@pytest.mark.parametrize("data, message", [
    (b"", "File mapping failed"),
    (b"VNDATA2", "Feature file is truncated: shorter than its 32-byte header"),
    (hostile()[:31], "Feature file is truncated: shorter than its 32-byte header"),
    (hostile(magic=b"vornedge"), "Corrupted or invalid .vnd file! Magic bytes mismatch."),
    (hostile()[:-1], "Feature file is truncated: the matrix reaches past the end of the file"),
    (hostile(num_nodes=3), "Feature file is truncated: the matrix reaches past the end of the file"),
    (hostile(dtype=1), "Feature file is truncated: the matrix reaches past the end of the file"),
    (hostile(num_nodes=2**62, feature_dim=4),
     "Feature file header is corrupt: num_nodes x feature_dim is too large"),
    (hostile(num_nodes=2**63, feature_dim=0),
     "Feature file header is corrupt: num_nodes x feature_dim is too large"),
    (hostile(feature_dim=2**64 - 1), "Feature file header is corrupt: num_nodes x feature_dim is too large"),
    (hostile(num_nodes=2**32, feature_dim=2**32),
     "Feature file header is corrupt: num_nodes x feature_dim is too large"),
    (hostile(dtype=1, num_nodes=2**61, feature_dim=1),  # 8 x 2^61 bytes overflow
     "Feature file header is corrupt: num_nodes x feature_dim is too large"),
    # Counts that do not fit the signed properties, also when the element type
    # is unknown (such a file otherwise opens, to refuse its rows later).
    (hostile(dtype=4, num_nodes=2**63),
     "Feature file header is corrupt: num_nodes x feature_dim is too large"),
    (hostile(dtype=-1, feature_dim=2**64 - 1),
     "Feature file header is corrupt: num_nodes x feature_dim is too large"),
])
def test_hostile_files_refused_at_open(tmp_path, data, message):
    (tmp_path / "f.vnd").write_bytes(data)
    with pytest.raises(RuntimeError, match=f"^{message}$".replace(".", r"\.")):
        vornet.FeatureStore(str(tmp_path / "f.vnd"))
    assert not mapped(tmp_path / "f.vnd")


@pytest.mark.parametrize("data, shape", [
    (hostile(), (2, 2)),                                # the control
    (hostile(reserved=0xFFFFFFFF), (2, 2)),             # reserved is ignored
    (hostile() + b"trailing", (2, 2)),                  # a longer file is readable
    (hostile(num_nodes=2**63 - 1, feature_dim=0), (2**63 - 1, 0)),
])
def test_files_that_open(tmp_path, data, shape):
    (tmp_path / "f.vnd").write_bytes(data)
    store = vornet.FeatureStore(str(tmp_path / "f.vnd"))
    assert (store.num_nodes, store.feature_dim) == shape


def test_a_graph_file_is_not_a_feature_file(tmp_path):
    with pytest.raises(RuntimeError, match="^Corrupted or invalid .vnd file! Magic bytes mismatch.$"):
        vornet.FeatureStore(write_graph(tmp_path / "g.vne", [[1], [0]]))


def test_missing_file():
    with pytest.raises(RuntimeError, match="^File open failed$"):
        vornet.FeatureStore("/nonexistent/f.vnd")


@pytest.mark.parametrize("lookup", [lambda s: s.get_data(0), lambda s: s.get_tensor()],
                         ids=["get_data", "get_tensor"])
def test_results_keep_the_store_alive(tmp_path, lookup):
    import gc
    path = write_features(tmp_path / "f.vnd", [[1, 2]], 0)
    store = vornet.FeatureStore(path)
    result = lookup(store)
    del store
    gc.collect()
    assert mapped(path)  # the array keeps the store, and so its mapping, alive
    del result
    gc.collect()
    assert not mapped(path)


def test_datatype_enumeration():
    members = list(vornet.DataType)
    assert [m.name for m in members] == ["INT32", "INT64", "FLOAT32", "FLOAT64"]
    assert [m.value for m in members] == [0, 1, 2, 3]
    assert vornet.DataType(1) is vornet.DataType.INT64
    for member in members:
        assert getattr(vornet, member.name) is member
        assert member != member.value and not isinstance(member, int)
    assert vornet.DataType.__doc__ is None


def test_registration_order_and_docstrings():
    names = [n for n in vars(vornet) if not n.startswith("__")]
    # The specified members in their order, then the later additions, then the
    # private members of the command line and of the loader.
    assert names == ["Graph", "convert_csv_to_vne", "DataType", "INT32", "INT64", "FLOAT32",
                     "FLOAT64", "FeatureStore", "convert_csv_to_vnd",
                     "convert_edge_list", "convert_edge_arrays", "read_node_ids",
                     "write_features",
                     "_OutputFile", "_write_lock_name", "_GRAPH_MAGIC", "_FEATURE_MAGIC",
                     "_use_threads",
                     # written in Python, after __version__
                     "MiniBatch", "MiniBatchLoader", "Walks", "embed"]
    members = [n for n in vars(vornet.FeatureStore) if not n.startswith("__") or n in
               ("__init__", "__getstate__", "__setstate__")]
    # get_rows and dtype come after pickling, which closes the core members.
    assert members == ["__init__", "num_nodes", "feature_dim", "get_data", "get_tensor",
                       "__getstate__", "__setstate__", "get_rows", "dtype"]
    assert vornet.FeatureStore.__init__.__doc__.endswith(
        "Data Class contains the Datafile and its relevant functions and methods.\n"
        "It holds the mmap / zero-copy memory.\nArgs:\n"
        "    filename (str): either absolute path or relative path (depends on the current "
        "working directory).\nReturns:\n    FeatureStorage instance.\n")
    assert vornet.FeatureStore.get_data.__doc__.endswith(
        "Returns the data of a node.\nArgs:\n    node_id (int)\nReturns:\n"
        "    1-D numpy ndarray of data for nodeId.\n")
    assert vornet.FeatureStore.get_tensor.__doc__.endswith(
        "Returns the entire Data (tensor).\nReturns:\n    NxF data of given dtype.\n")
