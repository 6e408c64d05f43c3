"""batch_random_walk and batch_random_walk_uniform: the distribution of the
walks, checked against exact probabilities under 1, 2 and 4 OpenMP threads,
then shapes, argument conversion and errors."""

import array
import os
from collections import defaultdict
from pathlib import Path

import numpy as np
import pytest
from support.frequencies import assert_frequencies, tally
from support.graphfiles import write_graph

import vornet

DRAWS = 200_000

# Small weighted graph for the second-order walk: a duplicate edge (1 -> 2),
# a self-loop (2 -> 2), a weight-0 edge (3 -> 1) that still makes 1 a
# neighbour of 3, and a dead end (4).
WALK_ADJACENCY = [[1, 2, 3], [0, 2, 4, 2], [0, 1, 3, 2], [4, 0, 1], []]
WALK_WEIGHTS = [[1, 2, 1], [1, 3, 1, 1], [2, 1, 1, 1], [2, 0.5, 0], []]

# For the uniform walk: a self-loop and a repeated edge on node 0, a doubled
# self-loop on node 2, a dead end, and weights that must be ignored.
UNIFORM_ADJACENCY = [[0, 1, 1, 2], [2, 0], [3, 2, 2], []]
UNIFORM_WEIGHTS = [[0, 1, 5, 0], [1, 0], [0, 0, 9], []]


def rows_from(path, method, start_nodes, walk_length, *args):
    return getattr(vornet.Graph(path), method)(start_nodes, walk_length, *args)


def second_order_law(adjacency, weights, start, p, q, steps):
    """Exact probability of every (x1, .., x_steps) of a second-order walk."""
    back, out = 1.0 / p, 1.0 / q
    bound = max(1.0, back, out)
    law = {((), None, start): 1.0}  # (path so far, previous node, current node)
    for _ in range(steps):
        new = defaultdict(float)
        for (path, prev, cur), chance in law.items():
            if not adjacency[cur]:
                new[(path + (cur,), prev, cur)] += chance
                continue
            total = sum(weights[cur])
            moves = defaultdict(float)
            for v, w in zip(adjacency[cur], weights[cur]):
                moves[v] += w / total  # the weighted proposal
            if prev is not None:  # every step but the first: accept by weight
                for v in moves:
                    moves[v] *= (back if v == prev else 1.0 if v in adjacency[prev] else out) / bound
                z = sum(moves.values())
                moves = {v: m / z for v, m in moves.items()}
            for v, m in moves.items():
                new[(path + (v,), cur, v)] += chance * m
        law = new
    result = defaultdict(float)
    for (path, _, _), chance in law.items():
        result[path] += chance
    return result


def uniform_law(adjacency, start, steps):
    """Exact probability of every (x1, .., x_steps) of a uniform walk."""
    law = {(start,): 1.0}
    for _ in range(steps):
        new = defaultdict(float)
        for path, chance in law.items():
            nbrs = adjacency[path[-1]] or [path[-1]]
            for v in nbrs:
                new[path + (v,)] += chance / len(nbrs)
        law = new
    return {path[1:]: chance for path, chance in law.items()}


def unit_weights(adjacency):
    return [[1.0] * len(nbrs) for nbrs in adjacency]


@pytest.fixture(params=[True, False], ids=["weighted", "unweighted"])
def walk_graph(tmp_path, request):
    """The graph's path and the weights its walks follow (1 for every edge of a
    graph without weights, whose proposals skip the alias tables)."""
    weights = WALK_WEIGHTS if request.param else None
    return (write_graph(tmp_path / "walk.vne", WALK_ADJACENCY, weights),
            weights or unit_weights(WALK_ADJACENCY))


@pytest.fixture
def uniform_graph(tmp_path):
    return write_graph(tmp_path / "uniform.vne", UNIFORM_ADJACENCY, UNIFORM_WEIGHTS)


