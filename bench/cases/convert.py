"""Conversion of CSV edge lists and feature tables into files."""

import os
import time

import numpy as np

from .base import Case, case, restore_numpy_aliases, vornet_attr

# ------------------------------------------------------ graph conversion ---
# params: csv, weighted, out (scratch path). Work: CSV bytes.


class ConvertCase(Case):
    def setup(self):
        self.csv = self.p["csv"]
        self.bytes = os.path.getsize(self.csv)
        return {}

    def done(self, **extra):
        return {"work": self.bytes, **extra}


@case("convert_graph", "vornet")
class VornetConvertGraph(ConvertCase):
    def setup(self):
        self.fn = vornet_attr("convert_csv_to_vne")
        return super().setup()

    def run(self):
        out = self.p["out"]
        t0 = time.perf_counter()
        self.fn(self.csv, out, directed=False)
        seconds = time.perf_counter() - t0
        size = os.path.getsize(out)
        os.unlink(out)
        return self.done(seconds=seconds, out_bytes=size)


@case("convert_graph", "vornet-convert_edge_list")
@case("convert_graph_strings", "vornet")
class VornetConvertEdgeList(ConvertCase):
    """The general converter: the same file as convert_csv_to_vne on integer
    ids; string ids are relabelled and written beside the graph."""

    def setup(self):
        self.fn = vornet_attr("convert_edge_list")
        return super().setup()

    def run(self):
        out = self.p["out"]
        t0 = time.perf_counter()
        self.fn(self.csv, out, quiet=True)
        seconds = time.perf_counter() - t0
        size = os.path.getsize(out)
        os.unlink(out)
        if os.path.exists(out + ".ids"):
            os.unlink(out + ".ids")
        return self.done(seconds=seconds, out_bytes=size)


@case("convert_graph_strings", "pyarrow+factorize+scipy")
class PyarrowFactorizeConvert(ConvertCase):
    """String ids the way a pandas user numbers them: read with the pyarrow
    engine, pandas.factorize over both columns (first appearance), then SciPy's
    COO->CSR build of the symmetric matrix."""

    def setup(self):
        import pandas  # noqa: F401
        import pyarrow  # noqa: F401
        import scipy.sparse  # noqa: F401

        return super().setup()

    def run(self):
        import pandas as pd
        from scipy import sparse

        df = pd.read_csv(self.csv, header=None, names=["src", "dst"], engine="pyarrow")
        m = len(df)
        codes, uniques = pd.factorize(np.concatenate([df["src"].to_numpy(), df["dst"].to_numpy()]))
        del df
        n = len(uniques)
        u, v = codes[:m], codes[m:]
        rows = np.concatenate([u, v])
        cols = np.concatenate([v, u])
        del codes, u, v
        g = sparse.csr_matrix((np.ones(rows.size, np.float32), (rows, cols)), shape=(n, n))
        return self.done(nnz=int(g.nnz))


@case("convert_graph", "pyarrow+scipy")
class PyarrowScipyConvert(ConvertCase):
    """pandas.read_csv with the pyarrow engine, then SciPy's COO->CSR build of
    the symmetric matrix: the fastest common path from a CSV edge list to CSR."""

    def setup(self):
        import pandas  # noqa: F401  (import time is not conversion time)
        import pyarrow  # noqa: F401
        import scipy.sparse  # noqa: F401

        return super().setup()

    def run(self):
        import pandas as pd
        from scipy import sparse

        names = ["src", "dst", "weight"] if self.p["weighted"] else ["src", "dst"]
        df = pd.read_csv(self.csv, header=None, names=names, engine="pyarrow")
        u = df["src"].to_numpy()
        v = df["dst"].to_numpy()
        w = df["weight"].to_numpy(np.float32) if self.p["weighted"] else None
        del df
        n = int(max(u.max(), v.max())) + 1
        rows = np.concatenate([u, v])
        cols = np.concatenate([v, u])
        del u, v
        data = np.concatenate([w, w]) if w is not None else np.ones(rows.size, np.float32)
        m = sparse.csr_matrix((data, (rows, cols)), shape=(n, n))
        return self.done(nnz=int(m.nnz))


@case("convert_graph", "pecanpy-read_edg")
@case("convert_graph_strings", "pecanpy-read_edg")
class PecanpyReader(ConvertCase):
    def setup(self):
        restore_numpy_aliases()
        import pecanpy.graph  # noqa: F401

        return super().setup()

    def run(self):
        from pecanpy.graph import SparseGraph

        g = SparseGraph()
        g.read_edg(self.csv, weighted=bool(self.p["weighted"]), directed=False, delimiter=",")
        return self.done(nnz=int(g.indptr[-1]))


@case("convert_graph", "csrgraph-read_edgelist")
class CsrgraphReader(ConvertCase):
    def setup(self):
        import csrgraph  # noqa: F401

        return super().setup()

    def run(self):
        import csrgraph

        g = csrgraph.read_edgelist(self.csv, directed=False, sep=",")
        return self.done(nnz=int(g.dst.size))


# ---------------------------------------------------- feature conversion ---
# params: csv, out, dim. Work: CSV bytes.


@case("convert_features", "vornet")
class VornetConvertFeatures(ConvertCase):
    def setup(self):
        self.fn = vornet_attr("convert_csv_to_vnd")
        self.dtype = vornet_attr("FLOAT32")
        return super().setup()

    def run(self):
        out = self.p["out"]
        t0 = time.perf_counter()
        self.fn(self.csv, out, self.dtype)
        seconds = time.perf_counter() - t0
        size = os.path.getsize(out)
        os.unlink(out)
        return self.done(seconds=seconds, out_bytes=size)


@case("convert_features", "pandas+tofile", "pandas-pyarrow+tofile")
class PandasConvertFeatures(ConvertCase):
    def setup(self):
        import pandas  # noqa: F401

        if self.tool.startswith("pandas-pyarrow"):
            import pyarrow  # noqa: F401
        return super().setup()

    def run(self):
        import pandas as pd

        engine = "pyarrow" if self.tool.startswith("pandas-pyarrow") else "c"
        out = self.p["out"]
        t0 = time.perf_counter()
        df = pd.read_csv(self.csv, header=None, engine=engine)
        ids = df[0].to_numpy()
        x = np.empty((int(ids.max()) + 1, df.shape[1] - 1), np.float32)
        x[ids] = df.iloc[:, 1:].to_numpy(np.float32)
        del df
        x.tofile(out)
        seconds = time.perf_counter() - t0
        os.unlink(out)
        return self.done(seconds=seconds)
