"""node2vec embeddings of Zachary's karate club: walks from vornet, skip-gram
from gensim, then a check of how well the embeddings separate the two factions.

    python examples/node2vec_embeddings.py [--p 1 --q 0.5 --dim 16]
"""

import argparse
import os
import sys
import tempfile

import numpy as np

import vornet

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, os.pardir, "data")


def walks_for(graph_path, walks_per_node, length, p, q):
    g = vornet.Graph(graph_path)
    starts = np.tile(np.arange(g.num_nodes), walks_per_node)
    return g.batch_random_walk(starts, length, p, q)


def embed(walks, dim, seed=1):
    from gensim.models import Word2Vec

    sentences = [[str(v) for v in row] for row in walks]
    model = Word2Vec(sentences, vector_size=dim, window=5, min_count=0, sg=1, negative=5,
                     epochs=5, workers=1, seed=seed)
    return np.stack([model.wv[str(v)] for v in range(int(walks.max()) + 1)])


def faction_accuracy(embeddings, labels):
    """Leave-one-out nearest-centroid accuracy, cosine similarity."""
    x = embeddings / np.linalg.norm(embeddings, axis=1, keepdims=True)
    correct = 0
    for i in range(len(x)):
        keep = np.arange(len(x)) != i
        centroids = [x[keep & (labels == c)].mean(axis=0) for c in (0, 1)]
        correct += int(np.argmax([x[i] @ c for c in centroids]) == labels[i])
    return correct / len(x)


def run(p=1.0, q=0.5, dim=16, walks_per_node=40, length=40, workdir=None):
    workdir = workdir or tempfile.mkdtemp(prefix="vornet-karate-")
    graph_path = os.path.join(workdir, "karate.vne")
    vornet.convert_csv_to_vne(os.path.join(DATA, "karate_club_edges.csv"), graph_path)
    walks = walks_for(graph_path, walks_per_node, length, p, q)
    embeddings = embed(walks, dim)
    # Column "club" of the feature table: the faction each member joined.
    labels = np.loadtxt(os.path.join(DATA, "karate_club_features.csv"), delimiter=",",
                        skiprows=1)[:, 1].astype(np.int64)
    return embeddings, faction_accuracy(embeddings, labels)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--p", type=float, default=1.0)
    parser.add_argument("--q", type=float, default=0.5)
    parser.add_argument("--dim", type=int, default=16)
    args = parser.parse_args(argv)
    embeddings, accuracy = run(args.p, args.q, args.dim)
    print(f"{len(embeddings)} embeddings of dimension {embeddings.shape[1]}")
    print(f"faction accuracy (leave-one-out nearest centroid): {accuracy:.2f} (chance: 0.50)")


if __name__ == "__main__":
    sys.exit(main())
