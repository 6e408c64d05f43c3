"""The module frame: initialisation, registration, argument conversion, error
translation and object states (pickling: test_pickling.py)."""

import ctypes
import importlib
import sys
import sysconfig

import numpy as np
import pytest
from support.graphfiles import write_graph
from support.process_state import mapped

import vornet

PY_MOD_EXEC = 2
PY_MOD_MULTIPLE_INTERPRETERS = 3
PY_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED = 0


@pytest.fixture
def graph_path(tmp_path):
    return write_graph(tmp_path / "g.vne", [[1], [2, 3], [0], [], [1]])


def module_slots():
    """The (slot, value) pairs of the module definition, read through ctypes."""
    lib = ctypes.PyDLL(importlib.import_module("vornet._vornet").__file__)
    init = lib.PyInit__vornet
    init.restype = ctypes.c_void_p
    definition = init()
    ptr = ctypes.sizeof(ctypes.c_void_p)
    # PyObject_HEAD, then m_init, m_index, m_copy; then m_name, m_doc, m_size, m_methods, m_slots
    head = 4 * ptr if sysconfig.get_config_var("Py_GIL_DISABLED") else 2 * ptr
    slots_at = definition + head + 3 * ptr + 4 * ptr
    slot = ctypes.cast(ctypes.c_void_p.from_address(slots_at).value, ctypes.POINTER(ctypes.c_void_p))
    pairs = []
    i = 0
    while True:
        kind = ctypes.c_int.from_address(ctypes.addressof(slot.contents) + i * 2 * ptr).value
        if kind == 0:
            return pairs
        value = ctypes.c_void_p.from_address(ctypes.addressof(slot.contents) + (i * 2 + 1) * ptr).value
        pairs.append((kind, value or 0))
        i += 1


def test_initialisation_slots():
    slots = module_slots()
    assert slots[0][0] == PY_MOD_EXEC
    expected = [PY_MOD_EXEC]
    if sys.version_info >= (3, 12):
        expected.append(PY_MOD_MULTIPLE_INTERPRETERS)
        assert slots[1][1] == PY_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED
    # No slot declares that the module runs without the GIL.
    assert [kind for kind, _ in slots] == expected


def test_module_docstring():
    doc = vornet.__doc__
    assert doc.startswith("vornet: ") and "\n" not in doc
    assert "high-performance graph engine" in doc.lower()


def dunder(name):
    return name.startswith("__") and name.endswith("__")


def test_package_shows_the_extension_names_in_order():
    extension = importlib.import_module("vornet._vornet")
    registered = [n for n in vars(extension) if not dunder(n)]
    shown = [n for n in vars(vornet) if not dunder(n) or n == "__version__"]
    # Every name, private ones too, in registration order; then the version and
    # the members written in Python. The submodules themselves stay out of sight.
    assert shown[:len(registered) + 1] == registered + ["__version__"]
    assert all(getattr(vornet, n) is getattr(extension, n) for n in registered)
    assert vornet.__version__ == extension.__version__ and vornet.__doc__ == extension.__doc__
    assert not any(n.startswith("_vornet") for n in shown)


@pytest.mark.parametrize("cls", ["Graph", "FeatureStore", "DataType"])
def test_classes_keep_the_module_name_of_pickles(cls):
    assert getattr(vornet, cls).__module__ == "vornet"


def test_graph_docstrings():
    assert vornet.Graph.__init__.__doc__.endswith(
        "Graph Class contains the graphfile and its relevant functions and methods.\n"
        "It holds the mmap / zero-copy memory.\nArgs:\n"
        "    filename (str): either absolute path or relative path (depends on the current "
        "working directory).\nReturns:\n    Graph class instance.\n")
    assert vornet.Graph.get_degree.__doc__.endswith(
        "Get the degree of a node.\nArgs:\n    node_id (int)\nReturns:\n    degree (int)\n")


