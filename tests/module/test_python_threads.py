"""Many Python threads on shared objects: batch methods, lookups and both
converters called at once on one Graph and one FeatureStore give valid
results, and nothing crashes or deadlocks (every join has a timeout). The two
converters release the interpreter lock: other threads make progress while a
conversion is in flight, and two conversions are in flight at the same time."""

import os
import random
import threading

import numpy as np
import pytest
from support.workers import valid_sample, valid_walks
from support.writelock import is_being_written

import vornet

THREADS = 8
ROUNDS = 12
JOIN_TIMEOUT = 300

EDGES = [(u, (u * 7 + k) % 60) for u in range(60) for k in (1, 2, 5)]


@pytest.fixture
def shared(tmp_path):
    edges_csv = tmp_path / "edges.csv"
    edges_csv.write_text("".join(f"{u},{v},{1 + (u + v) % 4}\n" for u, v in EDGES))
    table_csv = tmp_path / "table.csv"
    table_csv.write_text("".join(f"{v},{v}.25,{-v},{v * v}\n" for v in range(60)))
    vornet.convert_csv_to_vne(str(edges_csv), str(tmp_path / "g.vne"))
    vornet.convert_csv_to_vnd(str(table_csv), str(tmp_path / "f.vnd"), vornet.FLOAT64)
    graph = vornet.Graph(str(tmp_path / "g.vne"))
    store = vornet.FeatureStore(str(tmp_path / "f.vnd"))
    expected = {
        "lists": [graph.get_neighbours(v).tolist() for v in range(graph.num_nodes)],
        "weights": [graph.get_weights(v).tolist() for v in range(graph.num_nodes)],
        "tensor": store.get_tensor(),
    }
    return tmp_path, graph, store, expected


def run_threads(target, count):
    errors = []

    def guarded(i):
        try:
            target(i)
        except BaseException as e:  # reported below, with the thread's number
            errors.append((i, repr(e)))

    threads = [threading.Thread(target=guarded, args=(i,), daemon=True) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=JOIN_TIMEOUT)
    assert not [t for t in threads if t.is_alive()], "a thread did not finish: deadlock?"
    assert errors == []


def convert_unless_shared_target_busy(out, convert, *args):
    """Runs a conversion; one onto a shared target may find another thread
    writing it and is then refused at once, leaving the target as it was.
    True when there is a target to check: a whole file, old or new."""
    try:
        convert(*args)
    except RuntimeError as e:
        if "_shared." not in out.name or not str(e).endswith("another writer is writing it"):
            raise
        return out.exists()
    return True


def test_threads_share_a_graph_a_store_and_the_converters(shared):
    tmp_path, graph, store, expected = shared
    lists, n = expected["lists"], graph.num_nodes

    def same_graph(path):
        g = vornet.Graph(str(path))
        assert [g.get_neighbours(v).tolist() for v in range(n)] == lists

    def work(i):
        rng = random.Random(i)
        for r in range(ROUNDS):
            starts = [rng.randrange(n) for _ in range(40)]
            step = (i + r) % 7
            if step == 0:
                assert valid_walks(graph, graph.batch_random_walk(starts, 8, 0.5, 2.0))
            elif step == 1:
                assert valid_walks(graph, graph.batch_random_walk_uniform(starts, 8))
            elif step == 2:
                rows = graph.batch_random_fanout(starts, 4)
                assert all(valid_sample(lists[v], row) for v, row in zip(starts, rows))
                assert valid_sample(lists[starts[0]], graph.sample_neighbours(starts[0], 2))
            elif step == 3:
                v = starts[0]
                assert graph.get_neighbours(v).tolist() == lists[v]
                assert graph.get_weights(v).tolist() == expected["weights"][v]
                assert graph.get_degree(v) == len(lists[v])
            elif step == 4:
                np.testing.assert_array_equal(store.get_tensor(), expected["tensor"])
                np.testing.assert_array_equal(store.get_data(starts[0]),
                                              expected["tensor"][starts[0]])
            elif step == 5:
                # Every thread converts onto one shared target as well as its
                # own: each replacement is whole, so the target always opens.
                for out in (tmp_path / f"g{i}.vne", tmp_path / "g_shared.vne"):
                    if convert_unless_shared_target_busy(
                            out, vornet.convert_csv_to_vne, str(tmp_path / "edges.csv"), str(out)):
                        same_graph(out)
            else:
                for out in (tmp_path / f"f{i}.vnd", tmp_path / "f_shared.vnd"):
                    if convert_unless_shared_target_busy(
                            out, vornet.convert_csv_to_vnd, str(tmp_path / "table.csv"), str(out),
                            vornet.FLOAT64):
                        np.testing.assert_array_equal(
                            vornet.FeatureStore(str(out)).get_tensor(), expected["tensor"])

    run_threads(work, THREADS)
    assert not [name for name in os.listdir(tmp_path) if name.endswith(".tmp")]


def in_flight(*targets):
    """The targets being written now: a conversion holds its target's write
    lock from before its new file exists until that file is in place."""
    return {target for target in targets if is_being_written(target)}


def test_converters_release_the_interpreter_lock(tmp_path):
    (tmp_path / "edges.csv").write_text("0,1\n" * 2_000_000)
    (tmp_path / "table.csv").write_text("".join(f"{v},1.5,2,3\n" for v in range(1_000_000)))
    vornet.convert_csv_to_vne(str(tmp_path / "edges.csv"), str(tmp_path / "small.vne"), True)
    graph = vornet.Graph(str(tmp_path / "small.vne"))

    # Two conversions at once, each looped so that their flights overlap; this
    # thread watches and keeps calling into the module meanwhile. A conversion
    # that held the lock would stop this thread for its whole flight, and could
    # not be in flight beside the other one.
    stop = threading.Event()
    rounds = [0, 0]

    def converting(k, convert):
        while not stop.is_set():
            convert()
            rounds[k] += 1

    converters = [
        threading.Thread(target=converting, daemon=True, args=(0, lambda: vornet.convert_csv_to_vne(
            str(tmp_path / "edges.csv"), str(tmp_path / "big.vne"), True))),
        threading.Thread(target=converting, daemon=True, args=(1, lambda: vornet.convert_csv_to_vnd(
            str(tmp_path / "table.csv"), str(tmp_path / "big.vnd"), vornet.FLOAT32))),
    ]
    targets = (tmp_path / "big.vne", tmp_path / "big.vnd")
    for t in converters:
        t.start()
    calls_in_flight = 0
    both_in_flight = False
    try:
        # Bounded by the conversions done, not by time: with a converter that
        # kept the lock the evidence never comes, and the loop ends anyway.
        while min(rounds) < 20 and not (both_in_flight and calls_in_flight >= 10):
            flying = in_flight(*targets)
            if flying:
                assert graph.batch_random_walk_uniform([0], 2).tolist() == [[0, 1, 1]]
                if in_flight(*targets):
                    calls_in_flight += 1
            both_in_flight |= len(flying) == 2
    finally:
        stop.set()
        for t in converters:
            t.join(timeout=JOIN_TIMEOUT)
    assert not any(t.is_alive() for t in converters)
    assert calls_in_flight >= 10 and both_in_flight
    assert vornet.Graph(str(tmp_path / "big.vne")).num_edges == 2_000_000
    assert vornet.FeatureStore(str(tmp_path / "big.vnd")).num_nodes == 1_000_000
