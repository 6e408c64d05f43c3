"""GNN-style mini-batches: a one-hop fan-out per seed node from vornet, the
features of every sampled node from a FeatureStore, as PyTorch tensors, fed by a
DataLoader with worker processes. Graph and FeatureStore reach the workers by
pickle (their file names) and each worker maps the files itself.

    python examples/gnn_minibatches.py GRAPH.vne FEATURES.vnd
"""

import sys

import numpy as np
import torch
from torch.utils.data import DataLoader, Dataset

import vornet


class FanoutBatches(Dataset):
    """Item i is the mini-batch for seeds [i*batch_size, (i+1)*batch_size)."""

    def __init__(self, graph_path, features_path, batch_size, fanout):
        self.graph = vornet.Graph(graph_path)
        self.features = vornet.FeatureStore(features_path)
        self.batch_size, self.fanout = batch_size, fanout
        self.seeds = np.arange(self.graph.num_nodes, dtype=np.int64)

    def __len__(self):
        return (len(self.seeds) + self.batch_size - 1) // self.batch_size

    def __getitem__(self, i):
        seeds = self.seeds[i * self.batch_size:(i + 1) * self.batch_size]
        neighbours = self.graph.batch_random_fanout(seeds, self.fanout)
        # A row holds min(degree, K) real samples; the rest are padding zeros.
        degrees = np.array([self.graph.get_degree(int(s)) for s in seeds])
        mask = np.arange(self.fanout)[None, :] < np.minimum(degrees, self.fanout)[:, None]
        nodes = np.unique(np.concatenate([seeds, neighbours[mask]]))
        rows = np.stack([self.features.get_data(int(v)) for v in nodes])
        return {
            "seeds": torch.from_numpy(seeds.copy()),
            "neighbours": torch.from_numpy(neighbours),  # no copy: shares the sample buffer
            "mask": torch.from_numpy(mask),
            "nodes": torch.from_numpy(nodes),
            "features": torch.from_numpy(rows),
        }


def loader(graph_path, features_path, batch_size=8, fanout=5, num_workers=2, context=None):
    dataset = FanoutBatches(graph_path, features_path, batch_size, fanout)
    return DataLoader(dataset, batch_size=None, shuffle=True, num_workers=num_workers,
                      multiprocessing_context=context)


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if len(argv) != 2:
        print(__doc__)
        return 2
    total = 0
    for batch in loader(*argv):
        total += len(batch["seeds"])
    print(f"{total} seed nodes in mini-batches")
    return 0


if __name__ == "__main__":
    sys.exit(main())
