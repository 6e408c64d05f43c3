"""node2vec embeddings end to end (walks and gensim's skip-gram training):
vornet.embed, PecanPy's embed() and fastnode2vec, with the same settings."""

import numpy as np

from .base import Case, Skip, case, load_csr, restore_numpy_aliases

# params: graph_dir, dimensions, walk_length (nodes per walk), walks_per_node,
# window, p, q, workers. Work: words trained (walks x nodes per walk). Reading
# the graph is set-up for every tool (vornet's is the converted file).


class EmbedCase(Case):
    def setup(self):
        indptr, _, _ = load_csr(self.p["graph_dir"])
        self.n = indptr.size - 1
        self.settings = {k: self.p[k] for k in ("dimensions", "walk_length", "walks_per_node", "window",
                                                "p", "q", "workers")}
        return {}

    def run(self):
        vectors = self.embed()
        if vectors.shape != (self.n, self.p["dimensions"]) or not np.isfinite(vectors).all():
            raise RuntimeError(f"embeddings of shape {vectors.shape}, or not finite")
        return {"work": self.n * self.p["walks_per_node"] * self.p["walk_length"]}


@case("embed", "vornet")
class VornetEmbed(EmbedCase):
    def setup(self):
        import gensim.models  # noqa: F401  (imported by vornet.embed; 3 s, set-up as for the peers)

        import vornet

        info = super().setup()
        self.graph = f"{self.p['graph_dir']}/graph.vne"
        self.fn = vornet.embed
        return info

    def embed(self):
        s = self.settings
        vectors = self.fn(self.graph, dimensions=s["dimensions"], walk_length=s["walk_length"],
                          walks_per_node=s["walks_per_node"], window=s["window"], p=s["p"], q=s["q"],
                          workers=s["workers"])
        return vectors.vectors[np.argsort(np.array(vectors.index_to_key, dtype=np.int64))]


@case("embed", "pecanpy-SparseOTF", "pecanpy-PreComp")
class PecanpyEmbed(EmbedCase):
    """Its embed(): simulate_walks (walks as lists of str ids) and gensim's
    Word2Vec over them; PreComp's alias tables are built inside the timed run."""

    PRECOMP_BUDGET = 8 << 30

    def setup(self):
        restore_numpy_aliases()
        from pecanpy import pecanpy as pp

        info = super().setup()
        indptr, indices, _ = load_csr(self.p["graph_dir"])
        mode = self.tool.split("-", 1)[1]
        if mode == "PreComp":
            need = int((np.diff(indptr).astype(np.int64) ** 2).sum()) * 8
            if need > self.PRECOMP_BUDGET:
                raise Skip(f"PreComp needs {need / 2**30:.0f} GiB for its degree^2 alias tables")
        s = self.settings
        g = getattr(pp, mode)(p=s["p"], q=s["q"], workers=s["workers"])
        g.indptr, g.indices = indptr.astype(np.uint32), indices.astype(np.uint32)
        g.data = np.ones(indices.size, np.float32)
        g.set_node_ids(None, implicit_ids=True, num_nodes=self.n)
        self.g = g
        return info

    def warm(self):
        # numba compiles the walk kernels here (not timed as the figure).
        self.g.preprocess_transition_probs()
        self.g.simulate_walks(1, 2)

    def embed(self):
        s = self.settings
        self.g.preprocess_transition_probs()
        return self.g.embed(dim=s["dimensions"], num_walks=s["walks_per_node"],
                            walk_length=s["walk_length"], window_size=s["window"], epochs=1)


@case("embed", "fastnode2vec")
class Fastnode2vecEmbed(EmbedCase):
    """Its Node2Vec: gensim's Word2Vec whose worker threads draw the walks
    (numba) as they train; its "epochs" are walks per node."""

    def setup(self):
        from fastnode2vec import Graph

        info = super().setup()
        indptr, indices, _ = load_csr(self.p["graph_dir"])
        # As its Graph(edges) would hold the CSR, without the Python loop over edges.
        g = Graph.__new__(Graph)
        g.weighted = False
        g.indptr, g.indices = indptr, indices
        g.node_names = np.arange(self.n)
        self.graph = g
        return info

    def warm(self):
        from fastnode2vec import Node2Vec

        self.graph.generate_random_walk(3, self.settings["p"], self.settings["q"], 0)
        del Node2Vec

    def embed(self):
        from fastnode2vec import Node2Vec

        s = self.settings
        model = Node2Vec(self.graph, dim=s["dimensions"], walk_length=s["walk_length"], window=s["window"],
                         p=s["p"], q=s["q"], workers=s["workers"])
        model.train(epochs=s["walks_per_node"], verbose=False)
        index = model.wv.key_to_index
        return model.wv.vectors[[index[v] for v in range(self.n)]]