# Each pair takes another kind of step: all three weights apart, then p = q = 1
# (every proposal accepted), q = 1 (no neighbour test), p = 1.
@pytest.mark.parametrize("p, q", [(0.5, 2.0), (2, 0.5), (1.0, 1.0), (0.5, 1.0), (1.0, 2.0)])
def test_second_order_walk_follows_its_law(walk_graph, threaded, p, q):  # an int p is 2.0
    path, weights = walk_graph
    for start in (0, 2):  # 2 has a self-loop, which only the first step weighs plainly
        rows = threaded.run(rows_from, path, "batch_random_walk", [start] * DRAWS, 3, p, q)
        assert rows.shape == (DRAWS, 4)
        assert (rows[:, 0] == start).all()
        law = second_order_law(WALK_ADJACENCY, weights, start, p, q, 3)
        assert_frequencies(tally(rows[:, 1:]), law, DRAWS)


# A hub whose list is long enough to be hashed for the neighbour test: S -> H,
# H lists S, the spokes 2 .. 81 (2 and 3 twice); spoke x lists H, the next
# spoke (a neighbour of H) and the two outsiders 82, 83. The third step is
# taken with H as the previous node.
HUB = 1
SPOKES = list(range(2, 82))
HUB_ADJACENCY = ([[HUB], [0] + SPOKES + [2, 3]]
                 + [[HUB, x % 80 + 2, 82, 83] for x in SPOKES] + [[HUB], []])
HUB_WEIGHTS = ([[1], [2] + [1 + x % 3 for x in SPOKES] + [1, 2]]
               + [[1 + x % 2, 2, 1, 3] for x in SPOKES] + [[1], []])


def hub_step_kind(path):
    """What the third step did, seen from the hub: back to it, to one of its
    neighbours, or out; or the walk went back to S at the second step."""
    _, second, third = path
    if second == 0:
        return "second step back to S"
    if third == HUB:
        return "back"
    return "neighbour" if third in HUB_ADJACENCY[HUB] else "out"


@pytest.mark.parametrize("weighted", [True, False], ids=["weighted", "unweighted"])
@pytest.mark.parametrize("p, q", [(0.5, 2.0), (2.0, 0.25)])
def test_second_order_walk_past_a_hub(tmp_path, threaded, weighted, p, q):
    weights = HUB_WEIGHTS if weighted else unit_weights(HUB_ADJACENCY)
    path = write_graph(tmp_path / "hub.vne", HUB_ADJACENCY, HUB_WEIGHTS if weighted else None)
    rows = threaded.run(rows_from, path, "batch_random_walk", [0] * DRAWS, 3, p, q)
    assert (rows[:, 0] == 0).all()
    law = second_order_law(HUB_ADJACENCY, weights, 0, p, q, 3)
    counts = tally(rows[:, 1:])
    assert_frequencies(counts, law, DRAWS)
    # The same draws by the kind of the third step, which a wrong neighbour
    # test would shift as a whole.
    kinds, kind_law = defaultdict(int), defaultdict(float)
    for walk, count in counts.items():
        kinds[hub_step_kind(walk)] += count
    for walk, chance in law.items():
        kind_law[hub_step_kind(walk)] += chance
    assert_frequencies(kinds, kind_law, DRAWS)


def test_uniform_walk_follows_its_law(uniform_graph, threaded):
    rows = threaded.run(rows_from, uniform_graph, "batch_random_walk_uniform", [0] * DRAWS, 3)
    assert (rows[:, 0] == 0).all()
    assert_frequencies(tally(rows[:, 1:]), uniform_law(UNIFORM_ADJACENCY, 0, 3), DRAWS)


@pytest.mark.parametrize("method, chances", [
    ("batch_random_walk", {(1,): 0.0, (2,): 1 / 3, (3,): 2 / 3}),
    ("batch_random_walk_uniform", {(1,): 1 / 3, (2,): 1 / 3, (3,): 1 / 3}),
])
def test_weight_zero_neighbour(tmp_path, method, chances):
    path = write_graph(tmp_path / "star.vne", [[1, 2, 3], [], [], []], [[0, 1, 2], [], [], []])
    rows = rows_from(path, method, [0] * DRAWS, 1)
    assert_frequencies(tally(rows[:, 1:]), chances, DRAWS)


