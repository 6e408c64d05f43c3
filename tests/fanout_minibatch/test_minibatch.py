"""Graph.sample_minibatch: multi-hop samples checked against their exact
distribution and against a pure-Python reconstruction of the numbering, under
1, 2 and 4 OpenMP threads; then edge cases and refusals."""

import threading
from itertools import combinations

import numpy as np
import pytest
from support.featurefiles import write_features
from support.frequencies import assert_frequencies
from support.graphfiles import graph_bytes, write_graph

import vornet

# A two-level tree for the distributions: node 0 lists 1 .. 5, node i in
# 1 .. 5 lists four children of its own, 6 + 4 (i - 1) .. 9 + 4 (i - 1).
TREE = [[1, 2, 3, 4, 5]] + [[6 + 4 * i + j for j in range(4)] for i in range(5)] + [[]] * 20
TREE_FANOUTS = [3, 2]
TREE_SEEDS = 200  # copies of seed 0 per call: each copy draws its own sample
TREE_CALLS = 1500


def tree_batches(path, calls):
    graph = vornet.Graph(path)
    return [graph.sample_minibatch([0] * TREE_SEEDS, TREE_FANOUTS) for _ in range(calls)]


def test_each_hop_draws_uniformly_without_replacement(tmp_path, threaded):
    path = write_graph(tmp_path / "tree.vne", TREE)
    hop1_sets, hop2_sets = {}, {}
    for nodes, (hop1, hop2), _ in threaded.run(tree_batches, path, TREE_CALLS):
        src, dst = nodes[hop1[0]], nodes[hop1[1]]
        assert (dst == 0).all()
        draws = src.reshape(TREE_SEEDS, 3)  # each copy's three edges are adjacent
        for row in draws.tolist():
            key = tuple(sorted(row))
            hop1_sets[key] = hop1_sets.get(key, 0) + 1
        src, dst = nodes[hop2[0]], nodes[hop2[1]]
        for parent in np.unique(dst).tolist():
            key = (parent, tuple(sorted(src[dst == parent].tolist())))
            hop2_sets[key] = hop2_sets.get(key, 0) + 1

    draws = TREE_CALLS * TREE_SEEDS
    triples = list(combinations(TREE[0], 3))
    # Uniform triples: each neighbour is then in 3/5 of the samples.
    assert_frequencies(hop1_sets, {s: 1 / len(triples) for s in triples}, draws)
    # Every child of 0 is reached in nearly every call; given its parent was
    # expanded, each pair of the parent's four children is equally likely.
    for parent in TREE[0]:
        cells = {key[1]: c for key, c in hop2_sets.items() if key[0] == parent}
        pairs = list(combinations(TREE[parent], 2))
        assert_frequencies(cells, {p: 1 / len(pairs) for p in pairs}, sum(cells.values()))


def reconstruct(adjacency, seeds, fanouts, nodes, edge_indices):
    """Checks one batch against the rules, rebuilding the numbering in Python
    from the sampled neighbours alone; returns a description of the first fault."""
    seeds = list(seeds)
    if nodes[:len(seeds)].tolist() != seeds:
        return "the seeds do not come first, as given"
    local = {}
    for i, s in enumerate(seeds):
        local.setdefault(s, i)
    expected = list(seeds)
    frontier = list(range(len(seeds)))
    if len(edge_indices) != len(fanouts):
        return "one edge_index per hop"
    for hop, (k, ei) in enumerate(zip(fanouts, edge_indices)):
        if ei.dtype != np.int64 or ei.ndim != 2 or ei.shape[0] != 2:
            return f"hop {hop}: shape {ei.shape} dtype {ei.dtype}"
        src, dst = ei.tolist()
        new = []
        e = 0
        for u in frontier:
            nbrs = adjacency[expected[u]]
            want = len(nbrs) if k == -1 else min(len(nbrs), k)
            if dst[e:e + want] != [u] * want:
                return f"hop {hop}: node {u} should have {want} edges at {e}"
            if not all(0 <= s < len(nodes) for s in src[e:e + want]):
                return f"hop {hop}: a source outside the local ids"
            got = [int(nodes[s]) for s in src[e:e + want]]
            if len(nbrs) <= want and got != nbrs:
                return f"hop {hop}: node {u} short list {got} != {nbrs}"
            for v in set(got):
                if got.count(v) > nbrs.count(v):
                    return f"hop {hop}: node {u} drew {v} more often than listed"
            for v, s in zip(got, src[e:e + want]):
                if v not in local:
                    local[v] = len(expected)
                    expected.append(v)
                    new.append(local[v])
                if s != local[v]:
                    return f"hop {hop}: {v} has local id {s}, first given {local[v]}"
            e += want
        if e != len(dst):
            return f"hop {hop}: {len(dst) - e} edges beyond the frontier's"
        frontier = new
    if nodes.tolist() != expected:
        return "nodes are not the seeds then the new nodes in order of discovery"
    return None


