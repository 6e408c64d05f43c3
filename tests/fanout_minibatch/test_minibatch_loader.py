"""MiniBatchLoader: seed batches, the batches' contents in NumPy and torch,
reproducible epochs, pickling, and DataLoader workers (fork, spawn, persistent)."""

import pickle

import numpy as np
import pytest
from support.featurefiles import write_features
from support.graphfiles import write_graph
from support.sanitizers import skip_under_asan

import vornet
from vornet._loader import _seed_from

N = 40
DEGREE = 12
TABLE = np.array([[v, 2 * v, -v] for v in range(N)], dtype=np.float32)
LABELS = np.arange(N, dtype=np.int64) % 3


@pytest.fixture
def files(tmp_path):
    """A directed graph where node v points to the next DEGREE nodes, its
    feature rows (FLOAT32) and its labels as a one-column INT64 store."""
    graph = write_graph(tmp_path / "g.vne", [[(v + d) % N for d in range(1, DEGREE + 1)] for v in range(N)])
    features = write_features(tmp_path / "f.vnd", TABLE, 2)
    labels = write_features(tmp_path / "y.vnd", LABELS[:, None], 1)
    return graph, features, labels


def seeds_of(batches):
    return [np.asarray(b.n_id[:b.batch_size]).tolist() for b in batches]


@pytest.mark.parametrize("seeds, batch_size, shuffle, drop_last, expected_sizes", [
    (None,                         7,  False, False, [7, 7, 7, 7, 7, 5]),
    (None,                         7,  False, True,  [7, 7, 7, 7, 7]),
    (None,                         10, True,  True,  [10, 10, 10, 10]),
    (None,                         7,  True,  False, [7, 7, 7, 7, 7, 5]),
    (np.arange(N) % 4 == 0,        3,  False, False, [3, 3, 3, 1]),
    ([5, 3, 5, 39],                3,  True,  False, [3, 1]),
    ([],                           3,  True,  False, []),
])
def test_batches_cover_the_seeds(files, seeds, batch_size, shuffle, drop_last, expected_sizes):
    loader = vornet.MiniBatchLoader(files[0], [2], seeds, batch_size=batch_size, shuffle=shuffle,
                                    drop_last=drop_last, numpy=True)
    batches = list(loader)
    assert len(loader) == len(batches) and [b.batch_size for b in batches] == expected_sizes
    got = [s for batch in seeds_of(batches) for s in batch]
    wanted = np.arange(N) if seeds is None else np.asarray(seeds)
    wanted = np.flatnonzero(wanted).tolist() if wanted.dtype == bool else wanted.tolist()
    wanted = wanted[:len(got)] if not shuffle else wanted
    if shuffle:
        assert len(got) == sum(expected_sizes) and set(got) <= set(wanted)
        if not drop_last:
            assert sorted(got) == sorted(wanted)
    else:
        assert got == wanted


def feature_source(kind, files):
    return {"store": lambda: vornet.FeatureStore(files[1]), "file": lambda: files[1],
            "numpy": lambda: TABLE, "torch": lambda: pytest.importorskip("torch").from_numpy(TABLE)}[kind]()


def label_source(kind, files):
    return {"store": lambda: vornet.FeatureStore(files[2]), "numpy": lambda: LABELS,
            "torch": lambda: pytest.importorskip("torch").from_numpy(LABELS)}[kind]()


@pytest.mark.parametrize("features, labels", [
    ("store", "numpy"), ("file", "store"), ("numpy", "torch"), ("torch", "store"), (None, None)])
@pytest.mark.parametrize("numpy", [True, False], ids=["numpy", "auto"])
def test_batch_is_one_sample_minibatch_call(files, features, labels, numpy):
    if not numpy:
        pytest.importorskip("torch")
    loader = vornet.MiniBatchLoader(
        files[0], [3, 2], batch_size=6, features=features and feature_source(features, files),
        labels=labels and label_source(labels, files), seed=11, numpy=numpy)
    # The same calls on a graph seeded as the loader seeds its first epoch.
    reference = vornet.Graph(files[0])
    reference.set_seed(_seed_from(11, 0, 1, 0))
    expected_type = np.ndarray if numpy else __import__("torch").Tensor
    for start, batch in zip(range(0, N, 6), loader):
        nodes, edge_indices, _ = reference.sample_minibatch(np.arange(start, min(start + 6, N)), [3, 2])
        assert batch.batch_size == min(6, N - start)
        assert all(isinstance(v, expected_type) for v in (batch.n_id, batch.edge_index))
        n_id, edge_index = np.asarray(batch.n_id), np.asarray(batch.edge_index)
        assert n_id.tolist() == nodes.tolist()
        assert edge_index.tolist() == np.concatenate(edge_indices, axis=1).tolist()
        if features is None:
            assert batch.x is None and batch.y is None
        else:
            assert isinstance(batch.x, expected_type) and isinstance(batch.y, expected_type)
            assert np.array_equal(np.asarray(batch.x), TABLE[n_id])
            assert np.asarray(batch.y).tolist() == LABELS[n_id].tolist()  # 1-D, also from a store
        assert batch.edge_weight is None