def first_steps_across_graphs(paths, rounds):
    """Walks one step from node 0 of each graph in turn, opening each anew every
    round so that a new graph may take the address of the one just dropped."""
    seen = []
    for _ in range(rounds):
        for path in paths:
            graph = vornet.Graph(path)
            seen.append(sorted(set(graph.batch_random_walk([0] * 64, 1)[:, 1].tolist())))
            del graph
    return seen


def test_alias_tables_never_cross_graphs(tmp_path, threaded):
    # Same node numbers, different tables: node 0 of `wide` has three equal
    # columns, of `left` and `right` two columns with one weight 0 each.
    paths = [
        write_graph(tmp_path / "wide.vne", [[1, 2, 3], [], [], []]),
        write_graph(tmp_path / "left.vne", [[1, 2], [], [], []], [[1, 0], [], [], []]),
        write_graph(tmp_path / "right.vne", [[1, 2], [], [], []], [[0, 1], [], [], []]),
    ]
    seen = threaded.run(first_steps_across_graphs, paths, 20)
    assert seen == [[1, 2, 3], [1], [2]] * 20


def second_steps_across_graphs(paths, rounds):
    """Walks two steps from node 0 of each graph in turn, q so large that a step
    away from the previous node is as good as never taken."""
    seen = []
    for _ in range(rounds):
        for path in paths:
            graph = vornet.Graph(path)
            seen.append(sorted(set(graph.batch_random_walk([0] * 64, 2, 1.0, 1e30)[:, 2].tolist())))
            del graph
    return seen


def test_neighbour_sets_never_cross_graphs(tmp_path, threaded):
    # Node 0 is a hub in both graphs (its list is hashed), with the spokes
    # 1 .. 80 and one more node: 81 in `a`, 82 in `b`. Each spoke lists 81 and
    # 82; the second step can only stay next to the hub, so it goes to the
    # graph's own extra node. A set kept from the other graph would let the
    # other node through about every second walk.
    spokes = [[81, 82] for _ in range(80)]
    paths = [write_graph(tmp_path / f"{name}.vne", [list(range(1, 81)) + [extra]] + spokes + [[], []])
             for name, extra in (("a", 81), ("b", 82))]
    seen = threaded.run(second_steps_across_graphs, paths, 20)
    assert seen == [[81], [82]] * 20


@pytest.fixture
def chain(tmp_path):
    # 0 -> 1 -> 2 (dead end); 3 has no out-edges; 4 -> 0.
    return vornet.Graph(write_graph(tmp_path / "chain.vne", [[1], [2], [], [], [0]]))


BOTH_WALKS = ["batch_random_walk", "batch_random_walk_uniform"]
# Every kind of step the batches take: uniform, then second-order with p = q = 1,
# with q = 1, and with all three weights apart.
WALK_KINDS = [("batch_random_walk_uniform", ()), ("batch_random_walk", ()),
              ("batch_random_walk", (0.5, 1.0)), ("batch_random_walk", (0.5, 2.0))]


@pytest.mark.parametrize("method, args", WALK_KINDS)
@pytest.mark.parametrize("start_nodes, walk_length, expected", [
    ([], 4, np.zeros((0, 5))),
    ([0, 3], 0, [[0], [3]]),
    ([5], 0, [[5]]),                        # no step: the id is not looked at
    ([3], 3, [[3, 3, 3, 3]]),               # dead-end start
    ([4, 0, 1], 4, [[4, 0, 1, 2, 2], [0, 1, 2, 2, 2], [1, 2, 2, 2, 2]]),
    ([0, 0], 2, [[0, 1, 2], [0, 1, 2]]),
])
def test_walk_rows(chain, method, args, start_nodes, walk_length, expected):
    rows = getattr(chain, method)(start_nodes, walk_length, *args)
    assert rows.shape == (len(start_nodes), walk_length + 1)
    assert rows.dtype == np.int64
    assert rows.flags.c_contiguous and rows.flags.writeable
    np.testing.assert_array_equal(rows, np.asarray(expected, dtype=np.int64).reshape(rows.shape))


