"""Samples from the exact distribution at any degree and in every process:
weighted hubs, weight-0 edges, p and q that make acceptance hopeless, forked
workers, files rewritten under their mapping, weights that are not numbers,
and what the start nodes may be."""

import array
import itertools
import os
import pickle
import subprocess
import sys

import numpy as np
import pytest
from support.frequencies import assert_frequencies, tally
from support.graphfiles import HEADER, MAGIC, align64, graph_bytes, write_graph
from support.sanitizers import skip_under_asan
from support.workers import in_forked_children

import vornet

TIMEOUT = 120


def csr_bytes(offsets, neighbours, weights=None):
    """A graph file from its arrays, for hubs too large for lists."""
    offsets = np.asarray(offsets, dtype="<i8")
    neighbours = np.asarray(neighbours, dtype="<i8")
    n, e = len(offsets) - 1, len(neighbours)
    nbr_start = align64(64 + 8 * (n + 1))
    parts = [bytearray(nbr_start), neighbours.tobytes()]
    HEADER.pack_into(parts[0], 0, MAGIC, 8 * (n + 1), 8 * e, 64, nbr_start, n, e,
                     0 if weights is None else 1)
    parts[0][64:64 + 8 * (n + 1)] = offsets.tobytes()
    if weights is not None:
        w_start = align64(nbr_start + 8 * e)
        parts.append(bytes(w_start - nbr_start - 8 * e))
        parts.append(np.asarray(weights, dtype="<f4").tobytes())
    return b"".join(parts)


def hub_graph(path, targets, weights, num_nodes):
    """Node 0 holds the whole list; nodes 1 .. num_nodes - 1 have none."""
    offsets = np.full(num_nodes + 1, len(targets), dtype=np.int64)
    offsets[0] = 0
    path.write_bytes(csr_bytes(offsets, targets, weights))
    return vornet.Graph(str(path))


def first_steps(graph, n, p=1.0, q=1.0, start=0, chunk=2_000_000):
    """{node: count} of the first step of n walks from `start`."""
    counts = {}
    for done in range(0, n, chunk):
        rows = min(chunk, n - done)
        column = graph.batch_random_walk(np.full(rows, start, dtype=np.int64), 1, p, q)[:, 1]
        nodes, numbers = np.unique(column, return_counts=True)
        for node, number in zip(nodes.tolist(), numbers.tolist()):
            counts[node] = counts.get(node, 0) + number
    return counts


# ---- weighted hubs: every column keeps its share at every degree -----------

