"""Batch methods in child processes: forked after the parent ran a parallel
batch (what multiprocessing and DataLoader workers do on Linux), either using
the objects they inherited or receiving pickled ones, and in spawn and
forkserver children that receive pickled objects. Every wait has a timeout, so
a hang fails instead of blocking the run."""

import multiprocessing as mp

import pytest
from support.graphfiles import write_graph
from support.workers import run_batches, run_batches_into

import vornet

ADJ = [[1, 2], [0, 2, 3], [0, 1], [1, 4], [3], []]
WEIGHTS = [[1.0, 2.0], [0.5, 0.5, 3.0], [1.0, 1.0], [2.0, 1.0], [1.0], []]
TIMEOUT = 120

# Python 3.12+ warns that fork() in a process with threads (the OpenMP team
# the parent's batch started) may deadlock the child; that is what is tested.
pytestmark = pytest.mark.filterwarnings("ignore:This process .* is multi-threaded:DeprecationWarning")


@pytest.fixture
def objects(tmp_path):
    graph = write_graph(tmp_path / "g.vne", ADJ, WEIGHTS)
    csv = tmp_path / "f.csv"
    csv.write_text("".join(f"{v},{v}.5,{-v}\n" for v in range(len(ADJ))))
    store = str(tmp_path / "f.vnd")
    vornet.convert_csv_to_vnd(str(csv), store, vornet.FLOAT64)
    return vornet.Graph(graph), vornet.FeatureStore(store)


def check(result, expected):
    assert result == expected
    assert all(result[4:7])  # walks, uniform walks and samples valid in the child


@pytest.mark.parametrize("method", ["fork", "spawn", "forkserver"])
def test_pickled_objects_in_child_processes(objects, method):
    expected = run_batches(*objects)  # the parent has run every parallel loop
    with mp.get_context(method).Pool(2) as pool:
        results = pool.starmap_async(run_batches, [objects] * 4).get(timeout=TIMEOUT)
    for result in results:
        check(result, expected)


def test_inherited_objects_in_forked_children(objects):
    expected = run_batches(*objects)
    ctx = mp.get_context("fork")
    queue = ctx.Queue()
    children = [ctx.Process(target=run_batches_into, args=(queue, *objects)) for _ in range(3)]
    for child in children:
        child.start()
    try:
        results = [queue.get(timeout=TIMEOUT) for _ in children]
    finally:
        for child in children:
            child.join(timeout=TIMEOUT)
            if child.is_alive():
                child.kill()
    assert [child.exitcode for child in children] == [0, 0, 0]
    for result in results:
        check(result, expected)
