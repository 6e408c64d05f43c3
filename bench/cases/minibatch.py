"""Multi-hop mini-batches: vornet, the glue a user writes around one-hop calls,
NumPy and PyG's NeighborLoader."""

import importlib.util
from pathlib import Path

import numpy as np

from .base import Case, Skip, case, load_csr, vornet_attr
from .fanout import NOT_INSTALLED, NumpyFanout, import_torch_peer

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
