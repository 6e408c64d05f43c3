"""Mini-batches for GNN training: seed batches in, PyTorch Geometric-style
batches out, one Graph.sample_minibatch call each.

The loader is a map-style dataset of batches (len and indexing) that also
iterates by itself, so it runs in the main process or inside a PyTorch
DataLoader with worker processes. Its state is file names (Graph,
FeatureStore) and small arrays, so it pickles into spawned workers."""

from __future__ import annotations

import functools
import importlib.util
import os
import sys
from collections.abc import Iterator
from dataclasses import dataclass, fields
from typing import Any

import numpy as np

from . import _vornet


@functools.cache
def _torch() -> Any:
    """torch when it is importable, else None. Importing torch takes a second
    or more, so only a loader that produces batches pays for it."""
    if "torch" not in sys.modules and importlib.util.find_spec("torch") is None:
        return None
    import torch

    return torch


def _worker_info() -> Any:
    """The PyTorch DataLoader worker this process is, or None. A worker has
    imported torch already, so this never imports it."""
    data = sys.modules.get("torch.utils.data")
    return None if data is None else data.get_worker_info()


def _seed_from(*entropy: int) -> int:
    """A 64-bit seed mixed from integers (NumPy's SeedSequence), so nearby
    inputs (worker 0 and 1, epoch 3 and 4) give unrelated seeds."""
    return int(np.random.SeedSequence([e % 2**64 for e in entropy]).generate_state(1, np.uint64)[0])


@dataclass
class MiniBatch:
    """One mini-batch, named as PyTorch Geometric's NeighborLoader names it.

    n_id: the global id of each local node; the seeds come first.
    batch_size: the number of seeds; a model's output rows [:batch_size] are theirs.
    edge_index: (2, E) local ids, every hop's edges one after the other; row 0
        the sampled neighbour (the message's source), row 1 the node it was
        sampled for.
    x, y: the feature rows and labels of n_id, or None when not asked for.
    edge_weight: (E,) float32, the weight of each edge of edge_index, or None
        when not asked for.
    """

    x: Any
    y: Any
    edge_index: Any
    n_id: Any
    batch_size: int
    edge_weight: Any = None

    def to_pyg(self) -> Any:
        """Returns the batch as a torch_geometric.data.Data (needs torch_geometric)."""
        import torch
        from torch_geometric.data import Data

        values = {f.name: getattr(self, f.name) for f in fields(self)}
        return Data(**{name: torch.as_tensor(value) if isinstance(value, np.ndarray) else value
                       for name, value in values.items() if value is not None})


def _node_ids(seeds: Any, num_nodes: int) -> np.ndarray:
    """The seeds as an int64 array: all nodes for None, the True positions of
    a boolean mask (PyG's train_mask), else the ids as given."""
    if seeds is None:
        return np.arange(num_nodes, dtype=np.int64)
    ids = np.asarray(seeds)
    if ids.dtype == np.bool_:
        if ids.shape != (num_nodes,):
            raise ValueError(f"a boolean seed mask needs one entry per node ({num_nodes}), "
                             f"got shape {ids.shape}")
        return np.flatnonzero(ids).astype(np.int64)
    if ids.ndim != 1 or not (np.issubdtype(ids.dtype, np.integer) or ids.size == 0):
        raise ValueError("seeds must be a 1-D sequence of node ids or a boolean mask")
    return ids.astype(np.int64)


def _table(table: Any, num_nodes: int, what: str) -> Any:
    """A FeatureStore (opened from a file name if given one) or an array of
    one row per node, kept as it is (NumPy, torch, ...)."""
    if table is None or isinstance(table, _vornet.FeatureStore):
        return table
    if isinstance(table, str | os.PathLike):
        return _vornet.FeatureStore(os.fspath(table))
    if not hasattr(table, "shape"):
        table = np.asarray(table)
    if len(table.shape) == 0 or table.shape[0] != num_nodes:
        raise ValueError(f"{what} need one row per node of the graph ({num_nodes}), "
                         f"got shape {tuple(table.shape)}")
    return table


