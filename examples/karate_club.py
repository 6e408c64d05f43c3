"""The main job on a real graph: Zachary's karate club.

Converts the bundled edge list (34 members, 78 friendships weighted by how
many contexts each pair met in) and a small per-member feature table into
vornet's files, opens them memory-mapped, and draws what a graph-learning
pipeline draws: node2vec-style and uniform random walks, and one-hop fan-outs
whose feature rows are gathered for aggregation. The club split in two; walks
that mostly stay inside the start's faction show the community structure that
embeddings learn from.

    python examples/karate_club.py [--keep FOLDER]
"""

import argparse
import os
import sys
import tempfile

import numpy as np

import vornet

DATA = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "data"))
EDGES_CSV = os.path.join(DATA, "karate_club_edges.csv")
FEATURES_CSV = os.path.join(DATA, "karate_club_features.csv")
FEATURE_NAMES = ["club", "degree", "strength", "clustering"]
CLUBS = ["Mr. Hi", "Officer"]


# The sampling is seeded so that every run prints what the README shows.
SEED = 7


def say(text=""):
    # Flushed at once, like the converters' own messages, so that a pipe shows
    # each line as it comes.
    print(text, flush=True)


def convert(folder):
    graph_path = os.path.join(folder, "karate_club.vne")
    features_path = os.path.join(folder, "karate_club.vnd")
    say("== Converting the bundled CSV files")
    # quiet: the converters' progress names the (temporary) paths, which differ
    # from run to run.
    vornet.convert_csv_to_vne(EDGES_CSV, graph_path, quiet=True)  # undirected; weights in column 3
    vornet.convert_csv_to_vnd(FEATURES_CSV, features_path, vornet.FLOAT32, quiet=True)
    for source, target in [(EDGES_CSV, graph_path), (FEATURES_CSV, features_path)]:
        say(f"data/{os.path.basename(source)} -> {os.path.basename(target)}")
    return vornet.Graph(graph_path), vornet.FeatureStore(features_path)


def describe(graph, features, club):
    say("\n== The graph and its features")
    say(f"Graph: {graph.num_nodes} nodes, {graph.num_edges} neighbour entries "
        f"({graph.num_edges // 2} undirected edges), weighted: {graph.has_weights}")
    say(f"Features: {features.num_nodes} rows x {features.feature_dim} ({', '.join(FEATURE_NAMES)})")
    degrees = np.array([graph.get_degree(v) for v in range(graph.num_nodes)])
    assert np.array_equal(degrees, features.get_tensor()[:, 1]), "the two files disagree"
    for leader in (0, 33):
        nbrs, weights = graph.get_neighbours(leader), graph.get_weights(leader)
        strongest = nbrs[np.argsort(-weights, kind="stable")[:3]].tolist()
        say(f"Node {leader:2d} ({CLUBS[club[leader]]}): degree {degrees[leader]}, "
            f"closest friends {strongest}, "
            f"features {[round(float(x), 3) for x in features.get_data(leader)]}")


def same_club_share(walks, club):
    """How many of the steps of each walk stay in the club of its start node."""
    return float(np.mean(club[walks[:, 1:]] == club[walks[:, :1]]))


def sample(graph, features, club):
    say("\n== Random walks (length 10)")
    walks = graph.batch_random_walk([0, 33], walk_length=10, p=1.0, q=0.5)
    for walk in walks:
        say(f"node2vec p=1 q=0.5 from {walk[0]:2d}: {' '.join(f'{v:2d}' for v in walk)}")
    walks = graph.batch_random_walk_uniform([0, 33], walk_length=10)
    for walk in walks:
        say(f"uniform          from {walk[0]:2d}: {' '.join(f'{v:2d}' for v in walk)}")

    starts = [v for v in range(graph.num_nodes) for _ in range(100)]
    for name, batch in [
        ("node2vec q=0.5 (outward)", graph.batch_random_walk(starts, 10, p=1.0, q=0.5)),
        ("node2vec q=2 (local)    ", graph.batch_random_walk(starts, 10, p=1.0, q=2.0)),
        ("uniform                 ", graph.batch_random_walk_uniform(starts, 10)),
    ]:
        say(f"{len(starts)} {name} walks: {same_club_share(batch, club):.0%} of steps stay "
            f"in the start's club")

    say("\n== One-hop fan-out (K = 4) and feature gathering")
    starts = [0, 33, 11, 16]
    fanout = graph.batch_random_fanout(starts, K=4)
    table = features.get_tensor()
    for node, row in zip(starts, fanout):
        picked = row[: min(graph.get_degree(node), 4)]
        mean = table[picked].mean(axis=0)
        say(f"node {node:2d} ({CLUBS[club[node]]:7}): sampled {picked.tolist()!s:16} "
            f"mean strength {mean[2]:4.1f}, {mean[0]:4.0%} in the Officer's club")
    say(f"sample_neighbours(33, K=6): {graph.sample_neighbours(33, K=6).tolist()}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--keep", metavar="FOLDER",
                        help="write the converted files here instead of a temporary folder")
    args = parser.parse_args()
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
        folder, cleanup = args.keep, None
    else:
        cleanup = tempfile.TemporaryDirectory(prefix="vornet-demo-")
        folder = cleanup.name
    try:
        graph, features = convert(folder)
        graph.set_seed(SEED)
        club = features.get_tensor()[:, 0].astype(np.int64)
        describe(graph, features, club)
        sample(graph, features, club)
    finally:
        if cleanup is not None:
            cleanup.cleanup()
    return 0


if __name__ == "__main__":
    sys.exit(main())