def random_batches(graph_path, features_path, adjacency, cases):
    graph, features = vornet.Graph(graph_path), vornet.FeatureStore(features_path)
    faults = []
    for seeds, fanouts in cases:
        nodes, edge_indices, x = graph.sample_minibatch(seeds, fanouts, features=features)
        fault = reconstruct(adjacency, seeds, fanouts, nodes, edge_indices)
        if fault is None and not np.array_equal(x, features.get_tensor()[nodes]):
            fault = "feature rows are not those of the nodes"
        if fault:
            faults.append(f"seeds {list(seeds)[:8]}.., fanouts {fanouts}: {fault}")
    return faults


def test_local_ids_match_a_python_reconstruction(tmp_path, threaded):
    # Many nodes, lists shorter and longer than the fan-outs, duplicates in
    # lists and among the seeds, nodes of degree 0: the numbering must still
    # follow the order of discovery whatever the thread count.
    rng = np.random.default_rng(15)
    n = 400
    adjacency = [rng.integers(0, n, size=int(rng.integers(0, 30))).tolist() for _ in range(n)]
    adjacency[7] = []
    graph_path = write_graph(tmp_path / "g.vne", adjacency)
    features_path = write_features(tmp_path / "f.vnd", rng.normal(size=(n, 3)), 3)
    cases = [
        (rng.choice(n, size=300, replace=False).tolist(), [5, 3]),
        (rng.integers(0, n, size=500).tolist(), [10, 10, 2]),
        ([7, 7, 3, 7], [4, -1]),
        (list(range(n)), [-1]),
        ([1, 2, 3], [0, 5]),
        ([5], []),
    ]
    assert threaded.run(random_batches, graph_path, features_path, adjacency, cases) == []


# Node 0 lists 1, 2, 3; node 1 lists 0 and 4; node 2 none; node 3 lists 3.
SMALL = [[1, 2, 3], [0, 4], [], [3], []]


@pytest.fixture
def small(tmp_path):
    return vornet.Graph(write_graph(tmp_path / "small.vne", SMALL))


@pytest.mark.parametrize("seeds, fanouts, nodes, edges", [
    # A node with fewer neighbours than the fan-out gives its list in stored order.
    ([0], [5], [0, 1, 2, 3], [[[1, 2, 3], [0, 0, 0]]]),
    ([0], [-1, -1], [0, 1, 2, 3, 4],
     [[[1, 2, 3], [0, 0, 0]], [[0, 4, 3], [1, 1, 3]]]),
    ([2], [3, 3], [2], [[[], []], [[], []]]),          # degree 0: no edges, no padding
    ([2, 0], [3], [2, 0, 1, 3], [[[2, 0, 3], [1, 1, 1]]]),  # a seed reached again keeps its id
    ([3], [1], [3], [[[0], [0]]]),                      # a self-loop
    ([0, 0], [3], [0, 0, 1, 2, 3], [[[2, 3, 4, 2, 3, 4], [0, 0, 0, 1, 1, 1]]]),
    ([0], [0, 4], [0], [[[], []], [[], []]]),
    ([0, 1], [], [0, 1], []),
    ([], [2, 2], [], [[[], []], [[], []]]),
    (np.array([1], dtype=np.int32), [2], [1, 0, 4], [[[1, 2], [0, 0]]]),
])
def test_small_batches(small, seeds, fanouts, nodes, edges):
    got_nodes, got_edges, x = small.sample_minibatch(seeds, fanouts)
    assert x is None
    assert got_nodes.dtype == np.int64 and got_nodes.tolist() == nodes
    assert [e.shape[0] for e in got_edges] == [2] * len(edges)
    assert all(e.dtype == np.int64 for e in got_edges)
    assert [e.tolist() for e in got_edges] == edges


