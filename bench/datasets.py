"""Benchmark datasets: R-MAT power-law graphs and a dense feature table, made
with a fixed seed and cached under bench/data/ in a folder named by their
parameters, so that a rerun reuses them.

Every graph exists in the forms its consumers read:
  edges.csv       "src,dst[,weight]" lines, each undirected edge once, no header
  graph.vne       the same graph as a vornet file (vornet's own converter)
  csr.npz         indptr/indices/data of the symmetric CSR (sorted rows), which
                  the walk peers load instead of parsing the CSV every time
"""

import json
import os
import time
from pathlib import Path

import numpy as np

DATA = Path(os.environ.get("VORNET_BENCH_DATA", Path(__file__).resolve().parent / "data"))

# Graph500's R-MAT quadrant probabilities (d = 1 - a - b - c = 0.05).
RMAT_ABC = (0.57, 0.19, 0.19)


def rmat_edges(scale, n_edges, seed, abc=RMAT_ABC):
    """n_edges distinct undirected edges (u < v, no self-loops) of an R-MAT graph
    on 2**scale nodes, with node labels randomly permuted as Graph500 does, so
    that the hubs are not packed at the low ids (which would flatter caches).

    Vectorised: one pass over the scale bits per batch; duplicates and
    self-loops are dropped and batches are drawn until enough edges remain."""
    a, b, c = abc
    n = 1 << scale
    rng = np.random.default_rng(seed)
    keys = np.empty(0, dtype=np.int64)
    while keys.size < n_edges:
        batch = int((n_edges - keys.size) * 1.3) + 1024
        src = np.zeros(batch, dtype=np.int64)
        dst = np.zeros(batch, dtype=np.int64)
        for bit in range(scale):
            r = rng.random(batch, dtype=np.float32)
            # Quadrants: [0,a) top-left, [a,a+b) top-right, [a+b,a+b+c) bottom-left, rest bottom-right.
            right = ((r >= a) & (r < a + b)) | (r >= a + b + c)
            down = r >= a + b
            src |= down.astype(np.int64) << bit
            dst |= right.astype(np.int64) << bit
        lo = np.minimum(src, dst)
        hi = np.maximum(src, dst)
        keep = lo != hi
        keys = np.union1d(keys, lo[keep] * n + hi[keep])
    # A seeded subset of exactly n_edges, in random order (files are not sorted).
    keys = rng.permutation(keys)[:n_edges]
    perm = rng.permutation(n).astype(np.int64)
    u, v = perm[keys // n], perm[keys % n]
    return n, u, v


def weights_for(n_edges, seed):
    # Three decimals keep the CSV short; strictly positive so that every
    # sampler accepts them.
    rng = np.random.default_rng(seed + 1)
    return np.round(rng.uniform(0.01, 1.0, n_edges), 3).astype(np.float32)


def symmetric_csr(n, u, v, w=None):
    """indptr (int64), indices (int32), data (float32) of the undirected graph,
    each row sorted by neighbour id (PecanPy's walk kernels require that)."""
    src = np.concatenate([u, v])
    dst = np.concatenate([v, u])
    data = np.ones(src.size, np.float32) if w is None else np.concatenate([w, w])
    order = np.lexsort((dst, src))
    src, dst, data = src[order], dst[order], data[order]
    indptr = np.zeros(n + 1, dtype=np.int64)
    np.cumsum(np.bincount(src, minlength=n), out=indptr[1:])
    return indptr, dst.astype(np.int32), data


def write_csv(path, columns, names):
    import pyarrow as pa
    import pyarrow.csv as pacsv

    table = pa.table(dict(zip(names, columns)))
    tmp = str(path) + ".tmp"
    pacsv.write_csv(table, tmp, write_options=pacsv.WriteOptions(include_header=False))
    os.replace(tmp, path)


def graph_dir(scale, n_edges, weighted, seed):
    return DATA / f"rmat-s{scale}-e{n_edges}-{'w' if weighted else 'u'}-seed{seed}"


def make_graph(scale, n_edges, weighted, seed, log=print):
    """Creates (or finds) one graph's folder; returns a dict describing it."""
    d = graph_dir(scale, n_edges, weighted, seed)
    meta_path = d / "meta.json"
    if meta_path.exists():
        meta = json.loads(meta_path.read_text())
        if (d / "graph.vne").exists() or not _have_converter():
            return meta | {"dir": str(d)}
    d.mkdir(parents=True, exist_ok=True)
    t0 = time.perf_counter()
    n, u, v = rmat_edges(scale, n_edges, seed)
    w = weights_for(n_edges, seed) if weighted else None
    csv = d / "edges.csv"
    if not csv.exists():
        cols = [u, v] + ([w] if weighted else [])
        write_csv(csv, cols, ["src", "dst", "weight"][: len(cols)])
    npz = d / "csr.npz"
    if not npz.exists():
        indptr, indices, data = symmetric_csr(n, u, v, w)
        np.savez(str(npz) + ".tmp.npz", indptr=indptr, indices=indices, data=data)
        os.replace(str(npz) + ".tmp.npz", npz)
    deg = np.bincount(np.concatenate([u, v]), minlength=n)
    meta = {
        "scale": scale,
        "num_nodes": int(n),
        "undirected_edges": int(n_edges),
        "stored_edges": int(2 * n_edges),
        "weighted": weighted,
        "seed": seed,
        "max_degree": int(deg.max()),
        "isolated_nodes": int((deg == 0).sum()),
        # PecanPy's PreComp keeps degree**2 alias entries per node (8 bytes each).
        "sum_degree_squared": int((deg.astype(np.int64) ** 2).sum()),
        "csv_bytes": csv.stat().st_size,
    }
    if _have_converter():
        _convert_graph(csv, d / "graph.vne")
        meta["vne_bytes"] = (d / "graph.vne").stat().st_size
    meta_path.write_text(json.dumps(meta, indent=1))
    log(f"  dataset {d.name}: {time.perf_counter() - t0:.1f}s")
    return meta | {"dir": str(d)}


def string_ids_csv(meta):
    """The graph's edge list with every id written as text ("n" + id), for the
    rows that measure relabelling; made once beside the integer one."""
    path = Path(meta["dir"]) / "edges-strings.csv"
    if path.exists():
        return path
    import pyarrow as pa
    import pyarrow.compute as pc

    _, u, v = rmat_edges(meta["scale"], meta["undirected_edges"], meta["seed"])
    cols = [pc.binary_join_element_wise("n", pc.cast(pa.array(x), pa.string()), "") for x in (u, v)]
    write_csv(path, cols, ["src", "dst"])
    return path


def _have_converter():
    try:
        import vornet
    except ImportError:
        return False
    return hasattr(vornet, "convert_csv_to_vne")


def _convert_graph(csv, out):
    import vornet

    tmp = str(out) + ".tmp"
    # The converter reports progress on fd 1; keep the harness's output clean.
    with _quiet_stdout():
        vornet.convert_csv_to_vne(str(csv), tmp, directed=False)
    os.replace(tmp, out)


class _quiet_stdout:
    def __enter__(self):
        import sys

        sys.stdout.flush()
        self.saved = os.dup(1)
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.close(devnull)

    def __exit__(self, *exc):
        os.dup2(self.saved, 1)
        os.close(self.saved)


def feature_dir(n_rows, dim, seed):
    return DATA / f"features-n{n_rows}-d{dim}-seed{seed}"


def make_features(n_rows, dim, seed, log=print):
    """A float32 table in four forms: features.csv ("id,v1..vd" lines),
    features.bin (raw rows, for numpy.memmap), features.npy, and
    features.vnd (vornet's converter, once it exists)."""
    d = feature_dir(n_rows, dim, seed)
    d.mkdir(parents=True, exist_ok=True)
    t0 = time.perf_counter()
    made = False
    rng = np.random.default_rng(seed)
    x = None
    for name in ("features.csv", "features.bin", "features.npy"):
        if (d / name).exists():
            continue
        if x is None:
            # Two decimals: the CSV stays about 6 bytes a value, as exported tables tend to be.
            x = np.round(rng.standard_normal((n_rows, dim), dtype=np.float32), 2)
        made = True
        if name == "features.csv":
            cols = [np.arange(n_rows, dtype=np.int64)] + [x[:, j] for j in range(dim)]
            write_csv(d / name, cols, ["id"] + [f"v{j}" for j in range(dim)])
        elif name == "features.bin":
            x.tofile(str(d / name) + ".tmp")
            os.replace(str(d / name) + ".tmp", d / name)
        else:
            np.save(str(d / name) + ".tmp.npy", x)
            os.replace(str(d / name) + ".tmp.npy", d / name)
    vnd = d / "features.vnd"
    if not vnd.exists() and _have_feature_converter():
        import vornet

        with _quiet_stdout():
            vornet.convert_csv_to_vnd(str(d / "features.csv"), str(vnd) + ".tmp", vornet.FLOAT32)
        os.replace(str(vnd) + ".tmp", vnd)
        made = True
    if made:
        log(f"  dataset {d.name}: {time.perf_counter() - t0:.1f}s")
    return {
        "dir": str(d),
        "num_rows": n_rows,
        "dim": dim,
        "seed": seed,
        "csv_bytes": (d / "features.csv").stat().st_size,
        "has_vnd": vnd.exists(),
    }


def _have_feature_converter():
    try:
        import vornet
    except ImportError:
        return False
    return hasattr(vornet, "convert_csv_to_vnd")


# ---- files for the open-time rows: only their size matters ----------------

VNE_HEADER = "<8sQQQQqqQ"  # magic, offsets_bytes, neighbours_bytes, offsets_start,
                           # neighbours_start, num_nodes, num_edges, flags


def align64(x):
    return (x + 63) // 64 * 64


def write_vne(path, num_nodes, degree, seed):
    """A graph file in vornet's format, written directly (a 1 GB graph through
    CSV would only slow the run down): every node has `degree` random
    neighbours."""
    import struct

    n, e = num_nodes, num_nodes * degree
    nbr_start = align64(64 + (n + 1) * 8)
    size = nbr_start + 8 * e
    tmp = str(path) + ".tmp"
    with open(tmp, "wb") as f:
        f.truncate(size)
    mm = np.memmap(tmp, dtype=np.uint8, mode="r+", shape=(size,))
    import vornet  # the magic bytes' one definition

    struct.pack_into(VNE_HEADER, mm, 0, vornet._GRAPH_MAGIC, (n + 1) * 8, 8 * e, 64, nbr_start,
                     n, e, 0)
    mm[64:64 + (n + 1) * 8].view("<i8")[:] = np.arange(n + 1, dtype=np.int64) * degree
    rng = np.random.default_rng(seed)
    nbrs = mm[nbr_start:nbr_start + 8 * e].view("<i8")
    step = 1 << 24
    for lo in range(0, e, step):
        hi = min(e, lo + step)
        nbrs[lo:hi] = rng.integers(0, n, hi - lo)
    mm.flush()
    del mm, nbrs
    os.replace(tmp, path)


def make_open_files(log=print):
    """Graph and feature files of about 10 MB and 1 GB."""
    d = DATA / "open-files"
    d.mkdir(parents=True, exist_ok=True)
    out = {}
    for label, nodes, degree in (("graph-10MB", 1 << 15, 38), ("graph-1GB", 1 << 22, 30)):
        p = d / f"{label}.vne"
        if not p.exists():
            t0 = time.perf_counter()
            write_vne(p, nodes, degree, seed=len(label))
            log(f"  open file {p.name}: {time.perf_counter() - t0:.1f}s")
        out[label] = {"kind": "graph", "vne": str(p), "bytes": p.stat().st_size}
    for label, rows in (("features-10MB", 40_000), ("features-1GB", 4_000_000)):
        dim = 64
        b, npy, vnd = d / f"{label}.bin", d / f"{label}.npy", d / f"{label}.vnd"
        if not (b.exists() and npy.exists()):
            t0 = time.perf_counter()
            x = np.random.default_rng(rows).standard_normal((rows, dim), dtype=np.float32)
            x.tofile(b)
            np.save(npy, x)
            log(f"  open file {b.name}: {time.perf_counter() - t0:.1f}s")
        if not vnd.exists():
            write_vnd(vnd, b, rows, dim)
        out[label] = {"kind": "features", "bin": str(b), "npy": str(npy),
                      "vnd": str(vnd) if vnd.exists() else None, "rows": rows, "dim": dim,
                      "bytes": b.stat().st_size}
    return out


def write_vnd(path, raw, rows, dim):
    """A float32 feature file written directly: the 32-byte header (magic,
    reserved, dtype code 2 = FLOAT32, rows, dim), then the raw rows."""
    import shutil
    import struct

    import vornet  # the magic bytes' one definition

    tmp = str(path) + ".tmp"
    with open(tmp, "wb") as out, open(raw, "rb") as src:
        out.write(struct.pack("<8sIiQQ", vornet._FEATURE_MAGIC, 0, 2, rows, dim))
        shutil.copyfileobj(src, out, 1 << 24)
    os.replace(tmp, path)