@pytest.mark.parametrize("numpy", [True, False], ids=["numpy", "auto"])
def test_weighted_batches_carry_their_edge_weights(tmp_path, numpy):
    if not numpy:
        pytest.importorskip("torch")
    # Node v's edge to v + d weighs d, and 0 for d = 1: never drawn by weight.
    adjacency = [[(v + d) % N for d in range(1, DEGREE + 1)] for v in range(N)]
    weights = [[float(d if d > 1 else 0) for d in range(1, DEGREE + 1)] for v in range(N)]
    graph = write_graph(tmp_path / "w.vne", adjacency, weights)
    loader = vornet.MiniBatchLoader(graph, [3, 2], batch_size=8, weighted=True, edge_weight=True,
                                    seed=5, numpy=numpy)
    reference = vornet.Graph(graph)
    reference.set_seed(_seed_from(5, 0, 1, 0))
    for start, batch in zip(range(0, N, 8), loader):
        nodes, edge_indices, _, hop_weights = reference.sample_minibatch(
            np.arange(start, start + 8), [3, 2], weighted=True, edge_weights=True)
        n_id, edge_index = np.asarray(batch.n_id), np.asarray(batch.edge_index)
        edge_weight = np.asarray(batch.edge_weight)
        assert edge_index.tolist() == np.concatenate(edge_indices, axis=1).tolist()
        assert edge_weight.tolist() == np.concatenate(hop_weights).tolist()
        # Each weight is its edge's: from the target to the sampled source.
        steps = (n_id[edge_index[0]] - n_id[edge_index[1]]) % N
        assert edge_weight.tolist() == steps.astype(np.float32).tolist()
        assert edge_weight.dtype == np.float32 and (edge_weight > 1).all()


def test_no_hops_gives_the_seeds_alone(files):
    batch = next(iter(vornet.MiniBatchLoader(files[0], [], [4, 2], batch_size=5, numpy=True)))
    assert batch.n_id.tolist() == [4, 2] and batch.edge_index.shape == (2, 0)


def epochs(loader, count):
    return [[(np.asarray(b.n_id).tolist(), np.asarray(b.edge_index).tolist()) for b in loader]
            for _ in range(count)]


def test_a_seed_makes_every_epoch_reproducible(files):
    make = lambda seed: vornet.MiniBatchLoader(files[0], [4, 3], batch_size=8, shuffle=True,  # noqa: E731
                                               seed=seed, numpy=True)
    first, again, other = epochs(make(7), 3), epochs(make(7), 3), epochs(make(8), 3)
    assert first == again
    assert first != other
    assert first[0] != first[1] != first[2]  # a new order and new samples each epoch
    # Unseeded loaders shuffle independently too.
    assert epochs(make(None), 1) != epochs(make(None), 1)


def test_indexing_again_from_the_start_begins_an_epoch(files):
    loader = vornet.MiniBatchLoader(files[0], [4], batch_size=8, shuffle=True, seed=3, numpy=True)
    by_index = [[loader[i].n_id.tolist() for i in range(len(loader))] for _ in range(2)]
    by_iteration = [[b.n_id.tolist() for b in epoch] for epoch in
                    [list(vornet.MiniBatchLoader(files[0], [4], batch_size=8, shuffle=True, seed=3,
                                                 numpy=True)) for _ in range(1)]]
    assert by_index[0] != by_index[1]
    assert by_index[0] == by_iteration[0]
    assert loader[-1].batch_size == 8
    with pytest.raises(IndexError):
        loader[len(loader)]