class MiniBatchLoader:
    """Mini-batches of seed nodes for GNN training, like PyTorch Geometric's
    NeighborLoader over a Graph.

    Each batch is one Graph.sample_minibatch call on batch_size seeds, given as
    a MiniBatch (x, y, edge_index, n_id, batch_size) of torch tensors when torch
    is importable and NumPy arrays otherwise (or with numpy=True);
    batch.to_pyg() makes a torch_geometric Data.

    Args:
        graph (Graph, str or os.PathLike): the graph, or its file.
        fanouts (list of int): neighbours per node for each hop, e.g. [10, 5]
            (-1: all of them).
        seeds (array-like of int or bool, optional): the seed nodes, or a
            boolean mask over the nodes; all nodes by default.
        batch_size (int): seeds per batch.
        shuffle (bool): a new order of the seeds in every epoch.
        drop_last (bool): leave out the last batch when it is smaller.
        features, labels (FeatureStore, file name, or array of one row per
            node; optional): give x and y, the rows of n_id. A label store of
            one column gives a 1-D y.
        weighted (bool): draw each hop's neighbours by edge weight (successive
            draws without replacement, each proportional to weight; see
            Graph.sample_minibatch) instead of uniformly.
        edge_weight (bool): give the weights of the sampled edges as
            batch.edge_weight (a graph with weights only).
        seed (int, optional): makes the runs reproducible: the order of the
            seeds and the samples follow from it. Iterating the loader seeds the
            graph anew for each epoch. In DataLoader workers, each worker seeds
            its graph by itself from this seed, its worker id and the
            DataLoader's seed of the epoch (set torch.manual_seed, or the
            DataLoader's generator, for a reproducible run): the workers draw
            distinct samples. Without a seed the graph is left as it is, and
            forked workers draw independently.
        numpy (bool): NumPy arrays even when torch is importable.

    In a DataLoader, keep its batch_size=None and shuffle=False: the loader
    makes the batches and shuffles the seeds itself, e.g.
    DataLoader(loader, batch_size=None, num_workers=2). The loader pickles as
    its file names and arrays, so spawned workers reopen the files.
    """

    def __init__(self, graph: Any, fanouts: Any, seeds: Any = None, *, batch_size: int = 1,
                 shuffle: bool = False, drop_last: bool = False, features: Any = None,
                 labels: Any = None, weighted: bool = False, edge_weight: bool = False,
                 seed: int | None = None, numpy: bool = False) -> None:
        if not isinstance(graph, _vornet.Graph):
            graph = _vornet.Graph(os.fspath(graph))
        if isinstance(batch_size, bool) or int(batch_size) != batch_size or batch_size < 1:
            raise ValueError(f"batch_size must be a positive integer, got {batch_size!r}")
        if seed is not None and not 0 <= seed < 2**64:
            raise ValueError(f"seed must be an integer from 0 to 2**64 - 1, got {seed!r}")
        self.graph = graph
        self.fanouts = [int(f) for f in fanouts]
        self.seeds = _node_ids(seeds, graph.num_nodes)
        self.batch_size = int(batch_size)
        self.shuffle, self.drop_last = bool(shuffle), bool(drop_last)
        self.features = _table(features, graph.num_nodes, "features")
        self.labels = _table(labels, graph.num_nodes, "labels")
        if edge_weight and not graph.has_weights:
            raise ValueError("edge_weight=True needs a graph with weights; "
                             "this one was converted without them")
        self.weighted, self.edge_weight = bool(weighted), bool(edge_weight)
        self.seed = seed
        self.numpy = bool(numpy)
        # The orders of the seeds follow from this, also without a seed, so
        # that every worker of a DataLoader cuts the same batches.
        self._order_seed = seed if seed is not None else _seed_from(np.random.SeedSequence().entropy)
        self._reset()

    def _reset(self) -> None:
        self._epoch = 0  # in this process, outside DataLoader workers
        self._key: tuple[int, ...] = (0, 0)  # the epoch in progress
        self._order: np.ndarray | None = None
        self._order_key: tuple[int, ...] | None = None
        self._worker_epoch: tuple[int, int] | None = None  # (DataLoader seed, restarts)
        self._last_index = -1

    def __getstate__(self) -> dict[str, Any]:
        state = dict(self.__dict__)
        state["_order"] = None  # a cache, made again where needed
        return state

    def __len__(self) -> int:
        full, rest = divmod(len(self.seeds), self.batch_size)
        return full + (1 if rest and not self.drop_last else 0)

    def __iter__(self) -> Iterator[MiniBatch]:
        self._epoch += 1
        self._start_epoch((0, self._epoch), 0)
        for i in range(len(self)):
            yield self._batch(i)

    def __getitem__(self, index: int) -> MiniBatch:
        if not -len(self) <= index < len(self):
            raise IndexError(f"batch {index} of {len(self)}")
        index %= len(self)
        self._follow_epochs(index)
        return self._batch(index)

    def _follow_epochs(self, index: int) -> None:
        """Finds the epoch that indexing is in (a DataLoader indexes the batches
        in increasing order in each process, so an index that is not larger
        than the one before starts a new epoch), and starts it when new. Workers
        forked or spawned anew for each epoch see the DataLoader's new seed
        for the epoch instead; it is the same in every worker."""
        info = _worker_info()
        if info is None:
            new = self._last_index < 0 or index <= self._last_index
            if new:
                self._epoch += 1
        else:
            # One thread for this worker's calls, as PyTorch gives its own
            # operations in workers: the workers already share the cores.
            _vornet._use_threads(1)
            base = info.seed - info.id
            new = self._worker_epoch is None or self._worker_epoch[0] != base
            if new:
                self._worker_epoch = (base, 0)
            elif index <= self._last_index:
                new = True
                self._worker_epoch = (base, self._worker_epoch[1] + 1)
        self._last_index = index
        if new:
            if info is None:
                self._start_epoch((0, self._epoch), 0)
            else:
                assert self._worker_epoch is not None
                self._start_epoch((1, *self._worker_epoch), info.id + 1)

    def _start_epoch(self, key: tuple[int, ...], worker: int) -> None:
        """Makes key the epoch in progress: it picks the order of the seeds, and
        with the worker (0: the main process) the graph's seed."""
        self._key = key
        if self.seed is not None:
            self.graph.set_seed(_seed_from(self.seed, *key, worker))

    def _seed_order(self) -> np.ndarray:
        if not self.shuffle:
            return self.seeds
        if self._order is None or self._order_key != self._key:
            rng = np.random.default_rng(_seed_from(self._order_seed, *self._key))
            self._order, self._order_key = rng.permutation(self.seeds), self._key
        return self._order

    def _batch(self, index: int) -> MiniBatch:
        seeds = self._seed_order()[index * self.batch_size:(index + 1) * self.batch_size]
        store = self.features if isinstance(self.features, _vornet.FeatureStore) else None
        edge_weight = None
        if self.edge_weight:
            nodes, edge_indices, x, weights = self.graph.sample_minibatch(
                seeds, self.fanouts, features=store, weighted=self.weighted, edge_weights=True)
            edge_weight = np.concatenate(weights) if weights else np.empty(0, dtype=np.float32)
        else:
            nodes, edge_indices, x = self.graph.sample_minibatch(
                seeds, self.fanouts, features=store, weighted=self.weighted)
        if edge_indices:
            edge_index = np.concatenate(edge_indices, axis=1)
        else:
            edge_index = np.empty((2, 0), dtype=np.int64)
        torch = None if self.numpy else _torch()
        index_nodes = nodes if torch is None else torch.from_numpy(nodes)
        if store is None and self.features is not None:
            x = self.features[index_nodes]
        y = None
        if isinstance(self.labels, _vornet.FeatureStore):
            y = self.labels.get_rows(nodes)
            if y.shape[1] == 1:
                y = y[:, 0]
        elif self.labels is not None:
            y = self.labels[index_nodes]
        batch = MiniBatch(x=x, y=y, edge_index=edge_index, n_id=nodes, batch_size=len(seeds),
                          edge_weight=edge_weight)
        return _as_torch(batch, torch) if torch is not None else _as_numpy(batch)


def _as_torch(batch: MiniBatch, torch: Any) -> MiniBatch:
    for f in fields(batch):
        value = getattr(batch, f.name)
        if isinstance(value, np.ndarray):
            setattr(batch, f.name, torch.from_numpy(value))
    return batch


def _as_numpy(batch: MiniBatch) -> MiniBatch:
    for f in fields(batch):
        value = getattr(batch, f.name)
        if value is not None and not isinstance(value, int | np.ndarray):
            setattr(batch, f.name, np.asarray(value))
    return batch
