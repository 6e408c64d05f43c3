"""Graph.set_seed: a seeded graph's sampling calls give the same arrays for the
same seed and call sequence, whatever the thread count, and workers seeded
apart draw apart. That the seeded streams follow the same laws as the
unseeded ones is checked by the statistical tests themselves, which also run
in a seeded interpreter (support/threads.py)."""

import itertools
import multiprocessing

import numpy as np
import pytest
from support.graphfiles import write_graph
from support.threads import Interpreter
from support.workers import in_forked_children

import vornet


def mixed_graph(path, weighted):
    """Nodes of every kind a sampler treats apart: hubs (neighbour sets, direct
    fan-out draws), short lists, dead ends, and, weighted, nodes whose weights
    are too uneven for proposals by rejection (alias tables)."""
    rng = np.random.default_rng(5)
    n = 400
    adjacency, weights = [], []
    for v in range(n):
        degree = 0 if v % 37 == 5 else 300 if v % 50 == 0 else int(rng.integers(1, 12))
        adjacency.append(rng.integers(0, n, degree).tolist())
        if v % 7 == 0:
            weights.append((rng.random(degree) ** 8 * 1000 + 0.001).tolist())
        else:
            weights.append((rng.random(degree) + 0.5).tolist())
    return write_graph(path, adjacency, weights if weighted else None)


def every_call(path, seed):
    """Each sampling call of a graph seeded with `seed`, in a fixed sequence."""
    g = vornet.Graph(path)
    g.set_seed(seed)
    starts = np.random.default_rng(1).integers(0, g.num_nodes, 3000)
    return [
        # First on the new Graph: rows of a hub met before their node's
        # largest weight is found draw as those met after it.
        g.batch_random_fanout(starts, 4, weighted=True),
        g.batch_random_walk(starts, 12, 0.5, 2.0),
        g.batch_random_walk(starts, 12, 2.0, 1.0),
        g.batch_random_walk(starts, 12),
        g.batch_random_walk(starts[:200], 5, 1e-30, 1.0),  # exact steps after rejections
        g.batch_random_walk_uniform(starts, 12),
        g.batch_random_fanout(starts, 4),
        g.batch_random_fanout(starts, 40),
        g.sample_neighbours(0, 10),
        *g.sample_minibatch(starts[:300], [10, 5])[:2],
        g.batch_random_fanout(starts, 4, weighted=True),
        g.batch_random_fanout(starts, 40, weighted=True),
        *g.sample_minibatch(starts[:300], [10, -1], weighted=True,
                            edge_weights=g.has_weights)[1:],
    ]


def flat(arrays):
    out = []
    for a in arrays:
        if a is not None:
            out.extend(a if isinstance(a, list) else [a])
    return out


def same(a, b):
    a, b = flat(a), flat(b)
    return len(a) == len(b) and all(np.array_equal(x, y) for x, y in zip(a, b))


@pytest.mark.parametrize("weighted", [False, True], ids=["unweighted", "weighted"])
def test_same_seed_same_arrays_at_any_thread_count(tmp_path, weighted):
    path = mixed_graph(tmp_path / "g.vne", weighted)
    results = []
    for threads in (1, 2, 4):
        child = Interpreter(threads)
        try:
            results.append(child.run(every_call, path, 99))
            results.append(child.run(every_call, path, 99))  # again, on a new Graph
        finally:
            child.close()
    for r in results[1:]:
        assert same(results[0], r)


def test_seeds_and_calls_draw_apart(tmp_path):
    path = mixed_graph(tmp_path / "g.vne", True)
    first = flat(every_call(path, 1))
    for other in (flat(every_call(path, 2)), flat(every_call(path, 2**64 - 1))):
        assert all(not np.array_equal(x, y) for x, y in zip(first, other))
    g = vornet.Graph(path)
    starts = np.arange(g.num_nodes)
    g.set_seed(3)
    one, two = g.batch_random_walk(starts, 10, 0.5, 2.0), g.batch_random_walk(starts, 10, 0.5, 2.0)
    assert not np.array_equal(one, two)  # the next call has its own streams
    g.set_seed(3)  # restarts the sequence
    assert np.array_equal(g.batch_random_walk(starts, 10, 0.5, 2.0), one)
    g.set_seed(None)
    assert not np.array_equal(g.batch_random_walk(starts, 10, 0.5, 2.0), one)


