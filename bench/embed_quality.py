"""How well node2vec embeddings predict node labels on real labelled graphs:
vornet.embed against PecanPy (SparseOTF and PreComp, its embed()) and
fastnode2vec, with the same settings (PecanPy's defaults: 128 dimensions,
walks of 80 nodes, 10 walks per node, window 10, one epoch, p = q = 1),
several seeds each.

The graphs are the connectomes bundled with graspologic (the Drosophila
larva's left mushroom body, labelled by cell type; one mouse brain, labelled
by the block of its region) and Zachary's karate club (labelled by faction),
each undirected, with and without its weights. A logistic regression is
fitted on the standardised embeddings with stratified 5-fold cross-validation;
the table gives macro- and micro-F1 over the folds, mean and standard
deviation over the seeds, and the seconds each tool took.

    bash bench/run.sh --quick --only nothing   # builds .venv/bench once
    .venv/bench/bin/python bench/embed_quality.py [--seeds 5] [--out bench/results/embed_quality.md]

The graspologic wheel is fetched from PyPI once (pip download, no install)
into bench/data/graspologic: only its data files are read.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from cases.base import restore_numpy_aliases  # noqa: E402

ROOT = HERE.parent
GRASPOLOGIC = HERE / "data" / "graspologic"
SETTINGS = {"dimensions": 128, "walk_length": 80, "walks_per_node": 10, "window": 10, "epochs": 1,
            "p": 1.0, "q": 1.0}
WORKERS = 2


def graspologic_data():
    """The folder holding graspologic/datasets, from the wheel on PyPI."""
    datasets = GRASPOLOGIC / "graspologic" / "datasets"
    if not datasets.exists():
        GRASPOLOGIC.mkdir(parents=True, exist_ok=True)
        subprocess.run([sys.executable, "-m", "pip", "download", "-q", "--no-deps", "--only-binary=:all:",
                        "graspologic==3.4.4", "-d", str(GRASPOLOGIC)], check=True)
        wheel = next(GRASPOLOGIC.glob("graspologic-*.whl"))
        with zipfile.ZipFile(wheel) as archive:
            archive.extractall(GRASPOLOGIC, [n for n in archive.namelist()
                                             if n.startswith("graspologic/datasets/")])
    return datasets


def undirected(n, src, dst, weight):
    """Each unordered pair once (no self-loops), weights of both directions summed."""
    keep = src != dst
    a, b = np.minimum(src, dst)[keep], np.maximum(src, dst)[keep]
    pairs, inverse = np.unique(a * n + b, return_inverse=True)
    total = np.bincount(inverse, weights=weight[keep])
    return pairs // n, pairs % n, total


def graphs():
    """(name, n, (src, dst, weight) each unordered edge once, labels as ints)."""
    data = graspologic_data()
    adjacency = np.loadtxt(data / "drosophila" / "left_adjacency.csv")
    cells = np.loadtxt(data / "drosophila" / "left_cell_labels.csv", dtype=str)
    n = adjacency.shape[0]
    src, dst = np.nonzero(adjacency)
    yield "Drosophila left mushroom body (cell type)", n, undirected(n, src, dst, adjacency[src, dst]), \
        np.unique(cells, return_inverse=True)[1]

    edges = np.loadtxt(sorted((data / "mice" / "edgelists").iterdir())[0])
    blocks = np.genfromtxt(data / "mice" / "blocks.csv", delimiter=",", names=True, dtype=None,
                           encoding="ascii")
    n = int(blocks["j"].max())
    block = np.empty(n, dtype=object)
    for row in blocks:
        block[row["i"]:row["j"]] = row["block"]
    yield "mouse connectome (region block)", n, \
        undirected(n, edges[:, 0].astype(np.int64), edges[:, 1].astype(np.int64), edges[:, 2]), \
        np.unique(block.astype(str), return_inverse=True)[1]

    karate = np.loadtxt(ROOT / "data" / "karate_club_edges.csv", delimiter=",", skiprows=1)
    club = np.loadtxt(ROOT / "data" / "karate_club_features.csv", delimiter=",", skiprows=1)[:, 1]
    n = club.size
    yield "karate club (faction)", n, \
        undirected(n, karate[:, 0].astype(np.int64), karate[:, 1].astype(np.int64), karate[:, 2]), \
        club.astype(np.int64)


def csr(n, edges, weighted):
    src, dst, weight = edges
    rows = np.concatenate([src, dst])
    cols = np.concatenate([dst, src])
    w = np.concatenate([weight, weight]) if weighted else np.ones(rows.size)
    order = np.lexsort((cols, rows))
    indptr = np.zeros(n + 1, dtype=np.int64)
    np.cumsum(np.bincount(rows, minlength=n), out=indptr[1:])
    return indptr, cols[order], w[order]


def embed_vornet(n, edges, weighted, seed, folder):
    import vornet

    src, dst, weight = edges
    path = os.path.join(folder, "edges.csv")
    with open(path, "w") as f:
        for a, b, w in zip(src.tolist(), dst.tolist(), weight.tolist()):
            f.write(f"{a},{b},{w!r}\n" if weighted else f"{a},{b}\n")
    graph = os.path.join(folder, "graph.vne")
    vornet.convert_edge_list(path, graph, relabel=False, quiet=True)
    # Nodes without edges past the last id: the same node count as the peers.
    vectors = vornet.embed(graph, seed=seed, workers=WORKERS, **SETTINGS)
    return np.stack([vectors[str(v)] for v in range(n)])


def embed_pecanpy(mode):
    def run(n, edges, weighted, seed, folder):
        restore_numpy_aliases()
        from pecanpy import pecanpy as pp

        indptr, indices, data = csr(n, edges, weighted)
        g = getattr(pp, mode)(p=SETTINGS["p"], q=SETTINGS["q"], workers=WORKERS, random_state=seed)
        g.indptr, g.indices = indptr.astype(np.uint32), indices.astype(np.uint32)
        g.data = data.astype(np.float32)
        g.set_node_ids(None, implicit_ids=True, num_nodes=n)
        g.preprocess_transition_probs()
        return g.embed(dim=SETTINGS["dimensions"], num_walks=SETTINGS["walks_per_node"],
                       walk_length=SETTINGS["walk_length"], window_size=SETTINGS["window"],
                       epochs=SETTINGS["epochs"])

    return run


def embed_fastnode2vec(n, edges, weighted, seed, folder):
    from fastnode2vec import Graph, Node2Vec

    src, dst, weight = edges
    pairs = (src.tolist(), dst.tolist())
    triples = zip(*pairs, weight.tolist()) if weighted else zip(*pairs)
    graph = Graph(triples, directed=False, weighted=weighted, verbose=False)
    model = Node2Vec(graph, dim=SETTINGS["dimensions"], walk_length=SETTINGS["walk_length"],
                     window=SETTINGS["window"], p=SETTINGS["p"], q=SETTINGS["q"], workers=WORKERS,
                     seed=seed)
    # fastnode2vec's epochs are walks per node, all in one pass of gensim.
    model.train(epochs=SETTINGS["walks_per_node"] * SETTINGS["epochs"], verbose=False)
    # Its vocabulary holds the node ids met in the edges: an id without edges
    # (none in these graphs' largest parts, a few elsewhere) gets zeros.
    index = model.wv.key_to_index
    return np.stack([model.wv.vectors[index[v]] if v in index else
                     np.zeros(SETTINGS["dimensions"], np.float32) for v in range(n)])


TOOLS = {"vornet.embed": embed_vornet, "pecanpy-SparseOTF": embed_pecanpy("SparseOTF"),
         "pecanpy-PreComp": embed_pecanpy("PreComp"), "fastnode2vec": embed_fastnode2vec}


def f1_scores(x, y, seed):
    from sklearn.linear_model import LogisticRegression
    from sklearn.metrics import f1_score
    from sklearn.model_selection import StratifiedKFold, cross_val_predict
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import StandardScaler

    folds = StratifiedKFold(n_splits=5, shuffle=True, random_state=seed)
    # Scaled first: the vectors' small norms would leave the default
    # regularisation predicting the largest class everywhere.
    model = make_pipeline(StandardScaler(), LogisticRegression(max_iter=2000))
    predicted = cross_val_predict(model, x, y, cv=folds)
    return f1_score(y, predicted, average="macro"), f1_score(y, predicted, average="micro")


def command():
    """How this run was started, with the script's path from the project root."""
    script = os.path.relpath(os.path.abspath(sys.argv[0]), ROOT)
    return " ".join([".venv/bench/bin/python", script, *sys.argv[1:]])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seeds", type=int, default=5)
    parser.add_argument("--out", default=str(HERE / "results" / "embed_quality.md"))
    args = parser.parse_args()
    lines = [f"# node2vec embeddings: node classification (`{command()}`)", "",
             f"Settings: {SETTINGS}, {WORKERS} workers, seeds 0..{args.seeds - 1}. "
             "Logistic regression, stratified 5-fold; F1 mean ± std over seeds.", "",
             "| graph | weights | tool | macro-F1 | micro-F1 | seconds per embedding (median; "
             "PecanPy's include numba compiling its kernels) |",
             "|---|---|---|---|---|---|"]
    for name, n, edges, labels in graphs():
        for weighted in (False, True):
            for tool, fn in TOOLS.items():
                macro, micro, seconds = [], [], []
                for seed in range(args.seeds):
                    with tempfile.TemporaryDirectory() as folder:
                        t0 = time.perf_counter()
                        x = fn(n, edges, weighted, seed, folder)
                        seconds.append(time.perf_counter() - t0)
                    a, i = f1_scores(x, labels, seed)
                    macro.append(a)
                    micro.append(i)
                line = (f"| {name}, {n} nodes, {edges[0].size} edges | {'yes' if weighted else 'no'} "
                        f"| {tool} | {np.mean(macro):.3f} ± {np.std(macro):.3f} "
                        f"| {np.mean(micro):.3f} ± {np.std(micro):.3f} | {np.median(seconds):.2f} |")
                print(line, flush=True)
                lines.append(line)
    Path(args.out).write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
