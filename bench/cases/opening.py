"""Opening a graph or feature file: vornet's stores, NumPy's mapped arrays, and
Python's open + mmap as the floor."""

import time

import numpy as np

from .base import Case, case, vornet_attr

# params: path, rows/dim (raw files), count. Work: opens; figure: s per open.


@case("open", "vornet-Graph", "vornet-FeatureStore", "numpy.memmap", "np.load-mmap", "os-mmap")
class OpenCase(Case):
    def setup(self):
        path, tool = self.p["path"], self.tool
        if tool == "vornet-Graph":
            import vornet

            self.open = lambda: vornet.Graph(path)
        elif tool == "vornet-FeatureStore":
            cls = vornet_attr("FeatureStore")
            self.open = lambda: cls(path)
        elif tool == "numpy.memmap":
            shape = (int(self.p["rows"]), int(self.p["dim"]))
            self.open = lambda: np.memmap(path, dtype=np.float32, mode="r", shape=shape)
        elif tool == "np.load-mmap":
            self.open = lambda: np.load(path, mmap_mode="r")
        else:
            import mmap

            def raw():
                # The floor for any opener: open, map read-only, close the fd.
                with open(path, "rb") as f:
                    return mmap.mmap(f.fileno(), 0, prot=mmap.PROT_READ)

            self.open = raw
        self.count = int(self.p["count"])

    def warm(self):
        self.open()

    def run(self):
        t0 = time.perf_counter()
        for _ in range(self.count):
            obj = self.open()
            del obj
        return {"seconds": time.perf_counter() - t0, "work": self.count}
