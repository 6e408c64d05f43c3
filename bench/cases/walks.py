"""Walks: vornet's batch walks and every peer's, the first batch in a new
process, and the exactness check of each walk tool (walkcheck.py)."""

import os
import time
from pathlib import Path

import numpy as np
import walkcheck

from .base import REGISTRY, Case, Skip, case, load_csr, restore_numpy_aliases, vornet_attr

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