@pytest.mark.parametrize("arguments, message", [
    ({"batch_size": 0}, "batch_size must be a positive integer"),
    ({"batch_size": 2.5}, "batch_size must be a positive integer"),
    ({"batch_size": True}, "batch_size must be a positive integer"),
    ({"seed": -1}, "seed must be an integer from 0"),
    ({"features": TABLE[:-1]}, r"features need one row per node of the graph \(40\), got shape \(39, 3\)"),
    ({"labels": LABELS[:, None][:5]}, r"labels need one row per node"),
    ({"seeds": np.ones(N - 1, dtype=bool)}, "a boolean seed mask needs one entry per node"),
    ({"seeds": [[1, 2]]}, "seeds must be a 1-D sequence"),
    ({"seeds": [0.5]}, "seeds must be a 1-D sequence"),
    ({"edge_weight": True}, "edge_weight=True needs a graph with weights"),
])
def test_bad_arguments(files, arguments, message):
    with pytest.raises(ValueError, match=message):
        vornet.MiniBatchLoader(files[0], [2], **arguments)


def test_a_seed_outside_the_graph_fails_at_its_batch(files):
    loader = vornet.MiniBatchLoader(files[0], [2], [0, N], batch_size=1, numpy=True)
    assert loader[0].n_id.tolist()[0] == 0
    with pytest.raises(RuntimeError):
        loader[1]


def test_pickles_by_file_name(files):
    loader = vornet.MiniBatchLoader(files[0], [3], batch_size=8, shuffle=True, features=files[1],
                                    seed=4, numpy=True)
    state = pickle.dumps(loader)
    assert files[0].encode() in state and TABLE.tobytes() not in state
    restored = pickle.loads(state)
    assert type(restored) is vornet.MiniBatchLoader
    assert restored.graph.__getstate__() == (files[0],)
    assert epochs(restored, 2) == epochs(loader, 2)


def test_to_pyg(tmp_path, files):
    pytest.importorskip("torch_geometric")
    torch = pytest.importorskip("torch")
    adjacency = [[(v + d) % N for d in range(1, DEGREE + 1)] for v in range(N)]
    weights = [[float(d) for d in range(1, DEGREE + 1)] for v in range(N)]
    graph = write_graph(tmp_path / "w.vne", adjacency, weights)
    loader = vornet.MiniBatchLoader(graph, [3, 2], batch_size=4, features=files[1],
                                    labels=LABELS, edge_weight=True, seed=2, numpy=True)
    batch = next(iter(loader))
    data = batch.to_pyg()
    assert data.batch_size == 4
    # Every field arrives as the tensor of the batch's array, nothing else.
    fields = {"x", "y", "edge_index", "n_id", "edge_weight"}
    assert set(data.keys()) == fields | {"batch_size"}
    for name in fields:
        value = getattr(data, name)
        assert isinstance(value, torch.Tensor)
        assert value.numpy().tolist() == np.asarray(getattr(batch, name)).tolist(), name
    assert data.x.shape == (len(batch.n_id), TABLE.shape[1]) and data.num_nodes == len(batch.n_id)


def through_workers(loader, context, persistent, epochs_count=2, workers=2):
    torch = pytest.importorskip("torch")
    from torch.utils.data import DataLoader

    torch.manual_seed(0)
    data = DataLoader(loader, batch_size=None, num_workers=workers, multiprocessing_context=context,
                      persistent_workers=persistent, timeout=120)
    return epochs(data, epochs_count)


# Forked torch workers under the preloaded ASan runtime stall past the
# DataLoader's timeout; the ordinary run covers them.
@skip_under_asan
@pytest.mark.parametrize("context, persistent", [("fork", False), ("fork", True), ("spawn", True)])
def test_dataloader_workers_reproduce_their_epochs(files, context, persistent):
    loader = vornet.MiniBatchLoader(files[0], [4, 2], batch_size=6, shuffle=True, seed=9)
    first = through_workers(loader, context, persistent)
    assert through_workers(loader, context, persistent) == first
    for epoch in first:
        seeds = [s for nodes, _ in epoch for s in nodes[:6]]
        assert len(epoch) == len(loader) and sorted(seeds[:N]) == list(range(N))
    assert first[0] != first[1]


def test_dataloader_workers_draw_distinct_samples(files):
    # Batch i is seed 0 alone, taken by worker i % 2: workers seeded alike
    # would return the same samples in the same order.
    loader = vornet.MiniBatchLoader(files[0], [4], [0] * 20, batch_size=1, seed=1)
    (epoch,) = through_workers(loader, "fork", False, epochs_count=1)
    samples = [tuple(nodes) for nodes, _ in epoch]
    assert samples[0::2] != samples[1::2]
    assert len(set(samples)) > 5
