"""Feature reads: one row at a time and the whole matrix."""


import numpy as np

from .base import Case, case, vornet_attr

# params: path (vnd | bin | npy), rows, dim, ids. Work: rows copied.


def open_features(tool, p):
    if tool.startswith("vornet"):
        return vornet_attr("FeatureStore")(p["vnd"])
    if tool.startswith("numpy.memmap"):
        return np.memmap(p["bin"], dtype=np.float32, mode="r", shape=(int(p["rows"]), int(p["dim"])))
    return np.load(p["npy"], mmap_mode="r")


@case("feature_rows", "vornet-get_data", "numpy.memmap", "np.load-mmap")
class FeatureRows(Case):
    def setup(self):
        self.ids = np.load(self.p["ids"]).tolist()
        self.store = open_features(self.tool, self.p)
        if self.tool.startswith("vornet"):
            get = self.store.get_data
            self.row = get
            ref = np.memmap(self.p["bin"], dtype=np.float32, mode="r",
                            shape=(int(self.p["rows"]), int(self.p["dim"])))
            for i in self.ids[:50]:
                if not np.array_equal(np.asarray(get(i)), ref[i]):
                    raise RuntimeError(f"get_data({i}) differs from the table")
        else:
            m = self.store
            self.row = lambda i: m[i].copy()

    def warm(self):
        for i in self.ids[:1000]:
            self.row(i)

    def run(self):
        row = self.row
        for i in self.ids:
            row(i)
        return {"work": len(self.ids)}


@case("feature_tensor", "vornet-get_tensor", "numpy.memmap-copy", "np.load")
class FeatureTensor(Case):
    def setup(self):
        if self.tool == "np.load":
            self.read = lambda: np.load(self.p["npy"])
        else:
            store = open_features(self.tool, self.p)
            self.read = store.get_tensor if self.tool.startswith("vornet") else (lambda: np.array(store))
        self.bytes = int(self.p["rows"]) * int(self.p["dim"]) * 4

    def warm(self):
        self.read()

    def run(self):
        x = self.read()
        if x.shape != (int(self.p["rows"]), int(self.p["dim"])):
            raise RuntimeError(f"matrix has shape {x.shape}")
        return {"work": self.bytes}