def random_graph(path, seed, weighted):
    """300 nodes: a few hubs of 70 to 200 out-edges (hashed for the neighbour
    test), dead ends, the rest of degree 1 to 8."""
    rng = np.random.default_rng(seed)
    adjacency = []
    for v in range(300):
        degree = 0 if v % 17 == 0 else int(rng.integers(70, 200)) if v % 23 == 1 else int(rng.integers(1, 9))
        adjacency.append(rng.choice(300, size=degree, replace=False).tolist())
    weights = [rng.uniform(0.5, 2.0, len(nbrs)).tolist() for nbrs in adjacency] if weighted else None
    write_graph(path, adjacency, weights)
    return adjacency


@pytest.mark.parametrize("weighted", [True, False], ids=["weighted", "unweighted"])
def test_every_row_is_a_walk_from_its_start(tmp_path, threaded, weighted):
    # Rows far beyond one ring of walks, each its own start: a walk written into
    # another row, or a step that is no edge, shows here.
    path = tmp_path / "random.vne"
    adjacency = random_graph(path, 7, weighted)
    starts = np.random.default_rng(8).permutation(np.repeat(np.arange(300), 10))
    for method, args in WALK_KINDS:
        rows = threaded.run(rows_from, str(path), method, starts, 12, *args)
        assert rows.shape == (starts.size, 13)
        np.testing.assert_array_equal(rows[:, 0], starts)
        for row in rows.tolist():
            for a, b in zip(row[:-1], row[1:]):
                assert b in adjacency[a] or (not adjacency[a] and b == a), (method, args, row)


@pytest.mark.parametrize("method, args", WALK_KINDS)
@pytest.mark.parametrize("start_nodes", [[5], [1000], [0, 1, 5]])
def test_start_at_or_beyond_num_nodes(chain, method, args, start_nodes):
    # Every batch call refuses a start that is no node, the second-order walk too.
    with pytest.raises(RuntimeError, match="^NodeId is greater than number of nodes.$"):
        getattr(chain, method)(start_nodes, 3, *args)


@pytest.mark.parametrize("start_nodes", [
    (0, 4), range(3), np.array([0, 4], dtype=np.int64), np.array([1], dtype=np.int32), [],
    # Buffers of signed integers are copied whole, anything else element by
    # element: the same nodes either way.
    np.array([4, 0, 1], dtype=np.int8), np.array([0, 4], dtype=np.int16),
    np.array([0, 4], dtype=">i8"), np.arange(5, dtype=np.int64)[::4],
    np.array([3, 1], dtype=np.uint8), array.array("q", [4, 0]), array.array("i", [1]),
    np.array([], dtype=np.int64),
])
def test_start_nodes_sequences(chain, start_nodes):
    for method in BOTH_WALKS:
        rows = getattr(chain, method)(start_nodes, 2)
        assert rows.shape == (len(start_nodes), 3)
        np.testing.assert_array_equal(rows[:, 0], list(start_nodes))


@pytest.mark.parametrize("start_nodes", [
    "01", np.array([0.0, 1.0]), [0, 1.5], None, 3,
    # Arrays of booleans or floats are refused whole, not read item by item.
    np.array([True, False]), np.array([0.7, 1.9], dtype=np.float32),
    np.array([1.0], dtype=np.float16), np.array([1 + 0j]),
])
def test_start_nodes_refused(chain, start_nodes):
    for method in BOTH_WALKS:
        with pytest.raises(TypeError):
            getattr(chain, method)(start_nodes, 2)


