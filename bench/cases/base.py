"""What every case shares: the registry of (kind, tool) -> class, the base
class, Skip, and the helpers several kinds use."""

from pathlib import Path

import numpy as np


class Skip(Exception):
    """The case cannot run here; the message says why (shown in the table)."""


REGISTRY = {}


def case(kind, *tools):
    def register(cls):
        for tool in tools:
            REGISTRY[(kind, tool)] = cls
        return cls

    return register


class Case:
    def __init__(self, tool, params):
        self.tool = tool
        self.p = params

    def setup(self):
        return {}

    def warm(self):
        pass


def vornet_attr(name):
    import vornet

    if not hasattr(vornet, name.split(".")[0]):
        raise Skip(f"vornet has no {name} yet")
    obj = vornet
    for part in name.split("."):
        if not hasattr(obj, part):
            raise Skip(f"vornet has no {name} yet")
        obj = getattr(obj, part)
    return obj


def load_csr(graph_dir):
    z = np.load(Path(graph_dir) / "csr.npz")
    return z["indptr"], z["indices"], z["data"]


def restore_numpy_aliases():
    """PecanPy 2.0.9 imports nptyping 2.0.1, which reads aliases that NumPy 2
    removed (np.bool8, np.object0, ...). Restoring them changes no kernel."""
    aliases = {
        "bool8": np.bool_, "object0": np.object_, "int0": np.intp, "uint0": np.uintp,
        "void0": np.void, "bytes0": np.bytes_, "str0": np.str_, "float_": np.float64,
        "complex_": np.complex128, "longfloat": np.longdouble, "singlecomplex": np.complex64,
        "cfloat": np.complex128, "longcomplex": np.clongdouble, "clongfloat": np.clongdouble,
        "string_": np.bytes_, "unicode_": np.str_,
    }
    for old, new in aliases.items():
        try:
            getattr(np, old)
        except AttributeError:
            setattr(np, old, new)
