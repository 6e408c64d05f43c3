"""A GNN training epoch: a loader of sampled mini-batches feeding the same
two-layer GraphSAGE (plain PyTorch, mean aggregation), vornet's
MiniBatchLoader against PyG's NeighborLoader, both in a torch DataLoader with
the same number of worker processes."""

import importlib.util
import os
import threading
from pathlib import Path

import numpy as np

from .base import Case, Skip, case, load_csr
from .fanout import NOT_INSTALLED, import_torch_peer

# params: graph_dir, features (a .vnd of one float32 row per node), labels
# (.npy, int64 per node), train (.npy of seed ids), fanouts, batch, workers,
# classes. Work: seeds trained on in one epoch.


class TreeMemory:
    """The peak of the summed proportional set size (Pss) of this process and
    its children, sampled every 20 ms while running: the loaders' worker
    processes are forked, so their resident sizes would count the pages they
    share with the parent again."""

    def __init__(self):
        self.peak_kb = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._poll, daemon=True)

    @staticmethod
    def _pss_kb(pid):
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        return int(line.split()[1])
        except OSError:
            pass
        return 0

    @staticmethod
    def _children(pid):
        found = []
        try:
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/children") as f:
                    found += [int(c) for c in f.read().split()]
        except OSError:
            pass
        return found

    def _poll(self):
        me = os.getpid()
        while not self._stop.wait(0.02):
            pids, seen = [me], []
            while pids:
                pid = pids.pop()
                seen.append(pid)
                pids += self._children(pid)
            self.peak_kb = max(self.peak_kb, sum(self._pss_kb(p) for p in seen))

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


def sage_model(torch, d_in, d_hidden, classes):
    class SAGELayer(torch.nn.Module):
        def __init__(self, a, b):
            super().__init__()
            self.own = torch.nn.Linear(a, b)
            self.neighbours = torch.nn.Linear(a, b, bias=False)

        def forward(self, h, edge_index):
            source, target = edge_index
            total = torch.zeros_like(h).index_add_(0, target, h[source])
            count = torch.bincount(target, minlength=len(h)).clamp(min=1).unsqueeze(1)
            return self.own(h) + self.neighbours(total / count)

    class GraphSAGE(torch.nn.Module):
        def __init__(self):
            super().__init__()
            self.layer1 = SAGELayer(d_in, d_hidden)
            self.layer2 = SAGELayer(d_hidden, classes)

        def forward(self, x, edge_index):
            return self.layer2(torch.relu(self.layer1(x, edge_index)), edge_index)

    return GraphSAGE()


class EpochCase(Case):
    def setup(self):
        torch, _ = import_torch_peer("torch", "torch")
        self.torch = torch
        torch.manual_seed(0)
        self.train = np.load(self.p["train"])
        self.fanouts = [int(k) for k in self.p["fanouts"]]
        self.model = sage_model(torch, int(self.p["dim"]), 64, int(self.p["classes"]))
        self.optimiser = torch.optim.Adam(self.model.parameters(), lr=0.01)
        self.loader = self.make_loader()
        return {"threads": torch.get_num_threads()}

    def epoch(self, batches=None):
        torch = self.torch
        seeds = 0
        for i, batch in enumerate(self.loader):
            out = self.model(batch.x, batch.edge_index)[:batch.batch_size]
            loss = torch.nn.functional.cross_entropy(out, batch.y[:batch.batch_size])
            self.optimiser.zero_grad()
            loss.backward()
            self.optimiser.step()
            seeds += batch.batch_size
            if batches is not None and i + 1 >= batches:
                break
        return seeds

    def warm(self):
        # One whole epoch with the process tree's memory polled: reading every
        # process's smaps_rollup each 20 ms took half as much time again as
        # the epoch itself (5.7 s against 3.0 s), so the timed epochs run
        # without the poller.
        with TreeMemory() as memory:
            self.epoch()
        self.tree_pss_peak_mb = memory.peak_kb / 1024

    def run(self):
        seeds = self.epoch()
        if seeds != self.train.size:
            raise RuntimeError(f"the epoch trained on {seeds} seeds, not {self.train.size}")
        return {"work": seeds, "tree_pss_peak_mb": self.tree_pss_peak_mb}


@case("gnn_epoch", "vornet-MiniBatchLoader")
class VornetEpoch(EpochCase):
    def make_loader(self):
        from torch.utils.data import DataLoader

        import vornet

        batches = vornet.MiniBatchLoader(str(Path(self.p["graph_dir"]) / "graph.vne"), self.fanouts,
                                         self.train, batch_size=int(self.p["batch"]), shuffle=True,
                                         features=self.p["features"], labels=np.load(self.p["labels"]),
                                         seed=0)
        return DataLoader(batches, batch_size=None, num_workers=int(self.p["workers"]))


@case("gnn_epoch", "pyg-NeighborLoader")
class PygEpoch(EpochCase):
    def make_loader(self):
        if not any(importlib.util.find_spec(m) for m in ("pyg_lib", "torch_sparse")):
            raise Skip("NeighborLoader needs pyg-lib or torch-sparse: "
                       f"{NOT_INSTALLED['pyg_lib']}; {NOT_INSTALLED['torch_sparse']}")
        from torch_geometric.data import Data
        from torch_geometric.loader import NeighborLoader

        import vornet

        torch = self.torch
        indptr, indices, _ = load_csr(self.p["graph_dir"])
        n = indptr.size - 1
        # Messages flow from the sampled neighbour to the node it was drawn for,
        # as in vornet's edge_index: row 0 the neighbour, row 1 the node.
        target = np.repeat(np.arange(n, dtype=np.int64), np.diff(indptr))
        edge_index = torch.from_numpy(np.stack([indices.astype(np.int64), target]))
        del target, indices
        # The features in memory, as a PyG user holds them (read from the same file).
        x = torch.from_numpy(vornet.FeatureStore(self.p["features"]).get_tensor())
        data = Data(x=x, y=torch.from_numpy(np.load(self.p["labels"])), edge_index=edge_index,
                    num_nodes=n)
        return NeighborLoader(data, num_neighbors=self.fanouts, batch_size=int(self.p["batch"]),
                              input_nodes=torch.from_numpy(self.train), shuffle=True,
                              num_workers=int(self.p["workers"]))


def epoch_inputs(scratch, graph_dir, num_nodes, dim, classes, train, seed):
    """The feature file (random float32 rows), labels and training seeds of
    the epoch rows, made once per graph in the scratch folder."""
    import vornet

    folder = Path(scratch) / f"gnn-{Path(graph_dir).name}-d{dim}"
    folder.mkdir(parents=True, exist_ok=True)
    paths = {k: str(folder / name) for k, name in
             (("features", "features.vnd"), ("labels", "labels.npy"), ("train", f"train-{train}.npy"))}
    rng = np.random.default_rng(seed)
    if not os.path.exists(paths["features"]):
        rows = rng.standard_normal((num_nodes, dim), dtype=np.float32)
        vornet.write_features(rows, paths["features"])
    if not os.path.exists(paths["labels"]):
        np.save(paths["labels"], rng.integers(0, classes, num_nodes))
    if not os.path.exists(paths["train"]):
        np.save(paths["train"], np.sort(rng.choice(num_nodes, train, replace=False)))
    return paths

