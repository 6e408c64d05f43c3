"""The measured operations, one class per (kind, tool).

Each case has setup() (load data, build the peer's structures; not timed as
part of the figure), warm() (a small call of the same operation with the same
argument types, so that numba compiles its kernels there; timed and reported as
one-time cost) and run() (the measured operation, once; returns the amount of
work done). Imports are local so that a worker loads only its own tool.
"""

import importlib.util
import os
import time
from pathlib import Path

import numpy as np
import walkcheck


class Skip(Exception):
    """The case cannot run here; the message says why (shown in the table)."""


REGISTRY = {}


def case(kind, *tools):
    def register(cls):
        for tool in tools:
            REGISTRY[(kind, tool)] = cls
        return cls

    return register


def make(case):
    if case["kind"] == "walkcheck" and ("walk", case["tool"]) in REGISTRY:
        return WalkCheck(case["tool"], case["params"])
    cls = REGISTRY.get((case["kind"], case["tool"]))
    if cls is None:
        raise Skip(f"no case for {case['kind']}/{case['tool']}")
    return cls(case["tool"], case["params"])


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


# ---------------------------------------------------------------- walks ----
# params: graph_dir, weighted, p, q, walk_length, starts (path of an int64 .npy,
# or "all": one walk from every node that has neighbours, in id order).
# Work is counted as steps: walks x walk_length (start nodes have neighbours
# and the graphs are undirected, so no walk ends early).


