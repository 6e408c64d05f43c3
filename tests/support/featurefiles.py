"""Writes feature files byte by byte, independently of the module's converter,
so that tests can build valid and hostile files alike."""

import struct

import numpy as np

import vornet

HEADER = struct.Struct("<8sIiQQ")  # magic, reserved, dtype, num_nodes, feature_dim
MAGIC = vornet._FEATURE_MAGIC  # the engine's one definition
DTYPES = {0: "<i4", 1: "<i8", 2: "<f4", 3: "<f8"}


def feature_bytes(matrix, code, num_nodes=None, feature_dim=None, reserved=0, magic=MAGIC):
    """The bytes of a feature file holding `matrix` (rows x columns) as `code`."""
    data = np.asarray(matrix, dtype=DTYPES.get(code, "<i4"))
    if data.ndim == 1:
        data = data.reshape(len(data), 0)
    n = data.shape[0] if num_nodes is None else num_nodes
    f = data.shape[1] if feature_dim is None else feature_dim
    return HEADER.pack(magic, reserved, code, n, f) + data.tobytes()


def write_features(path, matrix, code, **header):
    path.write_bytes(feature_bytes(matrix, code, **header))
    return str(path)
