"""Typed use of the module; type-checked by the test suite, never imported."""

import numpy as np
from numpy.typing import NDArray

import vornet


def walks(path: str, starts: list[int]) -> NDArray[np.int64]:
    g = vornet.Graph(path)
    n: int = g.num_nodes
    weighted: bool = g.has_weights
    degree: int = g.get_degree(n - 1)
    assert degree >= 0 or weighted
    rows = g.batch_random_walk(starts, 10, p=0.5, q=2.0)
    uniform = g.batch_random_walk_uniform(starts, walk_length=5)
    fanout = g.batch_random_fanout(starts, 10)
    sample = g.sample_neighbours(0, K=3)
    return np.concatenate([rows.ravel(), uniform.ravel(), fanout.ravel(), sample, g.get_neighbours(0)])


def features(path: str) -> int:
    store = vornet.FeatureStore(path)
    vornet.convert_csv_to_vnd("in.csv", "out.vnd", vornet.DataType.FLOAT32)
    vornet.convert_csv_to_vne("in.csv", "out.vne", directed=True)
    dtype: vornet.DataType = vornet.INT64
    assert dtype is vornet.DataType.INT64
    return store.num_nodes * store.feature_dim


def edge_lists(path: str, walks: NDArray[np.int64]) -> NDArray[np.str_]:
    vornet.convert_edge_list(path, "out.vne", directed=False, sep="\t", header=None,
                             relabel=True, strict=True, quiet=True)
    vornet.convert_edge_arrays((np.array([0, 1]), np.array([1, 2])), "out.vne",
                               weights=np.array([0.5, 1.0]), directed=True, relabel=None)
    version: str = vornet.__version__
    assert version
    ids = vornet.read_node_ids("out.vne.ids")
    return np.asarray(ids[walks], dtype=np.str_)


def minibatch(graph_path: str, features_path: str, seeds: NDArray[np.int64]) -> float:
    g, store = vornet.Graph(graph_path), vornet.FeatureStore(features_path)
    degrees: NDArray[np.int64] = g.get_degrees(seeds)
    rows = store.get_rows(seeds)
    nodes, edge_indices, x = g.sample_minibatch(seeds, [25, 10], features=store)
    g.sample_minibatch([0, 1], [-1])
    _, _, _, weights = g.sample_minibatch(seeds, [5], weighted=True, edge_weights=True)
    hop_weights: NDArray[np.float32] = weights[0]
    edges: NDArray[np.int64] = np.concatenate(edge_indices, axis=1)
    total: int = int(degrees.sum()) + rows.shape[0] + int(nodes.size) + edges.shape[1]
    total += hop_weights.size + g.batch_random_fanout(seeds, 3, weighted=True).size
    return total + (0.0 if x is None else float(np.sum(x)))


def minibatch_loader(graph_path: str, features_path: str, train: NDArray[np.bool_]) -> int:
    batches = vornet.MiniBatchLoader(graph_path, [10, 5], train, batch_size=64, shuffle=True,
                                     features=features_path, seed=1)
    seen: int = sum(batch.batch_size for batch in batches)
    first: vornet.MiniBatch = batches[0]
    return seen + len(batches) + int(first.n_id[0])


def embeddings(graph_path: str) -> int:
    walks = vornet.Walks(graph_path, walk_length=20, seed=3)
    longest: int = max(len(w) for w in walks)
    walks.write_corpus("walks.txt")
    vectors = vornet.embed("edges.csv", "vectors.txt", dimensions=64, workers=2, seed=1)
    return longest + len(walks) + len(vectors)
