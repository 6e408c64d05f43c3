"""Ctrl-C during a conversion and during a batch: the call stops soon, raises
KeyboardInterrupt, and leaves the old output as it was. Each run happens in a
child interpreter that gets SIGINT from here, so that the test measures what a
user at a terminal sees."""

import math
import os
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest
from support import ROOT
from support.featurefiles import feature_bytes, write_features
from support.graphfiles import HEADER, MAGIC, graph_bytes
from support.writelock import is_being_written

import vornet

TIMEOUT = 120
# From SIGINT to the child's exit, interpreter shutdown included.
LATENCY = 2.0


def run_until_interrupted(code, ready, threads=None):
    """Starts `code` in a child, waits until it prints "ready" and then until
    `ready(seconds since then)` is true, sends SIGINT and returns (the lines
    the child wrote to stderr, seconds from SIGINT to its exit)."""
    env = dict(os.environ, **({"OMP_NUM_THREADS": str(threads)} if threads else {}))
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=env)
    try:
        assert child.stdout.readline() == "ready\n", child.stderr.read()
        started = time.monotonic()
        deadline = started + TIMEOUT
        while not ready(time.monotonic() - started):
            assert child.poll() is None and time.monotonic() < deadline, child.stderr.read()
            time.sleep(0.001)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        _, err = child.communicate(timeout=TIMEOUT)
        return err.splitlines(), time.monotonic() - sent
    finally:
        child.kill()
        child.wait()


CONVERTERS = {
    "edges": ("convert_csv_to_vne", "", graph_bytes([[1], [0]])),
    "features": ("convert_csv_to_vnd", ", vornet.FLOAT32", feature_bytes([[5]], 1)),
    "edge list": ("convert_edge_list", "", graph_bytes([[1], [0]])),
}
INPUTS = {"edges": "edges.csv", "features": "features.csv", "edge list": "edges.csv"}


@pytest.fixture(scope="module")
def big_inputs(tmp_path_factory):
    # About a second of converting each: repeats of one block, cheap to make.
    folder = tmp_path_factory.mktemp("big")
    edges = "".join(f"{i},{(i * 7) % 100_000}\n" for i in range(100_000))
    (folder / "edges.csv").write_text(edges * 100)
    table = "".join(f"{i},1.5,2,3,4,5\n" for i in range(100_000))
    (folder / "features.csv").write_text(table * 60)
    return folder


@pytest.mark.parametrize("converter", CONVERTERS)
@pytest.mark.parametrize("moment", ["first pass", "writing"])
def test_interrupted_conversion(tmp_path, big_inputs, converter, moment):
    name, extra, old = CONVERTERS[converter]
    out = tmp_path / "out"
    out.write_bytes(old)
    code = f"""
        import sys
        import vornet
        print("ready", flush=True)
        try:
            vornet.{name}({str(big_inputs / INPUTS[converter])!r}, {str(out)!r}{extra})
            print("finished", file=sys.stderr)
        except KeyboardInterrupt:
            print("KeyboardInterrupt", file=sys.stderr)
    """
    # The first pass holds no output yet; "writing" waits until the new file is
    # being filled.
    if moment == "first pass":
        def ready(seconds):
            return seconds > 0.1
    else:
        def ready(seconds):
            return is_being_written(out)
    output, latency = run_until_interrupted(code, ready)
    assert "KeyboardInterrupt" in output, output
    assert latency < LATENCY
    assert out.read_bytes() == old
    assert os.listdir(tmp_path) == ["out"]
    assert not is_being_written(out)


def write_random_graph(path, num_nodes, degree, seed=1):
    """A graph of num_nodes nodes with `degree` random out-neighbours each."""
    rng = np.random.default_rng(seed)
    edges = num_nodes * degree
    offsets = np.arange(num_nodes + 1, dtype="<i8") * degree
    neighbours = rng.integers(0, num_nodes, edges, dtype="<i8")
    start = (64 + offsets.nbytes + 63) // 64 * 64
    with open(path, "wb") as f:
        f.write(HEADER.pack(MAGIC, offsets.nbytes, neighbours.nbytes, 64, start, num_nodes, edges, 0))
        f.write(offsets.tobytes())
        f.write(bytes(start - 64 - offsets.nbytes))
        f.write(neighbours.tobytes())
    return str(path)


# Batches of several seconds uninterrupted, so that one that ignored Ctrl-C
# until its end would miss the bound; memory is touched only as far as a batch
# gets. With one thread the calling thread does all the work and asks between
# its chunks; with two it also tells the other thread to stop.
BATCHES = [
    # method call                                   graph nodes  degree  threads
    ("batch_random_walk(starts, 200, 0.5, 2.0)",    100_000,     8,      2),
    ("batch_random_walk_uniform(starts, 600)",      1_000_000,   8,      1),
    ("batch_random_fanout(starts, 800)",            1_000,       1_000,  1),
]


