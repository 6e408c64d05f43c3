"""write_features: feature files from arrays in memory, byte for byte what
convert_csv_to_vnd writes for the same values; the element types it takes and
refuses; FeatureStore.dtype; and the names convert_csv_to_vnd takes for a type."""

import numpy as np
import pytest
from support.featurefiles import feature_bytes

import vornet

CODES = {"int32": 0, "int64": 1, "float32": 2, "float64": 3}
TYPES = {"int32": vornet.INT32, "int64": vornet.INT64, "float32": vornet.FLOAT32,
         "float64": vornet.FLOAT64}
# Values every type holds exactly, negative zero and a fraction for the floats.
MATRIX = [[1, -2, 3], [0, 7, -2_000_000_000], [5, 6, 2_000_000_000]]
FLOAT_MATRIX = [[1.5, -0.0, 3.25], [0.0, 7.0, -1e30], [5.0, 0.1, 1e30]]


def values(name):
    return np.array(FLOAT_MATRIX if name.startswith("float") else MATRIX, dtype=name)


def as_csv(array):
    return "".join(f"{i}," + ",".join(repr(v.item()) for v in row) + "\n"
                   for i, row in enumerate(array))


@pytest.mark.parametrize("name", CODES)
def test_same_bytes_as_the_csv_converter(tmp_path, name):
    array = values(name)
    vornet.write_features(array, tmp_path / "a.vnd")
    (tmp_path / "t.csv").write_text(as_csv(array))
    vornet.convert_csv_to_vnd(tmp_path / "t.csv", tmp_path / "c.vnd", name, quiet=True)
    data = (tmp_path / "a.vnd").read_bytes()
    assert data == (tmp_path / "c.vnd").read_bytes()
    assert data == feature_bytes(array, CODES[name])
    store = vornet.FeatureStore(tmp_path / "a.vnd")
    assert store.dtype is TYPES[name]
    np.testing.assert_array_equal(store.get_tensor(), array)


def strided(array):
    spread = np.zeros((array.shape[0], 2 * array.shape[1]), dtype=array.dtype)
    spread[:, ::2] = array
    return spread[:, ::2]


# Layouts that are not native, row-major memory: each is written as its values.
LAYOUTS = [
    pytest.param(lambda a: np.asfortranarray(a), id="column-major"),
    pytest.param(strided, id="strided"),
    pytest.param(lambda a: a.astype(a.dtype.newbyteorder(">")), id="big-endian"),
    pytest.param(lambda a: a.tolist(), id="nested-list"),
]


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("name", ["int64", "float64"])
def test_layouts(tmp_path, layout, name):
    array = values(name)
    vornet.write_features(layout(array), tmp_path / "f.vnd")
    assert (tmp_path / "f.vnd").read_bytes() == feature_bytes(array, CODES[name])


@pytest.mark.parametrize("name", CODES)
@pytest.mark.parametrize("requires_grad", [False, True])
def test_torch_tensors(tmp_path, name, requires_grad):
    torch = pytest.importorskip("torch")
    array = values(name)
    tensor = torch.tensor(array)
    if requires_grad and name.startswith("float"):
        tensor = tensor.requires_grad_()
    if requires_grad and tensor.requires_grad:
        # DLPack refuses a tensor that needs grad; its own message says detach().
        with pytest.raises(Exception, match="detach"):
            vornet.write_features(tensor, tmp_path / "f.vnd")
        tensor = tensor.detach()
    vornet.write_features(tensor.t().contiguous().t(), str(tmp_path / "f.vnd"))
    assert (tmp_path / "f.vnd").read_bytes() == feature_bytes(array, CODES[name])


def test_empty_matrices(tmp_path):
    vornet.write_features(np.zeros((0, 4), dtype=np.float32), tmp_path / "f.vnd")
    store = vornet.FeatureStore(tmp_path / "f.vnd")
    assert (store.num_nodes, store.feature_dim, store.dtype) == (0, 4, vornet.FLOAT32)
    vornet.write_features(np.zeros((3, 0), dtype=np.int32), tmp_path / "g.vnd")
    assert (tmp_path / "g.vnd").read_bytes() == feature_bytes(np.zeros((3, 0)), 0)


