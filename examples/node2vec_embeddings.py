"""node2vec embeddings of Zachary's karate club in one call, from its edge
list to vectors keyed by the members' ids (vornet.embed: walks from vornet,
skip-gram from gensim, PecanPy's defaults), then a check of how well the
embeddings separate the two factions. The same from the command line:

    vornet embed data/karate_club_edges.csv karate.emb --dimensions 16

    python examples/node2vec_embeddings.py [--p 1 --q 0.5 --dim 16]
"""

import argparse
import os
import sys

import numpy as np

import vornet

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, os.pardir, "data")


def faction_accuracy(embeddings, labels):
    """Leave-one-out nearest-centroid accuracy, cosine similarity."""
    x = embeddings / np.linalg.norm(embeddings, axis=1, keepdims=True)
    correct = 0
    for i in range(len(x)):
        keep = np.arange(len(x)) != i
        centroids = [x[keep & (labels == c)].mean(axis=0) for c in (0, 1)]
        correct += int(np.argmax([x[i] @ c for c in centroids]) == labels[i])
    return correct / len(x)


def run(p=1.0, q=0.5, dim=16, workdir=None, seed=1):
    """The embeddings by member (row i: member i) and the faction accuracy;
    with a workdir, the vectors also go to workdir/karate.emb (word2vec text)."""
    out = os.path.join(workdir, "karate.emb") if workdir else None
    vectors = vornet.embed(os.path.join(DATA, "karate_club_edges.csv"), out, dimensions=dim, p=p, q=q,
                           seed=seed, workers=1)
    embeddings = np.stack([vectors[str(member)] for member in range(len(vectors))])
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