@pytest.mark.parametrize("call", [
    lambda g, ids: g.batch_random_walk(ids, 2),
    lambda g, ids: g.get_degrees(ids),
    lambda g, ids: g.batch_random_fanout(ids, 1),
], ids=["walk", "degrees", "fanout"])
def test_float_and_bool_tensors_refused(chain, call):
    torch = pytest.importorskip("torch")
    for ids in (torch.tensor([0.7, 1.9]), torch.tensor([True, False]), torch.tensor([1.0])):
        with pytest.raises(TypeError):
            call(chain, ids)


@pytest.mark.parametrize("call", [
    lambda g: g.batch_random_walk([0], 2),
    lambda g: g.batch_random_walk([0], 2, 2),
    lambda g: g.batch_random_walk([0], 2, 2, 3),
    lambda g: g.batch_random_walk(start_nodes=[0], walk_length=2, q=0.5),
    lambda g: g.batch_random_walk([0], 2, q=np.float32(0.5), p=np.int64(3)),
    lambda g: g.batch_random_walk_uniform(walk_length=2, start_nodes=[0]),
])
def test_keywords_and_defaults(chain, call):
    np.testing.assert_array_equal(call(chain), [[0, 1, 2]])


def test_argument_types_refused(chain):
    for call in [lambda: chain.batch_random_walk([0], 2.0),
                 lambda: chain.batch_random_walk([0], 2, "1"),
                 lambda: chain.batch_random_walk([0], 2, r=1.0),
                 lambda: chain.batch_random_walk_uniform([0], 2, 1.0),
                 lambda: chain.batch_random_walk([0], 2**63)]:
        with pytest.raises(TypeError):
            call()


def test_signatures_and_docstrings():
    docs = {
        "batch_random_walk": (
            "Performs 2nd-order random walks (Node2Vec style).\n\nArgs:\n"
            "    start_nodes (list): list of starting nodes.\n"
            "    walk_length (int): how long walks should be (e.g. 10).\n"
            "    p (float): Return parameter; Low = keeps walk local (BFS-like).\n"
            "    q (float): In-out parameter; Low = explores far away (DFS-like).\n\n"
            "Returns:\n"
            "    ndarray of shape (len(start_nodes), walk_length + 1) with dtype np.int64,\n"
            "    each row the start node followed by one node per step.\n"),
        "batch_random_walk_uniform": (
            "Performs uniform random walks.\n\nArgs:\n"
            "    start_nodes (list): list of starting nodes.\n"
            "    walk_length (int): how long walks should be (e.g. 10).\n\n"
            "Returns:\n"
            "    ndarray of shape (len(start_nodes), walk_length + 1) with dtype np.int64,\n"
            "    each row the start node followed by one node per step.\n"),
        "batch_random_fanout": (
            "Performs uniform random fanout sampling.\n\nArgs:\n"
            "    start_nodes (list): list of starting nodes.\n"
            "    K (int): how many neighbours to sample.\n"
            # The weighted draw, added to the specified docstring.
            "    weighted (bool): draw by edge weight instead. A row is then K successive\n"
            "        draws without replacement, each proportional to weight among the\n"
            "        neighbours not drawn yet, in the order drawn; neighbours of weight 0 are\n"
            "        never drawn, and a node with at most K neighbours of positive weight\n"
            "        gives all of them, in list order, then zeros. On a graph without\n"
            "        weights every edge weighs 1.\n\n"
            "Returns:\n"
            "    ndarray of shape (len(start_nodes), K) with dtype np.int64.\n"),
        "sample_neighbours": (
            "Performs uniform random neighbour sampling for a node.\n\nArgs:\n"
            "    start_node (int): node id to sample from.\n"
            "    K (int): how many neighbours to sample.\n\n"
            "Returns:\n"
            "    1-D ndarray with up to K neighbour ids (dtype np.int64).\n"),
    }
    for name, doc in docs.items():
        assert getattr(vornet.Graph, name).__doc__.endswith("\n\n" + doc), name
    members = list(vornet.Graph.__dict__)
    at = members.index("get_weights")
    assert members[at + 1:at + 6] == [*docs, "__getstate__"]