@pytest.mark.parametrize("call, error, message", [
    (lambda g, fs: g.sample_minibatch([0, 5], [2]), RuntimeError,
     "NodeId is greater than number of nodes."),
    (lambda g, fs: g.sample_minibatch([-1], [2]), RuntimeError, "NodeId is negative."),
    (lambda g, fs: g.sample_minibatch([5], []), RuntimeError,
     "NodeId is greater than number of nodes."),
    (lambda g, fs: g.sample_minibatch([0], [2, -2]), ValueError,
     "fan-out must be -1 (all neighbours) or a count of at least 0"),
    # The store has rows for nodes 0 .. 2 only: refused whichever nodes are reached.
    (lambda g, fs: g.sample_minibatch([0], [-1, -1], features=fs), ValueError,
     "The feature store is smaller than the graph: it holds 3 rows, the graph 5 nodes"),
    (lambda g, fs: g.sample_minibatch([0], [], features=fs), ValueError,
     "The feature store is smaller than the graph: it holds 3 rows, the graph 5 nodes"),
])
def test_refusals(small, tmp_path, call, error, message):
    fs = vornet.FeatureStore(write_features(tmp_path / "f.vnd", np.ones((3, 2)), 2))
    with pytest.raises(error) as e:
        call(small, fs)
    assert str(e.value) == message


def test_unsupported_feature_type_refused(small, tmp_path):
    fs = vornet.FeatureStore(write_features(tmp_path / "f.vnd", np.ones((5, 2)), 4))
    with pytest.raises(RuntimeError, match="^Unsupported data type$"):
        small.sample_minibatch([0], [2], features=fs)


def test_corrupt_neighbour_id_refused(tmp_path):
    # Node 0 lists 1, whose list holds 9 in a graph of 2 nodes.
    path = tmp_path / "bad.vne"
    path.write_bytes(graph_bytes([[1], [9]]))
    graph = vornet.Graph(str(path))
    assert graph.sample_minibatch([0], [1])[0].tolist() == [0, 1]
    with pytest.raises(RuntimeError, match="^NodeId is greater than number of nodes.$"):
        graph.sample_minibatch([0], [1, 1])


def test_feature_rows_come_in_the_file_type(small, tmp_path):
    table = np.arange(10, dtype=np.int32).reshape(5, 2)
    fs = vornet.FeatureStore(write_features(tmp_path / "f.vnd", table, 0))
    nodes, _, x = small.sample_minibatch([1], [-1], features=fs)
    assert x.dtype == np.int32 and x.shape == (3, 2)
    assert np.array_equal(x, table[nodes])
    _, _, x = small.sample_minibatch([], [2], features=fs)
    assert x.shape == (0, 2)


def test_arguments_by_keyword(small):
    nodes, edges, x = small.sample_minibatch(seeds=[1], fanouts=[1], features=None)
    assert len(nodes) == 2 and len(edges) == 1 and x is None


def test_python_threads_share_the_batch_calls(tmp_path):
    # The calls release the interpreter lock, so these run truly at once, each
    # with its own OpenMP team, on one Graph and one FeatureStore.
    rng = np.random.default_rng(8)
    n = 2000
    adjacency = [rng.integers(0, n, size=int(rng.integers(0, 20))).tolist() for _ in range(n)]
    table = rng.normal(size=(n, 16))
    graph = vornet.Graph(write_graph(tmp_path / "g.vne", adjacency))
    store = vornet.FeatureStore(write_features(tmp_path / "f.vnd", table, 3))
    degrees = np.array([len(a) for a in adjacency])
    faults = []

    def work(i):
        try:
            batches(i)
        except BaseException as e:  # reported below, with the thread's number
            faults.append((i, repr(e)))

    def batches(i):
        local = np.random.default_rng(100 + i)
        for _ in range(10):
            seeds = local.choice(n, size=256, replace=False)
            nodes, edge_indices, x = graph.sample_minibatch(seeds, [8, 4], features=store)
            fault = reconstruct(adjacency, seeds.tolist(), [8, 4], nodes, edge_indices)
            if fault is None and not np.array_equal(x, table[nodes]):
                fault = "feature rows"
            if fault is None and not np.array_equal(graph.get_degrees(nodes), degrees[nodes]):
                fault = "degrees"
            if fault is None and not np.array_equal(store.get_rows(seeds), table[seeds]):
                fault = "rows"
            if fault:
                faults.append((i, fault))

    threads = [threading.Thread(target=work, args=(i,), daemon=True) for i in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=300)
    assert not [t for t in threads if t.is_alive()], "a thread did not finish: deadlock?"
    assert faults == []