def test_graph_members_registered_in_order():
    names = [n for n in vars(vornet.Graph) if not n.startswith("__") or n in
             ("__init__", "__getstate__", "__setstate__")]
    core = ["__init__", "num_nodes", "num_edges", "has_weights", "get_degree",
            "get_neighbours", "get_weights"]
    assert names[:len(core)] == core
    # The batch calls and set_seed come after pickling, which closes the core set.
    pickling = names.index("__getstate__")
    assert names[pickling:pickling + 2] == ["__getstate__", "__setstate__"]
    assert names[pickling + 2:] == ["get_degrees", "sample_minibatch", "walk_lengths", "set_seed"]


@pytest.mark.parametrize(
    "arg, expected",
    [
        (3, 0),
        (np.int64(3), 0),
        (np.int32(1), 2),
        ("1", 2),
        (True, 2),
        (False, 1),
        (2**40, 0),
    ],
)
def test_int_conversion_accepted(graph_path, arg, expected):
    assert vornet.Graph(graph_path).get_degree(arg) == expected


@pytest.mark.parametrize("arg", [3.0, np.float64(1.0), 2**63, -(2**63) - 1, "x", None])
def test_int_conversion_refused(graph_path, arg):
    with pytest.raises(TypeError):
        vornet.Graph(graph_path).get_degree(arg)


def test_keyword_argument(graph_path):
    assert vornet.Graph(filename=graph_path).get_degree(node_id=1) == 2


@pytest.mark.parametrize("name", [lambda p: p.encode(), lambda p: None, lambda p: [p]])
def test_filename_must_be_text(graph_path, name):
    with pytest.raises(TypeError):
        vornet.Graph(name(graph_path))


def test_missing_file():
    with pytest.raises(RuntimeError, match="^File open failed$"):
        vornet.Graph("/nonexistent/graph.vne")


def test_properties_are_read_only(graph_path):
    g = vornet.Graph(graph_path)
    with pytest.raises(AttributeError):
        g.num_nodes = 3
    assert g.num_nodes == 5


@pytest.mark.filterwarnings("ignore:nanobind:RuntimeWarning")
def test_blank_object_refuses_use(graph_path):
    blank = vornet.Graph.__new__(vornet.Graph)
    with pytest.raises(TypeError):
        blank.get_degree(0)
    with pytest.raises(TypeError):
        blank.num_nodes


@pytest.mark.filterwarnings("ignore:nanobind:RuntimeWarning")
def test_construction_happens_once(graph_path, tmp_path):
    g = vornet.Graph(graph_path)
    other = write_graph(tmp_path / "other.vne", [[0]])
    with pytest.raises(TypeError):
        g.__init__(other)
    with pytest.raises(TypeError):
        g.__setstate__((other,))
    assert g.num_nodes == 5


def test_failed_construction_leaves_object_blank(graph_path):
    g = vornet.Graph.__new__(vornet.Graph)
    with pytest.raises(RuntimeError):
        g.__init__("/nonexistent")
    g.__init__(graph_path)  # still blank, so it can be constructed now
    assert g.num_nodes == 5


def test_neighbour_arrays_are_independent_copies(graph_path):
    g = vornet.Graph(graph_path)
    a = g.get_neighbours(1)
    b = g.get_neighbours(1)
    assert a.flags.c_contiguous and a.flags.writeable and a.flags.owndata
    a[:] = -7
    assert b.tolist() == [2, 3] and g.get_neighbours(1).tolist() == [2, 3]



@pytest.mark.parametrize("lookup", ["get_neighbours", "get_weights"])
def test_lookup_result_keeps_graph_alive(tmp_path, lookup):
    import gc

    graph_path = write_graph(tmp_path / "w.vne", [[1], [2, 3], [0], [], [1]],
                             [[1.0], [2.0, 3.0], [4.0], [], [5.0]])
    g = vornet.Graph(graph_path)
    arr = getattr(g, lookup)(1)
    assert mapped(graph_path)
    del g
    gc.collect()
    assert mapped(graph_path)  # the array keeps the Graph, and so its mapping, alive
    del arr
    gc.collect()
    assert not mapped(graph_path)