# An error on any row ends the call with that error and no array; when several
# rows fail, the first of them decides, whatever the thread count.
def batch_error(path, method, start_nodes, *args):
    getattr(vornet.Graph(path), method)(start_nodes, *args)


BAD_WEIGHT_ADJACENCY = [[1, 2], [0], [0], [0, 1]]
BAD_WEIGHT_WEIGHTS = [[1, 1], [1], [1], [1, float("nan")]]  # node 3: a weight not usable


@pytest.mark.parametrize("method, start_nodes, args, message", [
    ("batch_random_walk_uniform", [0] * 999 + [4] + [0] * 999, (5,),
     "NodeId is greater than number of nodes."),
    ("batch_random_walk_uniform", [0] * 999 + [4] + [0] * 999 + [-1], (5,),
     "NodeId is greater than number of nodes."),
    ("batch_random_walk_uniform", [0] * 999 + [-1] + [0] * 999 + [4], (5,),
     "NodeId is negative."),
    ("batch_random_walk", [0] * 1999 + [3], (5,),
     "Weights must be finite and not negative (node 3)"),
    ("batch_random_walk", [3] + [0] * 1999, (5, 0.5, 2.0),
     "Weights must be finite and not negative (node 3)"),
    ("batch_random_walk", [0] * 999 + [-2] + [0] * 999, (5,), "NodeId is negative."),
    ("batch_random_fanout", [0] * 999 + [4] + [0] * 999, (1,),
     "NodeId is greater than number of nodes."),
    ("batch_random_fanout", [0] * 1999 + [-1], (1,), "NodeId is negative."),
])
def test_row_errors_end_the_batch(tmp_path, threaded, method, start_nodes, args, message):
    path = write_graph(tmp_path / "g.vne", BAD_WEIGHT_ADJACENCY, BAD_WEIGHT_WEIGHTS)
    with pytest.raises(RuntimeError) as raised:
        threaded.run(batch_error, path, method, start_nodes, *args)
    assert str(raised.value) == message


# Row 0 fails only at its fourth step (0 -> 1 -> 2 -> -5, a corrupt id), row 1
# at its first: the lower row decides, though the rows of a thread run side by
# side and row 1 fails first.
LATE_FAILURE_ADJACENCY = [[1], [2], [-5], [0]]
LATE_FAILURE_WEIGHTS = [[1], [1], [1], [-1]]  # node 3: a negative weight


@pytest.mark.parametrize("method, start_nodes, args", [
    ("batch_random_walk_uniform", [0, 9], (5,)),   # row 1: 9 is beyond the graph
    ("batch_random_walk", [0, 3], (5,)),           # row 1: a weight not usable
    ("batch_random_walk", [0, 3], (5, 0.5, 2.0)),
])
def test_lower_row_decides_though_it_fails_later(tmp_path, threaded, method, start_nodes, args):
    path = write_graph(tmp_path / "late.vne", LATE_FAILURE_ADJACENCY, LATE_FAILURE_WEIGHTS)
    with pytest.raises(RuntimeError) as raised:
        threaded.run(batch_error, path, method, start_nodes * 40, *args)
    assert str(raised.value) == "NodeId is negative."


# A node whose out-weights are all 0 has no edge a weighted walk can take: it
# is a dead end, as a node without out-edges is, and walk_lengths says so.
# Node 1's weight-0 self-loop must not be walked.
ZERO_OUT_ADJACENCY = [[1, 2], [0, 2, 1], [0]]
ZERO_OUT_WEIGHTS = [[1, 0], [0, -0.0, 0], [1]]


