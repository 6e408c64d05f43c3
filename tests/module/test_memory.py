"""Memory: batch calls in a long loop keep the resident set flat, and batch
results outlive their Graph without keeping it alive. (That lookup results keep
their owner alive is tested with each owner: module/test_module.py,
stores/test_feature_store.py.)"""

import gc
import os
import subprocess
import sys
import textwrap

import pytest
from support.graphfiles import write_graph
from support.process_state import mapped
from support.sanitizers import skip_under_asan

import vornet

# Node 0 is a hub of degree 256, so that every result below is kilobytes large:
# a leaked result per call would add hundreds of MiB over the loop.
HUB = [list(range(1, 257))] + [[0, (v % 256) + 1] for v in range(1, 257)]
HUB_WEIGHTS = [[1.0 + (u % 3) for u in nbrs] for nbrs in HUB]



@skip_under_asan  # LeakSanitizer covers leaks there
def test_100000_batch_calls_keep_the_resident_set_flat(tmp_path):
    path = write_graph(tmp_path / "hub.vne", HUB, HUB_WEIGHTS)
    # A child interpreter, so that the figure is not the rest of the suite's.
    # KMP_BLOCKTIME=0 only keeps idle OpenMP workers from spinning between the
    # short calls on a small machine.
    code = textwrap.dedent(f"""
        import vornet
        g = vornet.Graph({path!r})
        starts = list(range(64))
        calls = [
            lambda: g.batch_random_walk(starts, 10, 0.5, 2.0),
            lambda: g.batch_random_walk_uniform(starts, 10),
            lambda: g.batch_random_fanout(starts, 11),
            lambda: g.sample_neighbours(0, 200),
            lambda: g.batch_random_walk([0, 5, -1], 3),  # a failing batch frees its buffer too
        ]
        def resident():
            with open("/proc/self/statm") as statm:
                return int(statm.read().split()[1]) * {os.sysconf("SC_PAGE_SIZE")}
        def loop(n):
            for i in range(n):
                try:
                    calls[i % len(calls)]()
                except RuntimeError:
                    pass
        loop(10_000)  # warm-up: thread teams, alias caches, allocator pools
        before = resident()
        loop(100_000)
        print(resident() - before)
    """)
    env = dict(os.environ, OMP_NUM_THREADS="2", KMP_BLOCKTIME="0")
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            timeout=600, env=env)
    assert result.returncode == 0, result.stderr
    growth = int(result.stdout.split()[-1])
    assert growth < 16 << 20, f"resident set grew by {growth >> 20} MiB over 100,000 calls"


def test_batch_results_outlive_their_graph(tmp_path):
    path = write_graph(tmp_path / "hub.vne", HUB, HUB_WEIGHTS)
    g = vornet.Graph(path)
    results = [g.batch_random_walk([0, 1], 4), g.batch_random_walk_uniform([0, 1], 4),
               g.batch_random_fanout([0, 1], 3), g.sample_neighbours(0, 3)]
    view = results[0][1:, 2:]  # a view keeps the buffer, not the Graph
    copies = [r.copy() for r in results]
    del g
    gc.collect()
    assert not mapped(path)  # no batch result keeps the Graph or its mapping
    for r, c in zip(results, copies):
        assert (r == c).all()
    del results
    gc.collect()
    assert (view == copies[0][1:, 2:]).all()


@skip_under_asan
@pytest.mark.parametrize("call", [
    lambda g: g.batch_random_walk([0] * 1024, 2**48 - 1),
    lambda g: g.batch_random_walk_uniform([0] * 1024, 2**48 - 1),
    lambda g: g.batch_random_fanout([0] * 1024, 2**48),
], ids=["walk", "uniform", "fanout"])
def test_buffer_memory_cannot_hold(tmp_path, call):
    # 2^58 cells: representable, so no length error, but no machine holds them.
    g = vornet.Graph(write_graph(tmp_path / "hub.vne", HUB))
    with pytest.raises(MemoryError):
        call(g)
    assert g.batch_random_fanout([0], 2).shape == (1, 2)


@skip_under_asan  # ASan's shadow memory does not live under RLIMIT_AS
@pytest.mark.parametrize("extra_mib, outcome", [(1, "MemoryError"), (16, "MemoryError"),
                                                (256, "ok")])
def test_first_batch_with_little_address_space_left(tmp_path, extra_mib, outcome):
    # The first batch starts the thread team, one stack per worker. Without
    # room for them the OpenMP runtime would abort the process; the batch
    # raises MemoryError instead, and the process lives on.
    path = write_graph(tmp_path / "hub.vne", HUB)
    code = textwrap.dedent(f"""
        import resource
        import numpy  # imported by the first result; it needs room of its own
        import vornet
        g = vornet.Graph({path!r})
        with open("/proc/self/status") as status:
            kib = next(int(l.split()[1]) for l in status if l.startswith("VmSize"))
        resource.setrlimit(resource.RLIMIT_AS, (kib * 1024 + ({extra_mib} << 20), resource.RLIM_INFINITY))
        try:
            g.batch_random_walk_uniform([0, 1, 2, 3], 3)
            print("ok")
        except MemoryError:
            print("MemoryError")
    """)
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            timeout=60, env={**os.environ, "OMP_NUM_THREADS": "4"})
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == [outcome]
