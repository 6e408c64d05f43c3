"""Typed use with NumPy arrays, PyTorch tensors and path objects; type-checked by
the test suite when torch is installed, never imported."""

import pathlib

import numpy as np
import torch
from numpy.typing import NDArray

import vornet


def arrays_and_tensors(graph: pathlib.Path, features: pathlib.Path, starts: NDArray[np.int64],
                       seeds: torch.Tensor) -> int:
    g, store = vornet.Graph(graph), vornet.FeatureStore(features)
    g.set_seed(7)
    total = 0
    for ids in (starts, seeds):
        total += g.batch_random_walk(ids, 10, p=0.5, q=2.0).size
        total += g.batch_random_walk_uniform(ids, 5).size
        total += g.batch_random_fanout(ids, 3).size
        total += int(g.get_degrees(ids).sum())
        nodes, edge_indices, x = g.sample_minibatch(ids, [10, 5], features=store)
        total += nodes.size + len(edge_indices) + (0 if x is None else x.shape[0])
        total += store.get_rows(ids).shape[0]
    dtype: vornet.DataType = store.dtype
    vornet.write_features(torch.zeros((4, 2)), features.with_suffix(".copy.vnd"))
    vornet.write_features(np.zeros((4, 2), dtype=np.float32), features)
    vornet.convert_csv_to_vnd(features.with_suffix(".csv"), features, "float32", quiet=True)
    vornet.convert_csv_to_vnd(features.with_suffix(".csv"), features, np.float64)
    vornet.convert_csv_to_vne(graph.with_suffix(".csv"), graph, True, quiet=True)
    vornet.convert_edge_list(graph.with_suffix(".txt"), graph, quiet=True)
    vornet.convert_edge_arrays(torch.zeros((2, 3), dtype=torch.int64), graph, quiet=True)
    ids = vornet.read_node_ids(pathlib.Path(str(graph) + ".ids"))
    return total + ids.size + dtype.value