@pytest.mark.parametrize("p, q", [(1.0, 1.0), (0.5, 2.0), (1.0, 1e30), (1e-30, 1.0)])
def test_all_zero_out_weights_are_a_dead_end(tmp_path, threaded, p, q):
    path = write_graph(tmp_path / "g.vne", ZERO_OUT_ADJACENCY, ZERO_OUT_WEIGHTS)
    starts = [0, 1, 2] * 700
    walks = threaded.run(rows_from, path, "batch_random_walk", starts, 4, p, q)
    expected = {0: [0, 1, 1, 1, 1], 1: [1, 1, 1, 1, 1], 2: [2, 0, 1, 1, 1]}
    assert walks.tolist() == [expected[s] for s in starts]
    assert vornet.Graph(path).walk_lengths(walks).tolist() == [{0: 2, 1: 1, 2: 3}[s] for s in starts]


@pytest.mark.parametrize("call, error, message", [
    (lambda g: g.batch_random_walk([0], -1), ValueError, "vector too long"),
    (lambda g: g.batch_random_walk([], -2), ValueError, "vector too long"),
    (lambda g: g.batch_random_walk_uniform([0], -1), ValueError, "vector too long"),
    (lambda g: g.batch_random_walk_uniform([], -5), ValueError, "vector too long"),
    (lambda g: g.batch_random_walk_uniform([0], 2**63 - 1), ValueError, "vector too long"),
    (lambda g: g.batch_random_walk([0] * 4, 2**62), ValueError, "vector too long"),
    (lambda g: g.batch_random_walk([-1], 1), RuntimeError, "NodeId is negative."),
    (lambda g: g.batch_random_walk_uniform([-1], 1), RuntimeError, "NodeId is negative."),
])
def test_refused_sizes_and_ids(chain, call, error, message):
    with pytest.raises(error) as raised:
        call(chain)
    assert str(raised.value) == message


@pytest.mark.parametrize("p, q", [
    (0.0, 1.0), (1.0, 0.0), (-1.0, 1.0), (1.0, -0.5), (float("nan"), 1.0), (1.0, float("nan")),
    (float("inf"), 1.0), (1.0, float("-inf")),
    (1e-39, 1.0),   # 1/p overflows to infinity in single precision
    (1e-25, 1e25),  # 1/q next to 1/p rounds to 0: a step could never be accepted
])
def test_bad_return_parameters_refused(chain, p, q):
    with pytest.raises(ValueError, match="^p and q"):
        chain.batch_random_walk([0, 4], 3, p, q)
    with pytest.raises(ValueError, match="^p and q"):
        chain.batch_random_walk([], 3, p, q)


def test_node_ids_from_a_corrupt_file(tmp_path):
    # Node 0 lists -1 and node 1 lists 7, which lie outside 0 .. 2.
    g = vornet.Graph(write_graph(tmp_path / "bad.vne", [[-1], [7], []]))
    for method in BOTH_WALKS:
        np.testing.assert_array_equal(getattr(g, method)([0], 1), [[0, -1]])
        with pytest.raises(RuntimeError, match="^NodeId is negative.$"):
            getattr(g, method)([0], 2)
    np.testing.assert_array_equal(g.batch_random_walk([1], 3), [[1, 7, 7, 7]])
    with pytest.raises(RuntimeError, match="^NodeId is greater than number of nodes.$"):
        g.batch_random_walk_uniform([1], 2)


def test_failed_batch_frees_its_buffer(chain):
    statm = Path("/proc/self/statm")
    if not statm.exists():
        pytest.skip("needs /proc to read the resident set size")

    def resident():
        return int(statm.read_text().split()[1]) * os.sysconf("SC_PAGE_SIZE")

    # Eight rows of 2^20 cells, 64 MiB; row 0 fails, the dead-end rows fill
    # theirs, so the pages are touched. Ten calls would keep 640 MiB if the buffer leaked.
    start_nodes = [5] + [3] * 7
    before = resident()
    for _ in range(10):
        with pytest.raises(RuntimeError):
            chain.batch_random_walk_uniform(start_nodes, (1 << 20) - 1)
    assert resident() - before < 128 << 20
