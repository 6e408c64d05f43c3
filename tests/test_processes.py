"""Batch methods in child processes: forked after the parent ran a parallel
batch (what multiprocessing and DataLoader workers do on Linux), and in spawn and
forkserver children that receive pickled objects. Every wait has a timeout, so a
hang fails instead of blocking the run."""

import multiprocessing as mp

import numpy as np
import pytest

import vornet
from graphfiles import write_graph
from workers import run_batches

ADJ = [[1, 2], [0, 2, 3], [0, 1], [1, 4], [3], []]
TIMEOUT = 120


@pytest.fixture
def files(tmp_path):
    graph = write_graph(tmp_path / "g.vne", ADJ)
    csv = tmp_path / "f.csv"
    csv.write_text("".join(f"{v},{v}.5,{-v}\n" for v in range(len(ADJ))))
    store = str(tmp_path / "f.vnd")
    vornet.convert_csv_to_vnd(str(csv), store, vornet.FLOAT64)
    return graph, store


@pytest.mark.parametrize("method", ["fork", "spawn", "forkserver"])
def test_batch_methods_in_child_processes(files, method):
    graph = vornet.Graph(files[0])
    store = vornet.FeatureStore(files[1])
    expected = run_batches(graph, store)  # the parent has run every parallel loop
    ctx = mp.get_context(method)
    with ctx.Pool(2) as pool:
        results = pool.starmap_async(run_batches, [(graph, store)] * 4).get(timeout=TIMEOUT)
    for r in results:
        assert r == expected
        assert r[4] and r[5]  # walks valid in the child
