"""GNN mini-batches from vornet.

Two ways to feed a graph neural network:

- `train` trains a two-layer GraphSAGE (mean aggregation, plain PyTorch) on
  Zachary's karate club: each mini-batch is one `Graph.sample_minibatch` call
  with a fan-out of [10, 5], which returns the sampled nodes (the seeds
  first), the edges of each hop in local ids (PyTorch Geometric's edge_index
  convention: row 0 the neighbour, row 1 the node it was sampled for) and the
  feature rows of the sampled nodes. The network learns the faction of each
  member from half of the members' labels.
- `loader` feeds a PyTorch `DataLoader` with worker processes one-hop fan-outs
  and their feature rows. Graph and FeatureStore reach the workers by pickle
  (their file names) and each worker maps the files itself.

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


def minibatches(graph, features, seeds, batch_size, rng):
    """(seeds, nodes, edge_index, x) per mini-batch of the shuffled seeds: one
    call each, with every hop's edges in one edge_index, as a two-layer network
    that runs both layers on the whole sample takes them."""
    order = rng.permutation(np.asarray(seeds, dtype=np.int64))
    for start in range(0, len(order), batch_size):
        batch = order[start:start + batch_size]
        nodes, edge_indices, x = graph.sample_minibatch(batch, FANOUTS, features=features)
        yield batch, nodes, np.concatenate(edge_indices, axis=1), x


def train(graph_path, features_path, epochs=60, batch_size=8, seed=0):
    """Trains GraphSAGE on the karate club's factions; returns the accuracy on
    the members whose labels it did not see."""
    import torch

    torch.manual_seed(seed)
    rng = np.random.default_rng(seed)
    graph, features = vornet.Graph(graph_path), vornet.FeatureStore(features_path)
    # Column 0 is the faction: the label, not an input.
    table = features.get_tensor()
    labels = torch.from_numpy(table[:, 0].astype(np.int64))
    train_ids = rng.permutation(graph.num_nodes)[:graph.num_nodes // 2]
    test_ids = np.setdiff1d(np.arange(graph.num_nodes), train_ids)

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

        def forward(self, nodes, x, edge_index):
            h = torch.cat([x, self.embedding(nodes)], dim=1)
            h = torch.relu(self.layer1(h, edge_index))
            return self.layer2(h, edge_index)

    def inputs(nodes, edge_index, x):
        x = torch.from_numpy(x[:, 1:])
        x = x / torch.tensor([17.0, 42.0, 1.0])  # degree, strength, clustering to about [0, 1]
        return torch.from_numpy(nodes), x, torch.from_numpy(edge_index)

    model = GraphSAGE(graph.num_nodes, features.feature_dim - 1)
    optimiser = torch.optim.Adam(model.parameters(), lr=0.02)
    for _ in range(epochs):
        for seeds, nodes, edge_index, x in minibatches(graph, features, train_ids, batch_size, rng):
            out = model(*inputs(nodes, edge_index, x))[:len(seeds)]
            loss = torch.nn.functional.cross_entropy(out, labels[seeds])
            optimiser.zero_grad()
            loss.backward()
            optimiser.step()

    model.eval()
    correct = 0
    with torch.no_grad():
        for seeds, nodes, edge_index, x in minibatches(graph, features, test_ids, batch_size, rng):
            predicted = model(*inputs(nodes, edge_index, x))[:len(seeds)].argmax(dim=1)
            correct += int((predicted == labels[seeds]).sum())
    return correct / len(test_ids)


class FanoutBatches:
    """Item i is the mini-batch for seeds [i*batch_size, (i+1)*batch_size). A
    map-style dataset: DataLoader needs only __len__ and __getitem__."""

    def __init__(self, graph_path, features_path, batch_size, fanout):
        self.graph = vornet.Graph(graph_path)
        self.features = vornet.FeatureStore(features_path)
        self.batch_size, self.fanout = batch_size, fanout
        self.seeds = np.arange(self.graph.num_nodes, dtype=np.int64)

    def __len__(self):
        return (len(self.seeds) + self.batch_size - 1) // self.batch_size

    def __getitem__(self, i):
        import torch

        seeds = self.seeds[i * self.batch_size:(i + 1) * self.batch_size]
        neighbours = self.graph.batch_random_fanout(seeds, self.fanout)
        # A row holds min(degree, K) real samples; the rest are padding zeros.
        degrees = self.graph.get_degrees(seeds)
        mask = np.arange(self.fanout)[None, :] < np.minimum(degrees, self.fanout)[:, None]
        nodes = np.unique(np.concatenate([seeds, neighbours[mask]]))
        return {
            "seeds": torch.from_numpy(seeds.copy()),
            "neighbours": torch.from_numpy(neighbours),  # no copy: shares the sample buffer
            "mask": torch.from_numpy(mask),
            "nodes": torch.from_numpy(nodes),
            "features": torch.from_numpy(self.features.get_rows(nodes)),
        }


def loader(graph_path, features_path, batch_size=8, fanout=5, num_workers=2, context=None):
    from torch.utils.data import DataLoader

    dataset = FanoutBatches(graph_path, features_path, batch_size, fanout)
    return DataLoader(dataset, batch_size=None, shuffle=True, num_workers=num_workers,
                      multiprocessing_context=context)


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if len(argv) == 2:
        total = sum(len(batch["seeds"]) for batch in loader(*argv))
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
