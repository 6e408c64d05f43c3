"""One-hop fan-out: vornet, the GNN libraries' samplers and NumPy."""

from pathlib import Path

import numpy as np

from .base import Case, Skip, case, load_csr, vornet_attr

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
