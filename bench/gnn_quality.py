"""GraphSAGE accuracy with vornet's MiniBatchLoader against PyTorch
Geometric's NeighborLoader: the same model (two layers, mean aggregation,
plain PyTorch), the same splits, fan-out and epochs; only the loader differs.

The graphs: a planted partition (20,000 nodes in 8 classes, each node with
about 10 neighbours of its class and 5 of others, 16 features: the class's
direction, weak, under Gaussian noise) and the Drosophila larva's left
mushroom body from graspologic (cell types; features: each node's row of
log(1 + synapses), both directions). Test accuracy, mean and standard
deviation over 5 seeds; the lines of glue each loader needs (the functions
below that build it) are counted from this file.

    bash bench/run.sh --quick --torch-sparse --only nothing   # torch, PyG, torch-sparse
    .venv/bench/bin/python bench/gnn_quality.py [--seeds 5] [--out bench/results/gnn_quality.md]
"""

import argparse
import importlib.util
import inspect
import os
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from cases.gnn import sage_model  # noqa: E402
from embed_quality import command, graspologic_data, undirected  # noqa: E402

FANOUTS = [10, 5]


def planted(seed=12345, n=20_000, classes=8, inside=10, outside=5, dim=16):
    rng = np.random.default_rng(seed)
    y = rng.integers(0, classes, n)
    members = [np.flatnonzero(y == c) for c in range(classes)]
    src = np.repeat(np.arange(n), inside + outside)
    same = np.concatenate([rng.choice(members[c], inside) for c in y])
    other = rng.integers(0, n, n * outside)
    dst = np.empty(n * (inside + outside), dtype=np.int64)
    dst.reshape(n, -1)[:, :inside] = same.reshape(n, inside)
    dst.reshape(n, -1)[:, inside:] = other.reshape(n, outside)
    directions = rng.standard_normal((classes, dim))
    directions /= np.linalg.norm(directions, axis=1, keepdims=True)
    x = (0.6 * directions[y] + rng.standard_normal((n, dim))).astype(np.float32)
    a, b, _ = undirected(n, src, dst, np.ones(src.size))
    return "planted partition", a, b, x, y, {"train": 0.1, "epochs": 5, "batch": 256}


def drosophila():
    data = graspologic_data()
    adjacency = np.loadtxt(data / "drosophila" / "left_adjacency.csv")
    cells = np.loadtxt(data / "drosophila" / "left_cell_labels.csv", dtype=str)
    n = adjacency.shape[0]
    src, dst = np.nonzero(adjacency)
    a, b, _ = undirected(n, src, dst, adjacency[src, dst])
    x = np.log1p(adjacency + adjacency.T).astype(np.float32)
    return "Drosophila left mushroom body", a, b, x, np.unique(cells, return_inverse=True)[1], \
        {"train": 0.5, "epochs": 40, "batch": 32}


# The glue each loader needs, from edges (both directions: a, b), features,
# labels and training seeds to an iterable of batches with x, y, edge_index
# and batch_size.
def vornet_loader(a, b, x, y, seeds, batch, shuffle, folder, seed):
    import vornet

    path = os.path.join(folder, "graph.vne")
    if not os.path.exists(path):
        vornet.convert_edge_arrays((a, b), path, directed=True, relabel=False)
    return vornet.MiniBatchLoader(path, FANOUTS, seeds, batch_size=batch, shuffle=shuffle,
                                  features=x, labels=y, seed=seed)


def pyg_loader(a, b, x, y, seeds, batch, shuffle, folder, seed):
    import torch
    from torch_geometric.data import Data
    from torch_geometric.loader import NeighborLoader

    data = Data(x=torch.from_numpy(x), y=torch.from_numpy(y),
                edge_index=torch.from_numpy(np.stack([a, b])))
    return NeighborLoader(data, num_neighbors=FANOUTS, input_nodes=torch.from_numpy(seeds),
                          batch_size=batch, shuffle=shuffle)


LOADERS = {"vornet MiniBatchLoader": vornet_loader, "PyG NeighborLoader": pyg_loader}


def glue_lines(fn):
    """Lines of the function's body that do something (no blank lines)."""
    body = inspect.getsource(fn).splitlines()[1:]
    return sum(1 for line in body if line.strip())


def accuracy(make_loader, graph, seed, folder):
    import torch

    _, a, b, x, y, settings = graph
    n = y.size
    # Both directions of every edge: each node's neighbours are its in- and out-neighbours.
    a, b = np.concatenate([a, b]), np.concatenate([b, a])
    rng = np.random.default_rng(seed)
    order = rng.permutation(n)
    cut = int(settings["train"] * n)
    train, test = np.sort(order[:cut]), np.sort(order[cut:])
    torch.manual_seed(seed)
    model = sage_model(torch, x.shape[1], 64, int(y.max()) + 1)
    optimiser = torch.optim.Adam(model.parameters(), lr=0.01)
    loader = make_loader(a, b, x, y, train, settings["batch"], True, folder, seed)
    for _ in range(settings["epochs"]):
        model.train()
        for batch in loader:
            out = model(batch.x, batch.edge_index)[:batch.batch_size]
            loss = torch.nn.functional.cross_entropy(out, batch.y[:batch.batch_size])
            optimiser.zero_grad()
            loss.backward()
            optimiser.step()
    model.eval()
    correct = 0
    with torch.no_grad():
        for batch in make_loader(a, b, x, y, test, 1024, False, folder, seed):
            predicted = model(batch.x, batch.edge_index)[:batch.batch_size].argmax(dim=1)
            correct += int((predicted == batch.y[:batch.batch_size]).sum())
    return correct / test.size


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seeds", type=int, default=5)
    parser.add_argument("--out", default=str(HERE / "results" / "gnn_quality.md"))
    args = parser.parse_args()
    have_pyg = (importlib.util.find_spec("torch_geometric") is not None
                and any(importlib.util.find_spec(m) for m in ("pyg_lib", "torch_sparse")))
    lines = [f"# GraphSAGE with each loader (`{command()}`)", "",
             f"Fan-out {FANOUTS}, seeds 0..{args.seeds - 1}; test accuracy mean ± std over seeds. "
             "Lines of glue: " + ", ".join(f"{name} {glue_lines(fn)}" for name, fn in LOADERS.items())
             + ".", "",
             "| graph | loader | test accuracy | seconds per run (median) |", "|---|---|---|---|"]
    for graph in (planted(), drosophila()):
        for name, fn in LOADERS.items():
            if fn is pyg_loader and not have_pyg:
                line = f"| {graph[0]} | {name} | not run: needs PyG with torch-sparse or pyg-lib | |"
            else:
                scores, seconds = [], []
                with tempfile.TemporaryDirectory() as folder:
                    for seed in range(args.seeds):
                        t0 = time.perf_counter()
                        scores.append(accuracy(fn, graph, seed, folder))
                        seconds.append(time.perf_counter() - t0)
                line = (f"| {graph[0]} ({graph[4].size:,} nodes, {graph[1].size:,} edges) | {name} "
                        f"| {np.mean(scores):.3f} ± {np.std(scores):.3f} | {np.median(seconds):.1f} |")
            print(line, flush=True)
            lines.append(line)
    Path(args.out).write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