def alternating(degree):
    """Node 1 with weight 1 and node 2 with weight 2.992, in turn."""
    targets = np.tile(np.array([1, 2], dtype=np.int64), degree // 2)
    weights = np.tile(np.array([1.0, 2.992], dtype=np.float32), degree // 2)
    light = float(np.float32(1.0)) / (float(np.float32(1.0)) + float(np.float32(2.992)))
    return targets, weights, {1: light, 2: 1.0 - light}


def single_precision_favourites(degree):
    """Equal weights; node 1 at the places that a single-precision draw
    (floor(degree * u) for the 2^24 floats u = k / 2^24) hit most often, node 2
    at the others."""
    hits = np.zeros(degree, dtype=np.int64)
    for first in range(0, 1 << 24, 1 << 22):
        u = np.arange(first, first + (1 << 22), dtype=np.float32) * np.float32(2 ** -24)
        hits += np.bincount((np.float32(degree) * u).astype(np.int64), minlength=degree)[:degree]
    targets = np.where(hits > hits.min(), 1, 2).astype(np.int64)
    share = float(np.count_nonzero(targets == 1)) / degree
    return targets, np.ones(degree, dtype=np.float32), {1: share, 2: 1.0 - share}


# Single-precision tables sent 0.2524 (2^16) and 0.2815 (2^20) of the first
# steps to node 1 of the alternating hub where 0.2505 is exact, and 0.6875 of
# them to the favoured two thirds of an equal-weight hub of 1.5 * 2^20 edges
# (11 of the 2^24 floats each, where the others drew 10).
@pytest.mark.parametrize("hub, degree", [
    (alternating, 1 << 16),
    (alternating, 1 << 20),
    (single_precision_favourites, 1_572_864),
])
def test_first_step_shares_on_hubs(tmp_path, hub, degree):
    targets, weights, shares = hub(degree)
    g = hub_graph(tmp_path / "hub.vne", targets, weights, 3)
    n = 4_000_000
    assert_frequencies(first_steps(g, n), shares, n)


# An alias table paired in single precision can round the weight-0 column up
# to the share of a whole column: about 500 visits in 10 M steps, which this
# catches.
ZERO_HUB = 20_000


def zero_weight_hub(tmp_path):
    targets = np.full(ZERO_HUB, 3, dtype=np.int64)
    weights = np.ones(ZERO_HUB, dtype=np.float32)
    targets[:2] = [1, 2]
    weights[:2] = [0.0, 46_662.0]
    # Nodes 1, 2 and 3 lead back to the hub, so that later steps leave it too.
    offsets = np.array([0, ZERO_HUB, ZERO_HUB + 1, ZERO_HUB + 2, ZERO_HUB + 3], dtype=np.int64)
    path = tmp_path / "zero.vne"
    path.write_bytes(csr_bytes(offsets, np.concatenate([targets, [0, 0, 0]]),
                               np.concatenate([weights, [1.0, 1.0, 1.0]])))
    return vornet.Graph(str(path))


def test_weight_zero_edge_of_a_hub_is_never_taken(tmp_path):
    g = zero_weight_hub(tmp_path)
    assert first_steps(g, 10_000_000).get(1, 0) == 0


def test_weight_zero_edge_of_a_hub_is_never_taken_by_later_steps(tmp_path):
    g = zero_weight_hub(tmp_path)
    # Cells 1 and 3 leave the hub: 10 M departures in all, at the first step
    # and at a second-order one.
    visits = 0
    for _ in range(5):
        walks = g.batch_random_walk(np.zeros(1_000_000, dtype=np.int64), 3, 0.5, 2.0)
        assert (walks[:, 2] == 0).all()
        visits += int(np.count_nonzero(walks[:, [1, 3]] == 1))
    assert visits == 0


# ---- p and q that make acceptance hopeless ---------------------------------

HOPELESS = [(1.0, 1e30), (1e-30, 1.0)]


def exact_walks(adjacency, weights, p, q, steps):
    """{row: probability} of every walk of `steps` steps from node 0, with the
    step weights and the acceptance chances in single precision."""
    f32 = np.float32
    back, out = f32(1) / f32(p), f32(1) / f32(q)
    bound = max(f32(1), back, out)
    chance = {"back": float(back / bound), "in": float(f32(1) / bound), "out": float(out / bound)}

    def step(prev, cur):
        ws = weights[cur]
        if prev is None:
            factors = [1.0] * len(ws)
        else:
            factors = [chance["back"] if v == prev else
                       chance["in"] if v in adjacency[prev] else chance["out"]
                       for v in adjacency[cur]]
        total = sum(w * f for w, f in zip(ws, factors))
        return [(v, w * f / total) for v, w, f in zip(adjacency[cur], ws, factors)]

    rows = {(0,): 1.0}
    for _ in range(steps):
        grown = {}
        for row, prob in rows.items():
            prev = row[-2] if len(row) > 1 else None
            for v, share in step(prev, row[-1]):
                grown[row + (v,)] = grown.get(row + (v,), 0.0) + prob * share
        rows = grown
    return rows


# Every node has out-edges; 0 -> 2 -> 3 offers no neighbour of 0 and no way
# back, so with q = 1e30 the step from 2 after 0 accepts with chance 1e-30.
SMALL_ADJ = [[1, 2], [0, 2, 3], [3, 4], [4], [0, 1]]
SMALL_WEIGHTS = [[1.0, 3.0], [2.0, 1.0, 0.5], [1.0, 2.0], [1.0], [1.0, 4.0]]


@pytest.mark.parametrize("p, q", HOPELESS)
def test_hopeless_p_q_follow_the_exact_distribution(tmp_path, p, q):
    g = vornet.Graph(write_graph(tmp_path / "g.vne", SMALL_ADJ, SMALL_WEIGHTS))
    n = 400_000
    walks = g.batch_random_walk(np.zeros(n, dtype=np.int64), 3, p, q)
    assert_frequencies(tally(walks), exact_walks(SMALL_ADJ, SMALL_WEIGHTS, p, q, 3), n)


# A leaf (0) next to a hub (1) of 300 entries: the hub lists 0 twice and the
# leaf's other neighbours (2, 3), its other entries are leaves of their own.
# A step at the hub after the leaf accepts almost nothing with these p and q,
# and is drawn from the masses of the three kinds of neighbour.
HUB_ADJ = [[1, 2, 3], [0, 0, 2, 3] + list(range(4, 300)), [1, 0], [1, 0]] + [[1]] * 296
HUB_WEIGHTS = [[1.0, 2.0, 1.0], [1.0 + j % 3 for j in range(300)], [1.0, 1.0], [2.0, 1.0]] + \
    [[1.0]] * 296


@pytest.mark.parametrize("p, q", HOPELESS + [(1.0, 300.0), (1e30, 1e30)])
def test_hopeless_p_q_at_a_hub_follow_the_exact_distribution(tmp_path, p, q):
    g = vornet.Graph(write_graph(tmp_path / "hub.vne", HUB_ADJ, HUB_WEIGHTS))
    n = 400_000
    walks = g.batch_random_walk(np.zeros(n, dtype=np.int64), 3, p, q)
    assert_frequencies(tally(walks), exact_walks(HUB_ADJ, HUB_WEIGHTS, p, q, 3), n)


# Weighted walks over more nodes than a thread kept tables for: each node's
# first edge is 100 times as heavy as its others, too uneven for proposals
# against the largest weight, so short lists are scanned and long ones drawn
# from tables shared by the threads.
@pytest.mark.parametrize("degree", [8, 40])
def test_uneven_weights_over_many_nodes(tmp_path, threaded, degree):
    n = 30_000
    adjacency = [[(v + 1 + k) % n for k in range(degree)] for v in range(n)]
    weights = [[100.0] + [1.0] * (degree - 1)] * n
    path = write_graph(tmp_path / "many.vne", adjacency, weights)
    starts = np.tile(np.arange(n, dtype=np.int64), 4)
    walks = threaded.run(uneven_walks, path, starts)
    # The offset of each step (1: the heavy edge). The second step accepts
    # 1/p = 2 back (never offered here), 1 a neighbour of the previous node
    # (offset k1 + k2 up to degree), 1/q = 0.5 further out.
    offsets = (walks[:, 1:] - walks[:, :-1]) % n
    weight = {k: 100.0 if k == 1 else 1.0 for k in range(1, degree + 1)}
    total = sum(weight.values())
    law = {}
    for k1 in weight:
        mass = {k2: weight[k2] * (1.0 if k1 + k2 <= degree else 0.5) for k2 in weight}
        for k2, m in mass.items():
            law[(k1, k2)] = weight[k1] / total * m / sum(mass.values())
    assert_frequencies(tally(offsets), law, starts.size)


def uneven_walks(path, starts):
    return vornet.Graph(path).batch_random_walk(starts, 2, 0.5, 2.0)


HOPELESS_CYCLE = """
import sys, numpy as np, vornet
g = vornet.Graph(sys.argv[1])
for p, q in [(1.0, 1e30), (1e-30, 1.0)]:
    walks = g.batch_random_walk(np.arange(10, dtype=np.int64) % 7, 40, p, q)
    expected = (np.arange(10)[:, None] + np.arange(41)[None, :]) % 7
    assert (walks == expected).all(), walks
    one = g.batch_random_walk([3], 40, p, q)
    assert (one == (3 + np.arange(41)) % 7).all(), one
"""


def test_hopeless_p_q_on_a_directed_cycle_finish(tmp_path):
    # Each step after the first offers only a node that is neither the previous
    # one nor its neighbour: chance 1e-30 a proposal. Rejection alone would
    # take minutes here, with the interpreter lock held; run apart so that a
    # hang fails at the timeout.
    path = write_graph(tmp_path / "cycle.vne", [[(v + 1) % 7] for v in range(7)],
                       [[1.0]] * 7)
    subprocess.run([sys.executable, "-c", HOPELESS_CYCLE, path], check=True, timeout=TIMEOUT)


# ---- forked workers draw their own streams ---------------------------------

# 80 nodes, each with 60 out-neighbours: a row of 20 steps, or a sample of 20
# of the 60, repeats in an independent stream with chance below 1e-15.
FORK_ADJ = [[(v + 1 + k) % 80 for k in range(60)] for v in range(80)]


def fork_draws(g):
    starts = np.arange(64, dtype=np.int64)
    return {
        "batch_random_walk_uniform": g.batch_random_walk_uniform(starts, 20).tolist(),
        "batch_random_walk": g.batch_random_walk(starts, 20, 0.5, 2.0).tolist(),
        "batch_random_walk p=q=1": g.batch_random_walk(starts, 20).tolist(),
        "batch_random_fanout": g.batch_random_fanout(starts, 20).tolist(),
        "sample_neighbours": [g.sample_neighbours(5, 20).tolist()],
    }


@pytest.mark.filterwarnings("ignore:This process .* is multi-threaded:DeprecationWarning")
@pytest.mark.parametrize("weighted", [False, True], ids=["unweighted", "weighted"])
def test_forked_children_draw_their_own_rows(tmp_path, weighted):
    weights = [[1.0 + k % 3 for k in range(60)] for _ in range(80)] if weighted else None
    g = vornet.Graph(write_graph(tmp_path / "g.vne", FORK_ADJ, weights))
    fork_draws(g)  # the parent's threads have their generators now
    results = in_forked_children([lambda: fork_draws(g)] * 3)
    results.append(fork_draws(g))  # the parent's next rows
    for method in results[0]:
        for a, b in itertools.combinations(range(len(results)), 2):
            same = [i for i, (x, y) in enumerate(zip(results[a][method], results[b][method]))
                    if x == y]
            assert not same, f"{method}: draws {a} and {b} repeat rows {same}"


# ---- a file rewritten in place under its mapping ---------------------------

def test_rewritten_file_never_reads_outside_the_mapping(tmp_path):
    # Node 0 first has 1000 neighbours; the rewrite (same size) leaves it one,
    # the last entry of the neighbour array. A table kept for 1000 columns
    # would read up to 999 entries past the array's end.
    n, e = 1001, 2000
    before = [list(range(1, 1001))] + [[0]] * 1000
    offsets = np.full(n + 1, e, dtype=np.int64)
    offsets[0] = e - 1
    after = csr_bytes(offsets, np.ones(e, dtype=np.int64), np.ones(e, dtype=np.float32))
    path = tmp_path / "g.vne"
    path.write_bytes(graph_bytes(before, [[1.0] * len(ns) for ns in before]))
    assert path.stat().st_size == len(after)
    g = vornet.Graph(str(path))
    starts = np.zeros(2000, dtype=np.int64)
    for p, q in [(1.0, 1.0), (0.5, 2.0)]:
        g.batch_random_walk(starts, 3, p, q)  # node 0's table, 1000 columns
    with open(path, "r+b") as f:
        f.write(after)
    for p, q in [(1.0, 1.0), (0.5, 2.0)]:
        walks = g.batch_random_walk(starts, 3, p, q)
        assert (walks == [0, 1, 1, 1]).all(), np.unique(walks)


# ---- weights that are not numbers ------------------------------------------

@pytest.mark.parametrize("bad, message", [
    (float("nan"), "Weights must be finite and not negative (node 1)"),
    (float("inf"), "Weights must be finite and not negative (node 1)"),
    (-float("inf"), "Weights must be finite and not negative (node 1)"),
    (-1.0, "Weights must be finite and not negative (node 1)"),
    (-1e-30, "Weights must be finite and not negative (node 1)"),
])
@pytest.mark.parametrize("p, q", [(1.0, 1.0), (0.5, 2.0)])
def test_unusable_weights_name_the_node(tmp_path, bad, message, p, q):
    # Node 1 must be left at the second step of every walk from 0.
    weights = [[1.0], [bad, 1.0], [1.0], [1.0]]
    g = vornet.Graph(write_graph(tmp_path / "g.vne", [[1], [2, 3], [0], [0]], weights))
    with pytest.raises(RuntimeError) as raised:
        g.batch_random_walk([0] * 100, 3, p, q)
    assert str(raised.value) == message
    # Walks that never leave node 1 are unaffected, and uniform walks ignore weights.
    assert g.batch_random_walk([2], 1, p, q).tolist() == [[2, 0]]
    assert g.batch_random_walk_uniform([0], 3).shape == (1, 4)


# ---- what start nodes may be -----------------------------------------------

def masked(values, mask):
    return np.ma.masked_array(np.array(values, dtype=np.int64), mask=mask)


@pytest.mark.parametrize("start_nodes", [
    pickle.PickleBuffer(np.array([0, 1], dtype=np.int64)),  # a buffer, not a sequence
    masked([0, 1], [False, True]),  # its buffer holds the masked value too
    np.array([[0, 1]], dtype=np.int64),
], ids=["PickleBuffer", "masked", "2-D"])
def test_start_nodes_that_are_not_sequences_of_ints(tmp_path, start_nodes):
    g = vornet.Graph(write_graph(tmp_path / "g.vne", [[1], [0]]))
    for call in (lambda: g.batch_random_walk_uniform(start_nodes, 1),
                 lambda: g.batch_random_walk(start_nodes, 1),
                 lambda: g.batch_random_fanout(start_nodes, 1)):
        with pytest.raises(TypeError):
            call()


@pytest.mark.parametrize("start_nodes", [
    [0, 1],
    np.array([0, 1], dtype=np.int64),
    np.array([0, 1], dtype=np.int32),
    np.array([9, 0, 9, 1], dtype=np.int16)[1::2],  # not contiguous: the sequence path
    masked([0, 1], [False, False]),  # nothing masked: its items are ints
    memoryview(np.array([0, 1], dtype=np.int64)),
    array.array("q", [0, 1]),
    array.array("b", [0, 1]),
])
def test_start_nodes_as_sequences_and_buffers(tmp_path, start_nodes):
    g = vornet.Graph(write_graph(tmp_path / "g.vne", [[1], [0]]))
    assert g.batch_random_walk_uniform(start_nodes, 1).tolist() == [[0, 1], [1, 0]]
    assert g.batch_random_walk(start_nodes, 1).tolist() == [[0, 1], [1, 0]]
    assert g.batch_random_fanout(start_nodes, 1).tolist() == [[1], [0]]


OUT_OF_MEMORY = """
import resource, sys, numpy as np, vornet
g = vornet.Graph(sys.argv[1])
starts = np.zeros(1 << 26, dtype=np.int64)  # 512 MiB, more than the limit leaves
starts[:] = 0
with open("/proc/self/status") as f:
    size = next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (size + (256 << 20), resource.RLIM_INFINITY))
for method in ("batch_random_walk_uniform", "batch_random_walk", "batch_random_fanout"):
    try:
        getattr(g, method)(starts, 1)
    except MemoryError:
        continue
    raise SystemExit(method + ": no MemoryError")
"""


@skip_under_asan
def test_start_nodes_copy_out_of_memory_is_memory_error(tmp_path):
    path = write_graph(tmp_path / "g.vne", [[0]])
    subprocess.run([sys.executable, "-c", OUT_OF_MEMORY, path], check=True, timeout=TIMEOUT,
                   env={**os.environ, "OMP_NUM_THREADS": "1"})