class WalkCase(Case):
    # False for a tool that picks its own start nodes (ensmallen's random_walks).
    takes_starts = True

    def load_starts(self):
        self.L = int(self.p["walk_length"])
        if self.p["starts"] == "all":
            indptr = np.load(Path(self.p["graph_dir"]) / "csr.npz")["indptr"]
            self.starts = np.flatnonzero(np.diff(indptr) > 0).astype(np.int64)
        else:
            self.starts = np.load(self.p["starts"])
        # Enough to compile and exercise every path, few enough that a slow
        # peer does not spend minutes here.
        self.warm_starts = self.starts[: min(self.starts.size, 100)]
        self.checked = False

    def walks(self, starts):
        """The walks from `starts` as a (len(starts), walk_length + 1) array of
        node ids, start first, in the tool's own dtype."""
        raise NotImplementedError

    def graph_arrays(self):
        """(indptr, indices) of the CSR the tool already holds, or None."""
        return getattr(self, "csr", None)

    def warm(self):
        self.walks(self.warm_starts)

    def run(self):
        t0 = time.perf_counter()
        out = self.walks(self.starts)
        seconds = time.perf_counter() - t0
        extra = {}
        if not self.checked:
            extra = self.check_steps(out)
            self.checked = True
        return {"seconds": seconds, "work": int(out.shape[0]) * self.L, **extra}

    def check_steps(self, out):
        """Untimed, after the first measured batch: the shape, the start column,
        and that every step is an edge (in row blocks, so that the check adds
        little to the worker's peak memory). A wrong step is reported beside
        the figure, not fatal: the figure then does not count."""
        rows = out.shape[0]
        if out.shape[1] != self.L + 1 or (self.takes_starts and rows != self.starts.size):
            raise RuntimeError(f"walk matrix has shape {out.shape}")
        if self.takes_starts and not np.array_equal(out[:, 0], self.starts):
            raise RuntimeError("first column is not the start nodes")
        arrays = self.graph_arrays()
        if arrays is None:
            return self.check_steps_sampled(out)
        indptr, indices = arrays
        bad, first = 0, None
        block = max(1, 2_000_000 // (self.L + 1))
        for lo in range(0, rows, block):
            count, at = walkcheck.non_edges(indptr, indices, out[lo:lo + block])
            bad += count
            first = first or at
        if bad:
            return {"violation": f"{bad:,} of {rows * self.L:,} timed steps are not edges "
                                 f"(first {first[0]} -> {first[1]})"}
        return {}

    def check_steps_sampled(self, out):
        raise NotImplementedError


@case("walk", "vornet", "vornet-uniform")
class VornetWalk(WalkCase):
    def setup(self):
        import vornet

        self.load_starts()
        self.g = vornet.Graph(str(Path(self.p["graph_dir"]) / "graph.vne"))
        if self.tool == "vornet-uniform":
            fn = vornet_attr("Graph.batch_random_walk_uniform")
            self.walks = lambda s: fn(self.g, s, self.L)
        else:
            fn = vornet_attr("Graph.batch_random_walk")
            pp, qq = float(self.p["p"]), float(self.p["q"])
            self.walks = lambda s: fn(self.g, s, self.L, p=pp, q=qq)
        return {"threads": os.environ.get("OMP_NUM_THREADS")}

    def check_steps_sampled(self, out):
        # The graph is mapped, not loaded: a CSR copy here would add to the
        # figure's peak memory, so a spread sample of walks is checked instead.
        for row in out[:: max(1, out.shape[0] // 1000)]:
            for a, b in zip(row[:-1], row[1:]):
                if b not in self.g.get_neighbours(int(a)):
                    return {"violation": f"timed walk stepped {a} -> {b}, not an edge"}
        return {}


@case("walk", "pecanpy-FirstOrderUnweighted", "pecanpy-SparseOTF", "pecanpy-PreComp")
class PecanpyWalk(WalkCase):
    # Memory PecanPy's PreComp may take for its n**2-per-node alias tables.
    PRECOMP_BUDGET = 8 << 30

    def setup(self):
        restore_numpy_aliases()
        from numba_progress import ProgressBar
        from pecanpy import pecanpy as pp

        self.ProgressBar = ProgressBar
        self.load_starts()
        mode = self.tool.split("-", 1)[1]
        indptr, indices, data = load_csr(self.p["graph_dir"])
        n = indptr.size - 1
        info = {}
        if mode == "PreComp":
            need = int((np.diff(indptr).astype(np.int64) ** 2).sum()) * 8
            info["precomp_table_bytes"] = need
            if need > self.PRECOMP_BUDGET:
                raise Skip(f"PreComp needs {need / 2**30:.0f} GiB for its degree^2 alias tables "
                           f"(max degree {int(np.diff(indptr).max())})")
        g = getattr(pp, mode)(p=float(self.p["p"]), q=float(self.p["q"]), workers=2)
        # PecanPy's own CSR dtypes (what read_npz produces); weights 1 when unweighted.
        g.indptr = indptr.astype(np.uint32)
        g.indices = indices.astype(np.uint32)
        g.data = data.astype(np.float32) if self.p["weighted"] else np.ones(indices.size, np.float32)
        g.set_node_ids(None, implicit_ids=True, num_nodes=n)
        t0 = time.perf_counter()
        g._preprocess_transition_probs()
        info["preprocess_s"] = time.perf_counter() - t0
        self.g = g
        self.csr = (g.indptr, g.indices)
        self.has_nbrs = g.get_has_nbrs()
        # One closure for the whole run: each new closure is a new numba type
        # and would be compiled again.
        self.move_forward = g.get_move_forward()
        return info

    def walks(self, starts):
        # PecanPy's own kernel behind simulate_walks; simulate_walks would also
        # turn every walk into a list of str ids, which is not sampling work.
        # Its last column holds each walk's length.
        with self.ProgressBar(total=starts.size, disable=True) as progress:
            out = self.g._random_walks(starts.size, self.L, None, starts.astype(np.uint32),
                                       self.has_nbrs, self.move_forward, progress)
        return out[:, : self.L + 1]


@case("walk", "csrgraph")
class CsrgraphWalk(WalkCase):
    def setup(self):
        import csrgraph
        from csrgraph import random_walks as rw
        from scipy import sparse

        self.rw = rw
        self.load_starts()
        indptr, indices, data = load_csr(self.p["graph_dir"])
        n = indptr.size - 1
        w = data if self.p["weighted"] else np.ones(indices.size, np.float32)
        G = csrgraph.csrgraph(sparse.csr_matrix((w, indices, indptr), shape=(n, n)), copy=False)
        # random_walks() normalises a copy on every call; done once here.
        self.T = G.normalize(return_self=False)
        self.csr = (self.T.src, self.T.dst)
        p, q = float(self.p["p"]), float(self.p["q"])
        self.n2v = not (p == 1 and q == 1)
        # csrgraph scales the return edge by return_weight and the edges to the
        # previous node's neighbours by neighbor_weight, the rest by 1: node2vec's
        # 1/p : 1 : 1/q is q/p : q : 1.
        self.rw_args = (q / p, q)
        return {}

    def walks(self, starts):
        T = self.T
        if self.n2v:
            return self.rw._node2vec_walks(T.weights, T.src, T.dst, starts, self.L + 1,
                                           *self.rw_args)
        return self.rw._random_walk(T.weights, T.src, T.dst, starts, self.L + 1)


_FN2V_DRIVERS = {}


def fastnode2vec_driver(weighted):
    """fastnode2vec draws one walk per call from Python; this numba loop calls
    its compiled walk function for every start node on both threads, which is
    the fastest way its kernel can be used."""
    if weighted in _FN2V_DRIVERS:
        return _FN2V_DRIVERS[weighted]
    from fastnode2vec.graph import _random_walk, _random_walk_weighted
    from numba import njit, prange

    if weighted:
        @njit(parallel=True, nogil=True)
        def drive(indptr, indices, data, L1, p, q, starts):
            out = np.empty((starts.size, L1), dtype=indices.dtype)
            for i in prange(starts.size):
                w = _random_walk_weighted(indptr, indices, data, L1, p, q, starts[i])
                out[i, : w.size] = w
            return out
    else:
        @njit(parallel=True, nogil=True)
        def drive(indptr, indices, data, L1, p, q, starts):
            out = np.empty((starts.size, L1), dtype=indices.dtype)
            for i in prange(starts.size):
                w = _random_walk(indptr, indices, L1, p, q, starts[i])
                out[i, : w.size] = w
            return out
    _FN2V_DRIVERS[weighted] = drive
    return drive


@case("walk", "fastnode2vec")
class Fastnode2vecWalk(WalkCase):
    def setup(self):
        from fastnode2vec.graph import _csr_row_cumsum

        self.load_starts()
        indptr, indices, data = load_csr(self.p["graph_dir"])
        self.weighted = bool(self.p["weighted"])
        self.indptr, self.indices = indptr, indices
        self.csr = (indptr, indices)
        if self.weighted:
            # As fastnode2vec.Graph prepares it: per-row normalised cumulative weights.
            deg = np.diff(indptr)
            sums = np.add.reduceat(data.astype(np.float64), indptr[:-1][deg > 0])
            norm = np.zeros(deg.size)
            norm[deg > 0] = sums
            self.data = _csr_row_cumsum(indptr, data / np.repeat(norm, deg))
        else:
            self.data = np.ones(1, np.float64)
        self.drive = fastnode2vec_driver(self.weighted)
        return {}

    def walks(self, starts):
        return self.drive(self.indptr, self.indices, self.data, self.L + 1,
                          float(self.p["p"]), float(self.p["q"]), starts)


@case("walk", "ensmallen")
class EnsmallenWalk(WalkCase):
    """GRAPE's Rust core (ensmallen 0.8.98; later releases need AVX-512).
    Its walks pick their own start nodes: random_walks draws `quantity` random
    ones, complete_walks walks from every node. Its return_weight and
    explore_weight are node2vec's 1/p and 1/q; max_neighbours=None keeps the
    walk exact (its default samples 100 neighbours of a hub)."""

    takes_starts = False

    def setup(self):
        from ensmallen import Graph

        self.load_starts()
        # Only for the step check of the timed walks (it adds to the peak memory).
        z = np.load(Path(self.p["graph_dir"]) / "csr.npz")
        indptr, indices = z["indptr"], z["indices"]
        self.csr = (indptr, indices)
        n = indptr.size - 1
        weighted = bool(self.p["weighted"])
        self.g = Graph.from_csv(
            edge_path=str(Path(self.p["graph_dir"]) / "edges.csv"), edge_list_separator=",",
            edge_list_header=False, sources_column_number=0, destinations_column_number=1,
            **({"weights_column_number": 2} if weighted else {}),
            edge_list_numeric_node_ids=True, number_of_nodes=n, directed=False, verbose=False)
        # Numeric names are ids here; kept as a lookup in case they are not.
        names = np.asarray(self.g.get_node_names(), dtype=np.int64)
        self.ids = None if np.array_equal(names, np.arange(names.size)) else names
        p, q = float(self.p["p"]), float(self.p["q"])
        self.kw = {"walk_length": self.L + 1, "return_weight": 1 / p, "explore_weight": 1 / q,
                   "max_neighbours": None}
        self.calls = 0
        return {"threads": os.environ.get("RAYON_NUM_THREADS")}

    def walks(self, starts):
        # A new random_state each call: its default, 42, repeats the same walks.
        self.calls += 1
        if self.p["starts"] == "all" and starts.size == self.starts.size:
            out = self.g.complete_walks(random_state=self.calls, **self.kw)
        else:
            out = self.g.random_walks(quantity=int(starts.size), random_state=self.calls,
                                      **self.kw)
        return out if self.ids is None else self.ids[out]


@case("walk", "torch-cluster")
class TorchClusterWalk(WalkCase):
    """torch-cluster's random_walk(p, q) (PyG's node2vec sampler), its C++ op
    called on a CSR built once (the Python wrapper sorts a COO every call).
    It has no edge weights."""

    def setup(self):
        if self.p["weighted"]:
            raise Skip("torch-cluster's random_walk has no edge weights")
        try:
            import torch
            import torch_cluster  # noqa: F401  (registers the op)
        except ImportError as e:
            raise Skip("torch-cluster is not installed (bash bench/run.sh --torch-cluster): "
                       f"{e}") from None
        self.torch = torch
        self.load_starts()
        indptr, indices, _ = load_csr(self.p["graph_dir"])
        self.csr = (indptr, indices)
        self.rowptr = torch.from_numpy(indptr.astype(np.int64))
        self.col = torch.from_numpy(indices.astype(np.int64))
        self.op = torch.ops.torch_cluster.random_walk
        return {"threads": torch.get_num_threads()}

    def walks(self, starts):
        out = self.op(self.rowptr, self.col, self.torch.from_numpy(starts), self.L,
                      float(self.p["p"]), float(self.p["q"]))
        # 1.6.3 returns (nodes, edges); earlier releases the nodes alone.
        return (out[0] if isinstance(out, tuple) else out).numpy()


@case("walk", "vornet-seeded")
class VornetSeededWalk(WalkCase):
    """batch_random_walk on a Graph given a seed with set_seed, as a user
    drawing reproducible batches would; skipped where there is no set_seed."""

    def setup(self):
        import vornet

        self.load_starts()
        self.g = vornet.Graph(str(Path(self.p["graph_dir"]) / "graph.vne"))
        fn = vornet_attr("Graph.batch_random_walk")
        vornet_attr("Graph.set_seed")(self.g, 1)
        pp, qq = float(self.p["p"]), float(self.p["q"])
        self.walks = lambda s: fn(self.g, s, self.L, p=pp, q=qq)
        return {}

    check_steps_sampled = VornetWalk.check_steps_sampled


# The first batch in a new process: opens the graph, walks once, reports the
# time of open + walk (the interpreter's start and imports are not counted).
FIRST_BATCH = """
import sys, time
import numpy as np
import vornet
starts = np.load(sys.argv[2])
t0 = time.perf_counter()
g = vornet.Graph(sys.argv[1])
g.batch_random_walk(starts, int(sys.argv[3]), p=float(sys.argv[4]), q=float(sys.argv[5]))
print(time.perf_counter() - t0)
"""


@case("walk_first", "vornet-first", "vornet-warm")
class VornetFirstBatch(WalkCase):
    """A node2vec batch on a Graph opened in a new process (anything built
    lazily per graph is paid here), against the same batch on a Graph that has
    already walked another batch of the same size."""

    def setup(self):
        import vornet

        self.load_starts()
        self.path = str(Path(self.p["graph_dir"]) / "graph.vne")
        if self.tool == "vornet-warm":
            self.g = vornet.Graph(self.path)
            self.fn = vornet_attr("Graph.batch_random_walk")
        return {}

    def warm(self):
        if self.tool == "vornet-warm":
            self.fn(self.g, np.load(self.p["warm_starts"]), self.L, p=float(self.p["p"]),
                    q=float(self.p["q"]))

    def run(self):
        if self.tool == "vornet-warm":
            t0 = time.perf_counter()
            self.fn(self.g, self.starts, self.L, p=float(self.p["p"]), q=float(self.p["q"]))
            seconds = time.perf_counter() - t0
        else:
            import subprocess
            import sys

            res = subprocess.run(
                [sys.executable, "-c", FIRST_BATCH, self.path, self.p["starts"], str(self.L),
                 str(self.p["p"]), str(self.p["q"])],
                capture_output=True, text=True, check=True)
            seconds = float(res.stdout.strip().splitlines()[-1])
        return {"seconds": seconds, "work": int(self.starts.size) * self.L}


class WalkCheck(Case):
    """The node2vec exactness check of one walk tool (walkcheck.py): the tool's
    own walk case on the small check graph, enough walks drawn for the
    statistics, compared with the exact rates. Work: transitions checked."""

    def setup(self):
        self.inner = REGISTRY[("walk", self.tool)](self.tool, self.p)
        info = self.inner.setup() or {}
        self.indptr, self.indices, data = load_csr(self.p["graph_dir"])
        self.weights = data if self.p["weighted"] else None
        return info

    def warm(self):
        self.inner.warm()

    def run(self):
        inner = self.inner
        parts = [np.asarray(inner.walks(inner.starts)) for _ in range(int(self.p["rounds"]))]
        walks = np.concatenate(parts)
        starts = np.tile(inner.starts, len(parts)) if inner.takes_starts else None
        if walks.shape[1] != inner.L + 1:
            raise RuntimeError(f"walk matrix has shape {walks.shape}")
        res = walkcheck.check(self.indptr, self.indices, self.weights, walks,
                              float(self.p["p"]), float(self.p["q"]), starts)
        return {"work": res["transitions"], "check": res}


# ------------------------------------------------------------ cost cliffs ---
# Rows where the cost must follow the work whatever the degree, p, q or weights:
# each builds its own small synthetic graph under params["dir"] (once; cached).


def star_graph(folder, degree, directed):
    """Node 0 lists nodes 1 .. degree; undirected, each leaf lists only 0."""
    import vornet

    path = Path(folder) / f"star-{degree}-{'d' if directed else 'u'}.vne"
    if not path.exists():
        path.parent.mkdir(parents=True, exist_ok=True)
        src = np.zeros(degree, dtype=np.int64)
        dst = np.arange(1, degree + 1, dtype=np.int64)
        vornet.convert_edge_arrays((src, dst), str(path) + ".part", directed=directed)
        os.replace(str(path) + ".part", path)
    return str(path)


def uneven_graphs(folder, nodes, degree):
    """Two directed graphs with the same random edges, `degree` out-edges a node:
    weights all 1, and weights where 1 edge in 10 is 1000 times heavier."""
    import vornet

    paths = {w: Path(folder) / f"weights-{w}-{nodes}x{degree}.vne" for w in ("even", "uneven")}
    if not all(p.exists() for p in paths.values()):
        Path(folder).mkdir(parents=True, exist_ok=True)
        rng = np.random.default_rng(20240611)
        src = np.repeat(np.arange(nodes, dtype=np.int64), degree)
        dst = rng.integers(0, nodes, size=nodes * degree, dtype=np.int64)
        weights = {"even": np.ones(src.size, dtype=np.float32),
                   "uneven": np.where(rng.random(src.size) < 0.1, 1000.0, 1.0).astype(np.float32)}
        for w, path in paths.items():
            vornet.convert_edge_arrays((src, dst), str(path) + ".part", weights=weights[w],
                                       directed=True)
            os.replace(str(path) + ".part", path)
    return {w: str(p) for w, p in paths.items()}


@case("fanout_hub", "vornet", "vornet-sample_minibatch")
class VornetHubFanout(Case):
    """K neighbours of a node of degree params["degree"], once per row
    (batch_random_fanout) or per one-seed one-hop mini-batch. Work: samples."""

    def setup(self):
        import vornet

        self.k = int(self.p["k"])
        self.g = vornet.Graph(star_graph(self.p["dir"], int(self.p["degree"]), True))
        self.rows = int(self.p["rows"])
        self.starts = np.zeros(self.rows, dtype=np.int64)
        self.seed = np.zeros(1, dtype=np.int64)

    def call(self, rows):
        if self.tool == "vornet":
            self.g.batch_random_fanout(self.starts[:rows], self.k)
        else:
            for _ in range(rows):
                self.g.sample_minibatch(self.seed, [self.k])

    def warm(self):
        self.call(min(self.rows, 20))

    def run(self):
        self.call(self.rows)
        return {"work": self.rows * self.k}


@case("walk_hub", "p=1 q=2", "p=1 q=1e30", "p=1e-30 q=1", "p=1e30 q=1e30")
class VornetHubWalk(Case):
    """node2vec walks from the leaves of a star of params["degree"] leaves:
    every second step is at the hub after a leaf, where with p or q far from 1
    almost every proposal is rejected. Work: steps."""

    def setup(self):
        import vornet

        self.g = vornet.Graph(star_graph(self.p["dir"], int(self.p["degree"]), False))
        self.starts = np.arange(1, int(self.p["walks"]) + 1, dtype=np.int64)
        self.L = int(self.p["walk_length"])
        pp, qq = self.tool.split()
        self.pq = (float(pp[2:]), float(qq[2:]))

    def warm(self):
        self.g.batch_random_walk(self.starts[:100], self.L, *self.pq)

    def run(self):
        self.g.batch_random_walk(self.starts, self.L, *self.pq)
        return {"work": int(self.starts.size) * self.L}


@case("walk_weights", "even", "uneven")
class VornetWeightsWalk(Case):
    """Weighted node2vec (p = 0.5, q = 2) from random starts over a graph of
    params["nodes"] nodes, with even or uneven weights. Work: steps."""

    def setup(self):
        import vornet

        path = uneven_graphs(self.p["dir"], int(self.p["nodes"]), int(self.p["degree"]))[self.tool]
        self.g = vornet.Graph(path)
        rng = np.random.default_rng(7)
        self.starts = rng.integers(0, int(self.p["nodes"]), size=int(self.p["walks"]))
        self.L = int(self.p["walk_length"])

    def warm(self):
        self.g.batch_random_walk(self.starts[:1000], self.L, 0.5, 2.0)

    def run(self):
        self.g.batch_random_walk(self.starts, self.L, 0.5, 2.0)
        return {"work": int(self.starts.size) * self.L}


# --------------------------------------------------------------- fan-out ---
# params: graph_dir, k, starts. Work: samples drawn (n_starts * k).


@case("fanout", "vornet")
class VornetFanout(Case):
    def setup(self):
        import vornet

        self.starts = np.load(self.p["starts"])
        self.k = int(self.p["k"])
        self.g = vornet.Graph(str(Path(self.p["graph_dir"]) / "graph.vne"))
        self.fn = vornet_attr("Graph.batch_random_fanout")
        self.checked = False

    def warm(self):
        self.fn(self.g, self.starts[:1000], self.k)

    def run(self):
        out = self.fn(self.g, self.starts, self.k)
        if not self.checked:
            self.check(out)
            self.checked = True
        return {"work": int(self.starts.size) * self.k}

    def check(self, out):
        # Up to K distinct neighbours, then zeros for a node of smaller degree.
        if out.shape != (self.starts.size, self.k):
            raise RuntimeError(f"fan-out has shape {out.shape}")
        for i in range(0, self.starts.size, max(1, self.starts.size // 200)):
            nb = self.g.get_neighbours(int(self.starts[i]))
            d = min(nb.size, self.k)
            row = out[i]
            if not (np.isin(row[:d], nb).all() and np.unique(row[:d]).size == d
                    and not row[d:].any()):
                raise RuntimeError(f"fan-out row of node {self.starts[i]} is wrong: {row}")


@case("fanout", "vornet-seeded")
class VornetSeededFanout(VornetFanout):
    """batch_random_fanout on a Graph given a seed with set_seed; skipped
    where there is no set_seed."""

    def setup(self):
        super().setup()
        vornet_attr("Graph.set_seed")(self.g, 1)


@case("fanout", "vornet-weighted")
class VornetWeightedFanout(VornetFanout):
    """batch_random_fanout(..., weighted=True); skipped where it draws
    uniformly only."""

    def setup(self):
        super().setup()
        fanout = self.fn
        if "weighted" not in (fanout.__doc__ or ""):
            raise Skip("vornet has no weighted fan-out yet")
        self.fn = lambda g, starts, k: fanout(g, starts, k, weighted=True)


# Why a GNN library is missing from the benchmark environment, as found when
# installing it with PyTorch 2.13.0 (the CPU build on disk) from PyPI.
NOT_INSTALLED = {
    "pyg_lib": "pyg-lib has no wheel on PyPI (pip finds no distribution)",
    "dgl": "DGL 2.1.0, the newest PyPI wheel for this Python, has no graphbolt library for "
           "torch 2.13.0 and fails to import",
    "torch_geometric": "torch_geometric is installed with torch-sparse (bash bench/run.sh "
                       "--torch-sparse)",
    "torch_sparse": "torch-sparse has no wheel for torch 2.13.0 on PyPI and compiles from "
                    "source (bash bench/run.sh --torch-sparse, about an hour)",
}


def import_torch_peer(module, what):
    """Imports a GNN library for a peer row, or skips the row with the reason."""
    import importlib

    try:
        torch = importlib.import_module("torch")
        return torch, importlib.import_module(module)
    except Exception as e:  # an ABI mismatch raises OSError or RuntimeError, not ImportError
        known = NOT_INSTALLED.get(module.split(".")[0])
        raise Skip(known or f"{what} does not import here: {type(e).__name__}: "
                            f"{str(e)[:160]}") from None


class TorchFanout(Case):
    """A GNN library's one-hop sampler over torch tensors: setup() sets
    self.starts (a tensor), self.k and self.fanout(starts)."""

    def warm(self):
        self.fanout(self.starts[:1000])

    def run(self):
        self.fanout(self.starts)
        return {"work": int(self.starts.numel()) * self.k}


@case("fanout", "pyg-lib")
class PygLibFanout(TorchFanout):
    """pyg-lib's neighbor_sample (the kernel of PyG's NeighborLoader) for one
    hop: K distinct neighbours of every start node, without replacement.
    It also relabels the nodes reached, which the row's work does not count."""

    def setup(self):
        torch, pyg_lib = import_torch_peer("pyg_lib", "pyg-lib")
        self.torch, self.sample = torch, pyg_lib.sampler.neighbor_sample
        self.starts = torch.from_numpy(np.load(self.p["starts"]))
        self.k = int(self.p["k"])
        indptr, indices, _ = load_csr(self.p["graph_dir"])
        self.rowptr = torch.from_numpy(indptr.astype(np.int64))
        self.col = torch.from_numpy(indices.astype(np.int64))
        return {"threads": torch.get_num_threads()}

    def fanout(self, starts):
        return self.sample(self.rowptr, self.col, starts, [self.k], replace=False,
                           return_edge_id=False)


@case("fanout", "torch-sparse")
class TorchSparseFanout(PygLibFanout):
    """torch-sparse's neighbor_sample (PyG's sampler before pyg-lib) for one hop."""

    def setup(self):
        torch, _ = import_torch_peer("torch_sparse", "torch-sparse")
        self.torch = torch
        self.starts = torch.from_numpy(np.load(self.p["starts"]))
        self.k = int(self.p["k"])
        indptr, indices, _ = load_csr(self.p["graph_dir"])
        self.rowptr = torch.from_numpy(indptr.astype(np.int64))
        self.col = torch.from_numpy(indices.astype(np.int64))
        op = torch.ops.torch_sparse.neighbor_sample
        # The graph is symmetric, so its CSR is also its CSC.
        self.fanout = lambda starts: op(self.rowptr, self.col, starts, [self.k], False, True)
        return {"threads": torch.get_num_threads()}


@case("fanout", "dgl")
class DglFanout(TorchFanout):
    """DGL's sample_neighbors: K distinct out-neighbours of every start node."""

    def setup(self):
        torch, dgl = import_torch_peer("dgl", "DGL")
        self.dgl = dgl
        starts = np.load(self.p["starts"])
        self.starts = torch.from_numpy(starts)
        self.k = int(self.p["k"])
        indptr, indices, _ = load_csr(self.p["graph_dir"])
        n = indptr.size - 1
        self.g = dgl.graph(("csr", (torch.from_numpy(indptr.astype(np.int64)),
                                    torch.from_numpy(indices.astype(np.int64)),
                                    torch.arange(indices.size))), num_nodes=n)
        self.g.create_formats_()
        return {"threads": torch.get_num_threads()}

    def fanout(self, starts):
        return self.dgl.sampling.sample_neighbors(self.g, starts, self.k, edge_dir="out",
                                                  replace=False)


@case("fanout", "numpy", "numpy-2threads", "numpy-with-replacement")
class NumpyFanout(Case):
    """The vectorised NumPy baseline over a CSR (int64 ids, like vornet's
    result), with vornet's semantics: K distinct neighbours drawn uniformly
    (Floyd's algorithm, one vectorised pass per column), a node of degree
    d <= K giving its d neighbours and K - d zeros. "numpy-with-replacement"
    is the cheaper draw people often write instead, shown for reference."""

    def setup(self):
        self.starts = np.load(self.p["starts"])
        self.k = int(self.p["k"])
        indptr, indices, _ = load_csr(self.p["graph_dir"])
        self.indptr, self.indices = indptr, indices.astype(np.int64)
        self.threads = 2 if self.tool == "numpy-2threads" else 1
        if self.threads > 1:
            from concurrent.futures import ThreadPoolExecutor

            self.pool = ThreadPoolExecutor(self.threads)
        self.rngs = [np.random.default_rng(i) for i in range(self.threads)]
        self.sample = self.with_replacement if self.tool.endswith("replacement") else self.distinct

    def with_replacement(self, starts, rng):
        lo = self.indptr[starts]
        deg = self.indptr[starts + 1] - lo
        pick = (rng.random((starts.size, self.k)) * deg[:, None]).astype(np.int64)
        pick += lo[:, None]
        return self.indices[pick]

    def distinct(self, starts, rng):
        k = self.k
        lo = self.indptr[starts]
        deg = self.indptr[starts + 1] - lo
        out = np.zeros((starts.size, k), np.int64)
        small = deg <= k
        # Whole lists: positions 0..d-1, the rest left at zero.
        cols = np.arange(k)
        s_lo, s_deg = lo[small], deg[small]
        take = cols[None, :] < s_deg[:, None]
        pos = s_lo[:, None] + np.minimum(cols[None, :], np.maximum(s_deg[:, None] - 1, 0))
        out[small] = np.where(take, self.indices[pos], 0)
        # Floyd: for j = d-K .. d-1 draw t in [0, j]; keep t, or j if t was taken.
        b_lo, b_deg = lo[~small], deg[~small]
        sel = np.empty((b_lo.size, k), np.int64)
        for i in range(k):
            hi = b_deg - k + i
            t = (rng.random(b_lo.size) * (hi + 1)).astype(np.int64)
            taken = (sel[:, :i] == t[:, None]).any(axis=1)
            sel[:, i] = np.where(taken, hi, t)
        out[~small] = self.indices[b_lo[:, None] + sel]
        return out

    def fanout(self, starts):
        if self.threads == 1:
            return self.sample(starts, self.rngs[0])
        parts = np.array_split(starts, self.threads)
        return np.concatenate(list(self.pool.map(self.sample, parts, self.rngs)))

    def warm(self):
        self.fanout(self.starts[:1000])

    def run(self):
        self.fanout(self.starts)
        return {"work": int(self.starts.size) * self.k}


# ---------------------------------------------------- multi-hop mini-batch ---
# params: graph_dir, fanouts, batch, starts. Work: seed nodes (len(starts)),
# in mini-batches of `batch` seeds, each sampled over len(fanouts) hops.


def multi_hop(seeds, fanouts, draw, degrees):
    """The mini-batch every tool returns: nodes (seeds first, then new nodes
    in order of discovery) and per hop a (2, E) edge_index in local ids, built
    from a one-hop draw `draw(frontier, k)` -> (n, k) rows padded past
    min(degree, k) and `degrees(frontier)`."""
    nodes = seeds
    known = np.unique(seeds)
    frontier_local = np.arange(seeds.size)
    frontier = seeds
    hops = []
    for k in fanouts:
        rows = draw(frontier, k)
        taken = np.minimum(degrees(frontier), k)
        mask = np.arange(k)[None, :] < taken[:, None]
        src = rows[mask]
        unique, first = np.unique(src, return_index=True)
        fresh = ~np.isin(unique, known, assume_unique=True)
        new = unique[fresh][np.argsort(first[fresh], kind="stable")]
        nodes = np.concatenate([nodes, new])
        known = np.union1d(known, new)
        order = np.argsort(nodes, kind="stable")
        local = order[np.searchsorted(nodes, src, sorter=order)]
        hops.append(np.stack([local, np.repeat(frontier_local, taken)]))
        frontier_local = np.arange(nodes.size - new.size, nodes.size)
        frontier = new
    return nodes, hops


class MiniBatchCase(Case):
    def setup(self):
        self.starts = np.load(self.p["starts"])
        self.fanouts = [int(k) for k in self.p["fanouts"]]
        self.batch = int(self.p["batch"])

    def batches(self, starts):
        for i in range(0, starts.size, self.batch):
            yield starts[i:i + self.batch]

    def warm(self):
        for seeds in self.batches(self.starts[:2 * self.batch]):
            self.check(seeds, *self.sample(seeds))

    def run(self):
        for seeds in self.batches(self.starts):
            self.sample(seeds)
        return {"work": int(self.starts.size)}

    def check(self, seeds, nodes, hops):
        indptr, indices, _ = load_csr(self.p["graph_dir"])
        if nodes[:seeds.size].tolist() != seeds.tolist() or len(hops) != len(self.fanouts):
            raise RuntimeError("mini-batch does not start with its seeds")
        for src, dst in hops:
            for s, t in list(zip(nodes[src], nodes[dst]))[:500]:
                if s not in indices[indptr[t]:indptr[t + 1]]:
                    raise RuntimeError(f"mini-batch edge {s} -> {t} is not in the graph")


@case("minibatch", "vornet")
class VornetMiniBatch(MiniBatchCase):
    def setup(self):
        import vornet

        super().setup()
        self.g = vornet.Graph(str(Path(self.p["graph_dir"]) / "graph.vne"))
        self.fn = vornet_attr("Graph.sample_minibatch")

    def sample(self, seeds):
        nodes, hops, _ = self.fn(self.g, seeds, self.fanouts)
        return nodes, hops


@case("minibatch", "vornet-one-hop-glue")
class VornetOneHopGlue(MiniBatchCase):
    """What a user writes from the one-hop calls: batch_random_fanout and
    get_degrees per hop, deduplication and remapping in NumPy."""

    def setup(self):
        import vornet

        super().setup()
        self.g = vornet.Graph(str(Path(self.p["graph_dir"]) / "graph.vne"))
        self.degrees = vornet_attr("Graph.get_degrees")

    def sample(self, seeds):
        return multi_hop(seeds, self.fanouts, self.g.batch_random_fanout,
                         lambda v: self.degrees(self.g, v))


@case("minibatch", "numpy")
class NumpyMiniBatch(MiniBatchCase):
    """The vectorised NumPy draw of the fan-out rows (NumpyFanout.distinct)
    over a CSR, with the same deduplication and remapping."""

    def setup(self):
        super().setup()
        indptr, indices, _ = load_csr(self.p["graph_dir"])
        self.draw = NumpyFanout("numpy", {"starts": self.p["starts"], "k": 1,
                                          "graph_dir": self.p["graph_dir"]})
        self.draw.setup()
        self.indptr = indptr
        self.rng = np.random.default_rng(0)

    def one_hop(self, frontier, k):
        self.draw.k = k
        return self.draw.distinct(frontier, self.rng)

    def sample(self, seeds):
        return multi_hop(seeds, self.fanouts, self.one_hop,
                         lambda v: self.indptr[v + 1] - self.indptr[v])


@case("minibatch", "pyg-NeighborLoader")
class PygNeighborLoader(MiniBatchCase):
    """PyG's NeighborLoader over the same seeds in batches of the same size
    (num_workers=0, no shuffling): the loop a PyG user writes."""

    def setup(self):
        torch, _ = import_torch_peer("torch_geometric.loader", "torch_geometric")
        if not any(importlib.util.find_spec(m) for m in ("pyg_lib", "torch_sparse")):
            raise Skip("NeighborLoader needs pyg-lib or torch-sparse: "
                       f"{NOT_INSTALLED['pyg_lib']}; {NOT_INSTALLED['torch_sparse']}")
        from torch_geometric.data import Data
        from torch_geometric.loader import NeighborLoader

        super().setup()
        indptr, indices, _ = load_csr(self.p["graph_dir"])
        n = indptr.size - 1
        src = np.repeat(np.arange(n, dtype=np.int64), np.diff(indptr))
        edge_index = torch.from_numpy(np.stack([indices.astype(np.int64), src]))
        del src
        data = Data(edge_index=edge_index, num_nodes=n)
        self.make = lambda seeds: NeighborLoader(data, num_neighbors=self.fanouts,
                                                 batch_size=self.batch,
                                                 input_nodes=torch.from_numpy(seeds))
        try:
            next(iter(self.make(self.starts[: self.batch])))
        except ImportError:  # neither pyg-lib nor torch-sparse
            raise Skip("NeighborLoader needs pyg-lib or torch-sparse: "
                       f"{NOT_INSTALLED['pyg_lib']}; {NOT_INSTALLED['torch_sparse']}") from None
        return {"threads": torch.get_num_threads()}

    def warm(self):
        for _ in self.make(self.starts[: 2 * self.batch]):
            pass

    def run(self):
        for _ in self.make(self.starts):
            pass
        return {"work": int(self.starts.size)}


# ---------------------------------------------------------- batch lookups ---
# params: graph_dir or the feature files, ids. Work: ids looked up.


@case("batch_degrees", "vornet-get_degrees", "numpy.memmap")
class BatchDegrees(Case):
    def setup(self):
        self.ids = np.load(self.p["ids"])
        path = Path(self.p["graph_dir"]) / "graph.vne"
        if self.tool.startswith("vornet"):
            import vornet

            g = vornet.Graph(str(path))
            get = vornet_attr("Graph.get_degrees")
            self.lookup = lambda ids: get(g, ids)
        else:
            n = int(np.fromfile(path, dtype="<i8", count=8)[5])
            offsets = np.memmap(path, dtype="<i8", mode="r", offset=64, shape=(n + 1,))
            self.lookup = lambda ids: offsets[ids + 1] - offsets[ids]

    def warm(self):
        self.lookup(self.ids[:1000])

    def run(self):
        self.lookup(self.ids)
        return {"work": int(self.ids.size)}


@case("batch_rows", "vornet-get_rows", "numpy.memmap")
class BatchRows(Case):
    def setup(self):
        self.ids = np.load(self.p["ids"])
        store = open_features(self.tool, self.p)
        if self.tool.startswith("vornet"):
            get = vornet_attr("FeatureStore.get_rows")
            self.lookup = lambda ids: get(store, ids)
        else:
            self.lookup = lambda ids: store[ids]

    def warm(self):
        self.lookup(self.ids[:1000])

    def run(self):
        self.lookup(self.ids)
        return {"work": int(self.ids.size)}


# ------------------------------------------------------ graph conversion ---
# params: csv, weighted, out (scratch path). Work: CSV bytes.


class ConvertCase(Case):
    def setup(self):
        self.csv = self.p["csv"]
        self.bytes = os.path.getsize(self.csv)
        return {}

    def done(self, **extra):
        return {"work": self.bytes, **extra}


@case("convert_graph", "vornet")
class VornetConvertGraph(ConvertCase):
    def setup(self):
        self.fn = vornet_attr("convert_csv_to_vne")
        return super().setup()

    def run(self):
        out = self.p["out"]
        t0 = time.perf_counter()
        self.fn(self.csv, out, directed=False)
        seconds = time.perf_counter() - t0
        size = os.path.getsize(out)
        os.unlink(out)
        return self.done(seconds=seconds, out_bytes=size)


@case("convert_graph", "vornet-convert_edge_list")
@case("convert_graph_strings", "vornet")
class VornetConvertEdgeList(ConvertCase):
    """The general converter: the same file as convert_csv_to_vne on integer
    ids; string ids are relabelled and written beside the graph."""

    def setup(self):
        self.fn = vornet_attr("convert_edge_list")
        return super().setup()

    def run(self):
        out = self.p["out"]
        t0 = time.perf_counter()
        self.fn(self.csv, out, quiet=True)
        seconds = time.perf_counter() - t0
        size = os.path.getsize(out)
        os.unlink(out)
        if os.path.exists(out + ".ids"):
            os.unlink(out + ".ids")
        return self.done(seconds=seconds, out_bytes=size)


@case("convert_graph_strings", "pyarrow+factorize+scipy")
class PyarrowFactorizeConvert(ConvertCase):
    """String ids the way a pandas user numbers them: read with the pyarrow
    engine, pandas.factorize over both columns (first appearance), then SciPy's
    COO->CSR build of the symmetric matrix."""

    def setup(self):
        import pandas  # noqa: F401
        import pyarrow  # noqa: F401
        import scipy.sparse  # noqa: F401

        return super().setup()

    def run(self):
        import pandas as pd
        from scipy import sparse

        df = pd.read_csv(self.csv, header=None, names=["src", "dst"], engine="pyarrow")
        m = len(df)
        codes, uniques = pd.factorize(np.concatenate([df["src"].to_numpy(), df["dst"].to_numpy()]))
        del df
        n = len(uniques)
        u, v = codes[:m], codes[m:]
        rows = np.concatenate([u, v])
        cols = np.concatenate([v, u])
        del codes, u, v
        g = sparse.csr_matrix((np.ones(rows.size, np.float32), (rows, cols)), shape=(n, n))
        return self.done(nnz=int(g.nnz))


@case("convert_graph", "pyarrow+scipy")
class PyarrowScipyConvert(ConvertCase):
    """pandas.read_csv with the pyarrow engine, then SciPy's COO->CSR build of
    the symmetric matrix: the fastest common path from a CSV edge list to CSR."""

    def setup(self):
        import pandas  # noqa: F401  (import time is not conversion time)
        import pyarrow  # noqa: F401
        import scipy.sparse  # noqa: F401

        return super().setup()

    def run(self):
        import pandas as pd
        from scipy import sparse

        names = ["src", "dst", "weight"] if self.p["weighted"] else ["src", "dst"]
        df = pd.read_csv(self.csv, header=None, names=names, engine="pyarrow")
        u = df["src"].to_numpy()
        v = df["dst"].to_numpy()
        w = df["weight"].to_numpy(np.float32) if self.p["weighted"] else None
        del df
        n = int(max(u.max(), v.max())) + 1
        rows = np.concatenate([u, v])
        cols = np.concatenate([v, u])
        del u, v
        data = np.concatenate([w, w]) if w is not None else np.ones(rows.size, np.float32)
        m = sparse.csr_matrix((data, (rows, cols)), shape=(n, n))
        return self.done(nnz=int(m.nnz))


@case("convert_graph", "pecanpy-read_edg")
@case("convert_graph_strings", "pecanpy-read_edg")
class PecanpyReader(ConvertCase):
    def setup(self):
        restore_numpy_aliases()
        import pecanpy.graph  # noqa: F401

        return super().setup()

    def run(self):
        from pecanpy.graph import SparseGraph

        g = SparseGraph()
        g.read_edg(self.csv, weighted=bool(self.p["weighted"]), directed=False, delimiter=",")
        return self.done(nnz=int(g.indptr[-1]))


@case("convert_graph", "csrgraph-read_edgelist")
class CsrgraphReader(ConvertCase):
    def setup(self):
        import csrgraph  # noqa: F401

        return super().setup()

    def run(self):
        import csrgraph

        g = csrgraph.read_edgelist(self.csv, directed=False, sep=",")
        return self.done(nnz=int(g.dst.size))


# ---------------------------------------------------- feature conversion ---
# params: csv, out, dim. Work: CSV bytes.


@case("convert_features", "vornet")
class VornetConvertFeatures(ConvertCase):
    def setup(self):
        self.fn = vornet_attr("convert_csv_to_vnd")
        self.dtype = vornet_attr("FLOAT32")
        return super().setup()

    def run(self):
        out = self.p["out"]
        t0 = time.perf_counter()
        self.fn(self.csv, out, self.dtype)
        seconds = time.perf_counter() - t0
        size = os.path.getsize(out)
        os.unlink(out)
        return self.done(seconds=seconds, out_bytes=size)


@case("convert_features", "pandas+tofile", "pandas-pyarrow+tofile")
class PandasConvertFeatures(ConvertCase):
    def setup(self):
        import pandas  # noqa: F401

        if self.tool.startswith("pandas-pyarrow"):
            import pyarrow  # noqa: F401
        return super().setup()

    def run(self):
        import pandas as pd

        engine = "pyarrow" if self.tool.startswith("pandas-pyarrow") else "c"
        out = self.p["out"]
        t0 = time.perf_counter()
        df = pd.read_csv(self.csv, header=None, engine=engine)
        ids = df[0].to_numpy()
        x = np.empty((int(ids.max()) + 1, df.shape[1] - 1), np.float32)
        x[ids] = df.iloc[:, 1:].to_numpy(np.float32)
        del df
        x.tofile(out)
        seconds = time.perf_counter() - t0
        os.unlink(out)
        return self.done(seconds=seconds)


# -------------------------------------------------------------- opening ---
# params: path, rows/dim (raw files), count. Work: opens; figure: s per open.


@case("open", "vornet-Graph", "vornet-FeatureStore", "numpy.memmap", "np.load-mmap", "os-mmap")
class OpenCase(Case):
    def setup(self):
        path, tool = self.p["path"], self.tool
        if tool == "vornet-Graph":
            import vornet

            self.open = lambda: vornet.Graph(path)
        elif tool == "vornet-FeatureStore":
            cls = vornet_attr("FeatureStore")
            self.open = lambda: cls(path)
        elif tool == "numpy.memmap":
            shape = (int(self.p["rows"]), int(self.p["dim"]))
            self.open = lambda: np.memmap(path, dtype=np.float32, mode="r", shape=shape)
        elif tool == "np.load-mmap":
            self.open = lambda: np.load(path, mmap_mode="r")
        else:
            import mmap

            def raw():
                # The floor for any opener: open, map read-only, close the fd.
                with open(path, "rb") as f:
                    return mmap.mmap(f.fileno(), 0, prot=mmap.PROT_READ)

            self.open = raw
        self.count = int(self.p["count"])

    def warm(self):
        self.open()

    def run(self):
        t0 = time.perf_counter()
        for _ in range(self.count):
            obj = self.open()
            del obj
        return {"seconds": time.perf_counter() - t0, "work": self.count}


# ---------------------------------------------------------- feature rows ---
# params: path (vnd | bin | npy), rows, dim, ids. Work: rows copied.


def open_features(tool, p):
    if tool.startswith("vornet"):
        return vornet_attr("FeatureStore")(p["vnd"])
    if tool.startswith("numpy.memmap"):
        return np.memmap(p["bin"], dtype=np.float32, mode="r", shape=(int(p["rows"]), int(p["dim"])))
    return np.load(p["npy"], mmap_mode="r")


@case("feature_rows", "vornet-get_data", "numpy.memmap", "np.load-mmap")
class FeatureRows(Case):
    def setup(self):
        self.ids = np.load(self.p["ids"]).tolist()
        self.store = open_features(self.tool, self.p)
        if self.tool.startswith("vornet"):
            get = self.store.get_data
            self.row = get
            ref = np.memmap(self.p["bin"], dtype=np.float32, mode="r",
                            shape=(int(self.p["rows"]), int(self.p["dim"])))
            for i in self.ids[:50]:
                if not np.array_equal(np.asarray(get(i)), ref[i]):
                    raise RuntimeError(f"get_data({i}) differs from the table")
        else:
            m = self.store
            self.row = lambda i: m[i].copy()

    def warm(self):
        for i in self.ids[:1000]:
            self.row(i)

    def run(self):
        row = self.row
        for i in self.ids:
            row(i)
        return {"work": len(self.ids)}


@case("feature_tensor", "vornet-get_tensor", "numpy.memmap-copy", "np.load")
class FeatureTensor(Case):
    def setup(self):
        if self.tool == "np.load":
            self.read = lambda: np.load(self.p["npy"])
        else:
            store = open_features(self.tool, self.p)
            self.read = store.get_tensor if self.tool.startswith("vornet") else (lambda: np.array(store))
        self.bytes = int(self.p["rows"]) * int(self.p["dim"]) * 4

    def warm(self):
        self.read()

    def run(self):
        x = self.read()
        if x.shape != (int(self.p["rows"]), int(self.p["dim"])):
            raise RuntimeError(f"matrix has shape {x.shape}")
        return {"work": self.bytes}


# ---------------------------------------------------------------- limits ---
# The machine's own rates, measured with NumPy in forked processes that share
# one array (as processes share a mapped graph file).


def _in_processes(procs, body):
    """Runs body() in `procs` forked children released at once; returns the
    wall time from release until the last one finishes."""
    release_r, release_w = os.pipe()
    pids = []
    for _ in range(procs):
        pid = os.fork()
        if pid == 0:
            try:
                os.close(release_w)
                os.read(release_r, 1)
                body()
            finally:
                os._exit(0)
        pids.append(pid)
    os.close(release_r)
    time.sleep(0.05)  # let every child reach its read
    t0 = time.perf_counter()
    os.write(release_w, b"x" * procs)
    for pid in pids:
        os.waitpid(pid, 0)
    seconds = time.perf_counter() - t0
    os.close(release_w)
    return seconds


@case("limit", "gather")
class Gather(Case):
    """Random 8-byte reads: numpy.take with independent random indices over an
    int64 array of the given length (the neighbour array's size)."""

    def setup(self):
        n = int(self.p["elements"])
        self.procs = int(self.p["procs"])
        self.arr = np.arange(n, dtype=np.int64)
        rng = np.random.default_rng(7)
        self.idx = rng.integers(0, n, int(self.p["reads"]), dtype=np.int64)
        self.out = np.empty_like(self.idx)
        self.reps = int(self.p.get("reps_inner", 3))

    def body(self):
        for _ in range(self.reps):
            np.take(self.arr, self.idx, out=self.out)

    def warm(self):
        np.take(self.arr, self.idx, out=self.out)

    def run(self):
        s = _in_processes(self.procs, self.body)
        return {"seconds": s, "work": self.procs * self.reps * self.idx.size}


@case("limit", "copy")
class Copy(Case):
    """Sequential bandwidth: each process copies its own buffer (bytes copied)."""

    def setup(self):
        n = int(self.p["bytes"]) // 8
        self.procs = int(self.p["procs"])
        self.src = np.ones(n, np.int64)
        self.dst = np.zeros(n, np.int64)
        self.reps = 3

    def body(self):
        for _ in range(self.reps):
            np.copyto(self.dst, self.src)

    def warm(self):
        np.copyto(self.dst, self.src)

    def run(self):
        s = _in_processes(self.procs, self.body)
        return {"seconds": s, "work": self.procs * self.reps * self.src.nbytes}


@case("limit", "read-file")
class ReadFile(Case):
    """Reading a file from the page cache into a buffer, one thread."""

    def setup(self):
        self.path = self.p["path"]
        self.buf = bytearray(os.path.getsize(self.path))

    def warm(self):
        self.run()

    def run(self):
        with open(self.path, "rb", buffering=0) as f:
            f.readinto(self.buf)
        return {"work": len(self.buf)}


@case("limit", "chase")
class Chase(Case):
    """Dependent random reads: each read's address comes from the previous
    read (a pointer chase through one random cycle over the array), as in a
    walk that is stepped one read after another. Counts reads per second over
    all processes."""

    def setup(self):
        from numba import njit

        @njit(cache=False)
        def sattolo(a, seed):
            np.random.seed(seed)
            for i in range(a.size - 1, 0, -1):
                j = np.random.randint(0, i)
                a[i], a[j] = a[j], a[i]

        @njit(cache=False)
        def chase(a, start, steps):
            j = start
            for _ in range(steps):
                j = a[j]
            return j

        n = int(self.p["elements"])
        self.procs = int(self.p["procs"])
        self.arr = np.arange(n, dtype=np.int64)
        sattolo(self.arr, 11)  # one cycle through every element
        self.chase = chase
        self.steps = int(self.p["reads"])

    def warm(self):
        self.chase(self.arr, 0, 1000)

    def body(self):
        self.chase(self.arr, os.getpid() % self.arr.size, self.steps)

    def run(self):
        s = _in_processes(self.procs, self.body)
        return {"seconds": s, "work": self.procs * self.steps}