@pytest.mark.parametrize("call, nodes, degree, threads", BATCHES)
def test_interrupted_batch(tmp_path, call, nodes, degree, threads):
    graph = write_random_graph(tmp_path / "g.vne", nodes, degree)
    code = f"""
        import sys
        import numpy as np
        import vornet
        g = vornet.Graph({graph!r})
        starts = np.arange(200_000) % {nodes}
        print("ready", flush=True)
        try:
            g.{call}
            print("finished", file=sys.stderr)
        except KeyboardInterrupt:
            print("KeyboardInterrupt", file=sys.stderr)
    """
    output, latency = run_until_interrupted(code, lambda seconds: seconds > 0.3, threads)
    assert "KeyboardInterrupt" in output, output
    assert latency < LATENCY


# Lookups and mini-batches of about four seconds uninterrupted (one thread):
# rows of 64 KiB whose copies are page faults, two hops of a mini-batch.
LOOKUPS = [
    # setup                                                                call
    ("fs = vornet.FeatureStore(write_features(folder / 'f.vnd', "
     "np.zeros((1000, 16384), np.float32), 2))\n"
     "ids = np.random.default_rng(1).integers(0, 1000, 20_000)",           "fs.get_rows(ids)"),
    ("g = vornet.Graph(write_random_graph(folder / 'g.vne', 1_000_000, 8))\n"
     "ids = np.arange(400_000)",                              "g.sample_minibatch(ids, [25, 10])"),
]


@pytest.mark.parametrize("setup, call", LOOKUPS, ids=["get_rows", "sample_minibatch"])
def test_interrupted_lookup(tmp_path, setup, call):
    tests = os.path.join(ROOT, "tests")
    code = "\n".join([
        "import pathlib, sys",
        f"sys.path.insert(0, {tests!r})",
        "import numpy as np",
        "import vornet",
        "from support.featurefiles import write_features",
        "from module.test_interrupts import write_random_graph",
        f"folder = pathlib.Path({str(tmp_path)!r})",
        setup,
        'print("ready", flush=True)',
        "try:",
        f"    {call}",
        '    print("finished", file=sys.stderr)',
        "except KeyboardInterrupt:",
        '    print("KeyboardInterrupt", file=sys.stderr)',
    ])
    output, latency = run_until_interrupted(code, lambda seconds: seconds > 0.3, threads=1)
    assert "KeyboardInterrupt" in output, output
    assert latency < LATENCY


# From the signal to KeyboardInterrupt in the interrupted call itself, with
# room for a loaded machine's scheduling; copying in the ids and filling the
# result take seconds on such a machine when they cannot be interrupted.
CALL_LATENCY = 0.5


def raises_soon(function, ids, delay):
    """Calls function(ids) with SIGALRM (KeyboardInterrupt) due `delay` seconds
    in; returns the seconds from the signal to KeyboardInterrupt. A call that
    ends before the signal fails the test; the signal is disarmed first, so
    that it cannot land in pytest itself and stop the whole session."""
    armed = True

    def interrupt(signum, frame):
        if armed:
            raise KeyboardInterrupt

    previous = signal.signal(signal.SIGALRM, interrupt)
    try:
        signal.setitimer(signal.ITIMER_REAL, delay)
        started = time.monotonic()
        try:
            function(ids)
        except KeyboardInterrupt:
            return time.monotonic() - started - delay
        armed = False
        pytest.fail(f"the call ended within {time.monotonic() - started:.3f} s, before the "
                    f"signal due at {delay:.3f} s")
    finally:
        armed = False
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


def test_interrupted_degrees(tmp_path):
    # The signal comes late in the call, where the degrees are being looked up.
    graph = vornet.Graph(write_random_graph(tmp_path / "g.vne", 4_000_000, 1))
    ids = np.random.default_rng(1).integers(0, 4_000_000, 40_000_000)
    # The faster of two calls: the first may pay for cold pages.
    uninterrupted = math.inf
    for _ in range(2):
        started = time.monotonic()
        graph.get_degrees(ids)
        uninterrupted = min(uninterrupted, time.monotonic() - started)
    latency = raises_soon(graph.get_degrees, ids, uninterrupted * 0.5)
    assert latency < CALL_LATENCY, (latency, uninterrupted)


def small_graph(folder):
    return vornet.Graph(write_random_graph(folder / "g.vne", 1000, 1))


# Calls on 100 M ids, interrupted 0.1 s in, while their ids are being copied
# in (between chunks of milliseconds). Each makes its call from a folder.
HUGE_CALLS = [
    pytest.param(lambda folder: small_graph(folder).get_degrees, id="get_degrees"),
    pytest.param(lambda folder: vornet.FeatureStore(write_features(
        folder / "f.vnd", np.zeros((1000, 4), np.float32), 2)).get_rows, id="get_rows"),
    pytest.param(lambda folder: lambda ids: small_graph(folder).sample_minibatch(ids, [2]),
                 id="sample_minibatch"),
    pytest.param(lambda folder: lambda ids: small_graph(folder).batch_random_fanout(ids, 1),
                 id="batch_random_fanout"),
]


@pytest.fixture(scope="module")
def huge_ids():
    return np.arange(100_000_000) % 1000


@pytest.mark.parametrize("make_call", HUGE_CALLS)
def test_interrupted_while_copying_ids(tmp_path, huge_ids, make_call):
    call = make_call(tmp_path)
    latency = raises_soon(call, huge_ids, 0.1)
    assert latency < CALL_LATENCY, latency
    call(huge_ids[:5])  # nothing was left pending