@pytest.mark.parametrize("array, name", [
    (np.zeros((2, 2), dtype=np.bool_), "bool"),
    (np.zeros((2, 2), dtype=np.uint8), "uint8"),
    (np.zeros((2, 2), dtype=np.int16), "int16"),
    (np.zeros((2, 2), dtype=np.uint64), "uint64"),
    (np.zeros((2, 2), dtype=np.float16), "float16"),
    (np.zeros((2, 2), dtype=np.complex64), "complex64"),
    (np.array([["a", "b"]]), "<U1"),
    ([["a", "b"]], "<U1"),
])
def test_other_element_types_are_refused(tmp_path, array, name):
    with pytest.raises(TypeError, match=f"dtype {name} cannot be written"):
        vornet.write_features(array, tmp_path / "f.vnd")
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("name", ["bfloat16", "float16", "uint8", "bool"])
def test_other_tensor_types_are_refused(tmp_path, name):
    torch = pytest.importorskip("torch")
    tensor = torch.zeros((2, 2), dtype=getattr(torch, name))
    with pytest.raises(TypeError, match=f"dtype {name} cannot be written"):
        vornet.write_features(tensor, tmp_path / "f.vnd")
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("shape, hint", [((3,), True), ((), False), ((2, 2, 2), False)])
def test_only_matrices(tmp_path, shape, hint):
    with pytest.raises(ValueError, match=f"two-dimensional.*not {len(shape)}-dimensional") as e:
        vornet.write_features(np.zeros(shape, dtype=np.float32), tmp_path / "f.vnd")
    assert ("reshape(-1, 1)" in str(e.value)) == hint
    assert list(tmp_path.iterdir()) == []


def test_replaces_an_existing_file_only_when_written(tmp_path):
    out = tmp_path / "f.vnd"
    out.write_bytes(b"old")
    with pytest.raises(TypeError):
        vornet.write_features(np.zeros((2, 2), dtype=np.uint8), out)
    assert out.read_bytes() == b"old"
    vornet.write_features(values("int32"), out)
    assert out.read_bytes() == feature_bytes(values("int32"), 0)


# What convert_csv_to_vnd takes for the element type, and the type it means.
DTYPE_NAMES = [
    (vornet.FLOAT32, vornet.FLOAT32),
    ("float32", vornet.FLOAT32),
    ("FLOAT64", vornet.FLOAT64),
    (np.int32, vornet.INT32),
    (np.dtype("int64"), vornet.INT64),
    (np.float64, vornet.FLOAT64),
    ("<f4", vornet.FLOAT32),
]


@pytest.mark.parametrize("dtype, expected", DTYPE_NAMES)
def test_csv_converter_type_names(tmp_path, dtype, expected):
    (tmp_path / "t.csv").write_text("0,1,2\n1,3,4\n")
    vornet.convert_csv_to_vnd(tmp_path / "t.csv", tmp_path / "f.vnd", dtype, quiet=True)
    assert vornet.FeatureStore(tmp_path / "f.vnd").dtype is expected


@pytest.mark.parametrize("dtype", ["float16", "uint8", "nonsense", None, 7, np.bool_, "bool"])
def test_csv_converter_refuses_other_types(tmp_path, dtype):
    (tmp_path / "t.csv").write_text("0,1\n")
    with pytest.raises(TypeError, match="dtype must be a DataType or int32, int64, float32 or "
                                        "float64, not"):
        vornet.convert_csv_to_vnd(tmp_path / "t.csv", tmp_path / "f.vnd", dtype)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["t.csv"]


def test_dtype_of_a_file_of_an_unknown_type(tmp_path):
    (tmp_path / "f.vnd").write_bytes(feature_bytes([[1, 2]], 7))
    store = vornet.FeatureStore(tmp_path / "f.vnd")
    with pytest.raises(RuntimeError, match="Unsupported data type"):
        store.dtype
