"""Cost cliffs: hubs, extreme p and q, uneven weights, on synthetic graphs."""

import os
from pathlib import Path

import numpy as np

from .base import Case, case

# Rows where the cost must follow the work whatever the degree, p, q or weights:
# each builds its own small synthetic graph under params["dir"] (once; cached).


def star_graph(folder, degree, directed):
    """Node 0 lists nodes 1 .. degree; undirected, each leaf lists only 0."""
    import vornet

    path = Path(folder) / f"star-{degree}-{'d' if directed else 'u'}.vne"
    if not path.exists():
        path.parent.mkdir(parents=True, exist_ok=True)
        src = np.zeros(degree, dtype=np.int64)
        dst = np.arange(1, degree + 1, dtype=np.int64)
        vornet.convert_edge_arrays((src, dst), str(path) + ".part", directed=directed)
        os.replace(str(path) + ".part", path)
    return str(path)


def uneven_graphs(folder, nodes, degree):
    """Two directed graphs with the same random edges, `degree` out-edges a node:
    weights all 1, and weights where 1 edge in 10 is 1000 times heavier."""
    import vornet

    paths = {w: Path(folder) / f"weights-{w}-{nodes}x{degree}.vne" for w in ("even", "uneven")}
    if not all(p.exists() for p in paths.values()):
        Path(folder).mkdir(parents=True, exist_ok=True)
        rng = np.random.default_rng(20240611)
        src = np.repeat(np.arange(nodes, dtype=np.int64), degree)
        dst = rng.integers(0, nodes, size=nodes * degree, dtype=np.int64)
        weights = {"even": np.ones(src.size, dtype=np.float32),
                   "uneven": np.where(rng.random(src.size) < 0.1, 1000.0, 1.0).astype(np.float32)}
        for w, path in paths.items():
            vornet.convert_edge_arrays((src, dst), str(path) + ".part", weights=weights[w],
                                       directed=True)
            os.replace(str(path) + ".part", path)
    return {w: str(p) for w, p in paths.items()}


@case("fanout_hub", "vornet", "vornet-sample_minibatch")
class VornetHubFanout(Case):
    """K neighbours of a node of degree params["degree"], once per row
    (batch_random_fanout) or per one-seed one-hop mini-batch. Work: samples."""

    def setup(self):
        import vornet

        self.k = int(self.p["k"])
        self.g = vornet.Graph(star_graph(self.p["dir"], int(self.p["degree"]), True))
        self.rows = int(self.p["rows"])
        self.starts = np.zeros(self.rows, dtype=np.int64)
        self.seed = np.zeros(1, dtype=np.int64)

    def call(self, rows):
        if self.tool == "vornet":
            self.g.batch_random_fanout(self.starts[:rows], self.k)
        else:
            for _ in range(rows):
                self.g.sample_minibatch(self.seed, [self.k])

    def warm(self):
        self.call(min(self.rows, 20))

    def run(self):
        self.call(self.rows)
        return {"work": self.rows * self.k}


@case("walk_hub", "p=1 q=2", "p=1 q=1e30", "p=1e-30 q=1", "p=1e30 q=1e30")
class VornetHubWalk(Case):
    """node2vec walks from the leaves of a star of params["degree"] leaves:
    every second step is at the hub after a leaf, where with p or q far from 1
    almost every proposal is rejected. Work: steps."""

    def setup(self):
        import vornet

        self.g = vornet.Graph(star_graph(self.p["dir"], int(self.p["degree"]), False))
        self.starts = np.arange(1, int(self.p["walks"]) + 1, dtype=np.int64)
        self.L = int(self.p["walk_length"])
        pp, qq = self.tool.split()
        self.pq = (float(pp[2:]), float(qq[2:]))

    def warm(self):
        self.g.batch_random_walk(self.starts[:100], self.L, *self.pq)

    def run(self):
        self.g.batch_random_walk(self.starts, self.L, *self.pq)
        return {"work": int(self.starts.size) * self.L}


@case("walk_weights", "even", "uneven")
class VornetWeightsWalk(Case):
    """Weighted node2vec (p = 0.5, q = 2) from random starts over a graph of
    params["nodes"] nodes, with even or uneven weights. Work: steps."""

    def setup(self):
        import vornet

        path = uneven_graphs(self.p["dir"], int(self.p["nodes"]), int(self.p["degree"]))[self.tool]
        self.g = vornet.Graph(path)
        rng = np.random.default_rng(7)
        self.starts = rng.integers(0, int(self.p["nodes"]), size=int(self.p["walks"]))
        self.L = int(self.p["walk_length"])

    def warm(self):
        self.g.batch_random_walk(self.starts[:1000], self.L, 0.5, 2.0)

    def run(self):
        self.g.batch_random_walk(self.starts, self.L, 0.5, 2.0)
        return {"work": int(self.starts.size) * self.L}