def test_a_failed_call_counts(tmp_path):
    g = vornet.Graph(mixed_graph(tmp_path / "g.vne", False))
    starts = np.arange(g.num_nodes)
    g.set_seed(8)
    g.batch_random_walk(starts, 5)
    expected = g.batch_random_walk(starts, 5)
    g.set_seed(8)
    with pytest.raises(RuntimeError, match="NodeId is greater than number of nodes"):
        g.batch_random_walk_uniform([g.num_nodes], 5)
    assert np.array_equal(g.batch_random_walk(starts, 5), expected)


@pytest.mark.parametrize("seed, error, message", [
    (-1, ValueError, r"seed must be None or an integer from 0 to 2\*\*64 - 1"),
    (2**64, ValueError, r"seed must be None or an integer from 0 to 2\*\*64 - 1"),
    (1.5, TypeError, "'float' object cannot be interpreted as an integer"),
    ("7", TypeError, "'str' object cannot be interpreted as an integer"),
])
def test_bad_seeds_refused(tmp_path, seed, error, message):
    g = vornet.Graph(write_graph(tmp_path / "g.vne", [[1], [0]]))
    with pytest.raises(error, match=message):
        g.set_seed(seed)


def test_seed_types_and_signature(tmp_path):
    path = mixed_graph(tmp_path / "g.vne", False)
    g = vornet.Graph(path)
    starts = np.arange(g.num_nodes)
    runs = []
    for seed in (12, np.uint64(12), np.int32(12)):
        g.set_seed(seed=seed)
        runs.append(g.batch_random_fanout(starts, 3))
    assert all(np.array_equal(runs[0], r) for r in runs)
    g.set_seed(True)
    g.set_seed(2**64 - 1)
    assert vornet.Graph.set_seed.__doc__.startswith(
        "set_seed(self, seed: int | None) -> None\n\n"
        "Makes the graph's sampling reproducible, or random again.\n")


# ---- workers ------------------------------------------------------------------

def worker_draws(graph, seed):
    if seed is not None:
        graph.set_seed(seed)
    starts = np.arange(graph.num_nodes)
    return [graph.batch_random_walk(starts, 8, 0.5, 2.0), graph.batch_random_fanout(starts, 5),
            graph.sample_minibatch(starts[:50], [5, 3])[0]]


def forked(graph, seeds):
    """worker_draws in one forked child per seed (None: keep the inherited one)."""
    return in_forked_children([lambda seed=seed: worker_draws(graph, seed) for seed in seeds])


@pytest.mark.filterwarnings("ignore:This process .* is multi-threaded:DeprecationWarning")
def test_forked_workers_seeded_per_worker(tmp_path):
    g = vornet.Graph(mixed_graph(tmp_path / "g.vne", True))
    g.set_seed(7)
    worker_draws(g, None)  # the parent has drawn before it forks
    apart = forked(g, [100, 101, 102])
    for a, b in itertools.combinations(apart, 2):
        assert all(not np.array_equal(x, y) for x, y in zip(a, b))
    # Workers that keep the inherited seed repeat each other, and a worker's
    # seed reproduces its draws.
    inherited = forked(g, [None, None])
    assert same(inherited[0], inherited[1])
    assert same(forked(g, [101])[0], apart[1])


def spawned(path, seeds):
    context = multiprocessing.get_context("spawn")
    graph = vornet.Graph(path)
    with context.Pool(len(seeds)) as pool:
        return pool.starmap(worker_draws, [(graph, seed) for seed in seeds])


def test_spawned_workers(tmp_path):
    path = mixed_graph(tmp_path / "g.vne", False)
    first = spawned(path, [5, 6, None, None])
    assert same(spawned(path, [5, 6])[0], first[0])
    # Seeded apart, or unpickled without a seed: every worker draws its own.
    for a, b in itertools.combinations(first, 2):
        assert not same(a, b)
