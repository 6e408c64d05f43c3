"""Batch lookups: degrees and feature rows of many nodes in one call."""

from pathlib import Path

import numpy as np

from .base import Case, case, vornet_attr
from .features import open_features

# params: graph_dir or the feature files, ids. Work: ids looked up.


@case("batch_degrees", "vornet-get_degrees", "numpy.memmap")
class BatchDegrees(Case):
    def setup(self):
        self.ids = np.load(self.p["ids"])
        path = Path(self.p["graph_dir"]) / "graph.vne"
        if self.tool.startswith("vornet"):
            import vornet

            g = vornet.Graph(str(path))
            get = vornet_attr("Graph.get_degrees")
            self.lookup = lambda ids: get(g, ids)
        else:
            n = int(np.fromfile(path, dtype="<i8", count=8)[5])
            offsets = np.memmap(path, dtype="<i8", mode="r", offset=64, shape=(n + 1,))
            self.lookup = lambda ids: offsets[ids + 1] - offsets[ids]

    def warm(self):
        self.lookup(self.ids[:1000])

    def run(self):
        self.lookup(self.ids)
        return {"work": int(self.ids.size)}


@case("batch_rows", "vornet-get_rows", "numpy.memmap")
class BatchRows(Case):
    def setup(self):
        self.ids = np.load(self.p["ids"])
        store = open_features(self.tool, self.p)
        if self.tool.startswith("vornet"):
            get = vornet_attr("FeatureStore.get_rows")
            self.lookup = lambda ids: get(store, ids)
        else:
            self.lookup = lambda ids: store[ids]

    def warm(self):
        self.lookup(self.ids[:1000])

    def run(self):
        self.lookup(self.ids)
        return {"work": int(self.ids.size)}
