"""GNN mini-batches from vornet.

`train` trains a two-layer GraphSAGE (mean aggregation, plain PyTorch) on
Zachary's karate club with `vornet.MiniBatchLoader`: each batch is one
`Graph.sample_minibatch` call with a fan-out of [10, 5], named as PyTorch
Geometric names it (x, y, edge_index, n_id, batch_size). The network learns
the faction of each member from half of the members' labels. `loader` runs
the same batches in a PyTorch `DataLoader` with worker processes: the loader
reaches them by pickle (file names) and each worker seeds itself.

    python examples/gnn_minibatches.py              # the karate club, converted
    python examples/gnn_minibatches.py GRAPH.vne FEATURES.vnd   # the DataLoader
"""

import os
import sys
import tempfile

import numpy as np

import vornet

DATA = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "data"))
FANOUTS = [10, 5]


def karate_files(folder):
    graph_path = os.path.join(folder, "karate_club.vne")
    features_path = os.path.join(folder, "karate_club.vnd")
    vornet.convert_csv_to_vne(os.path.join(DATA, "karate_club_edges.csv"), graph_path)
    vornet.convert_csv_to_vnd(os.path.join(DATA, "karate_club_features.csv"), features_path,
                              vornet.FLOAT32)
    return graph_path, features_path


def train(graph_path, features_path, epochs=60, batch_size=8, seed=0):
    """Trains GraphSAGE on the karate club's factions; returns the accuracy on
    the members whose labels it did not see."""
    import torch

    torch.manual_seed(seed)
    num_nodes = vornet.Graph(graph_path).num_nodes
    # Column 0 is the faction: the label, not an input. Degree, strength and
    # clustering are scaled to about [0, 1].
    table = vornet.FeatureStore(features_path).get_tensor()
    labels = table[:, 0].astype(np.int64)
    inputs = table[:, 1:] / np.array([17.0, 42.0, 1.0], dtype=np.float32)
    train_ids = np.random.default_rng(seed).permutation(num_nodes)[:num_nodes // 2]
    test_ids = np.setdiff1d(np.arange(num_nodes), train_ids)

    def batches(seeds, shuffle):
        return vornet.MiniBatchLoader(graph_path, FANOUTS, seeds, batch_size=batch_size, shuffle=shuffle,
                                      features=inputs, labels=labels, seed=seed)

    class SAGELayer(torch.nn.Module):
        def __init__(self, d_in, d_out):
            super().__init__()
            self.own = torch.nn.Linear(d_in, d_out)
            self.neighbours = torch.nn.Linear(d_in, d_out, bias=False)

        def forward(self, h, edge_index):
            source, target = edge_index
            total = torch.zeros_like(h).index_add_(0, target, h[source])
            count = torch.bincount(target, minlength=len(h)).clamp(min=1).unsqueeze(1)
            return self.own(h) + self.neighbours(total / count)

    class GraphSAGE(torch.nn.Module):
        def __init__(self, num_nodes, d_features, d_hidden=16):
            super().__init__()
            # A learnt vector per member beside its structure features: the
            # factions are told apart by who is near whom.
            self.embedding = torch.nn.Embedding(num_nodes, 8)
            self.layer1 = SAGELayer(d_features + 8, d_hidden)
            self.layer2 = SAGELayer(d_hidden, 2)

        def forward(self, n_id, x, edge_index):
            h = torch.cat([x, self.embedding(n_id)], dim=1)
            h = torch.relu(self.layer1(h, edge_index))
            return self.layer2(h, edge_index)

    model = GraphSAGE(num_nodes, inputs.shape[1])
    optimiser = torch.optim.Adam(model.parameters(), lr=0.02)
    train_batches = batches(train_ids, shuffle=True)
    for _ in range(epochs):
        for batch in train_batches:
            out = model(batch.n_id, batch.x, batch.edge_index)[:batch.batch_size]
            loss = torch.nn.functional.cross_entropy(out, batch.y[:batch.batch_size])
            optimiser.zero_grad()
            loss.backward()
            optimiser.step()

    model.eval()
    correct = 0
    with torch.no_grad():
        for batch in batches(test_ids, shuffle=False):
            predicted = model(batch.n_id, batch.x, batch.edge_index)[:batch.batch_size].argmax(dim=1)
            correct += int((predicted == batch.y[:batch.batch_size]).sum())
    return correct / len(test_ids)


def loader(graph_path, features_path, batch_size=8, num_workers=2, context=None, seed=0):
    """A DataLoader whose workers sample the mini-batches; the MiniBatchLoader
    makes and shuffles the batches itself, so the DataLoader only spreads them."""
    from torch.utils.data import DataLoader

    batches = vornet.MiniBatchLoader(graph_path, FANOUTS, batch_size=batch_size, shuffle=True,
                                     features=features_path, seed=seed)
    return DataLoader(batches, batch_size=None, num_workers=num_workers, multiprocessing_context=context)


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if len(argv) == 2:
        total = sum(batch.batch_size for batch in loader(*argv))
        print(f"{total} seed nodes in mini-batches")
        return 0
    if argv:
        print(__doc__)
        return 2
    with tempfile.TemporaryDirectory() as folder:
        accuracy = train(*karate_files(folder))
    print(f"GraphSAGE, fan-out {FANOUTS}: {accuracy:.0%} of the unseen members' factions right")
    return 0


if __name__ == "__main__":
    sys.exit(main())
