"""The machine limits the other rows are read against."""

import os
import time

import numpy as np

from .base import Case, case

# The machine's own rates, measured with NumPy in forked processes that share
# one array (as processes share a mapped graph file).


def _in_processes(procs, body):
    """Runs body() in `procs` forked children released at once; returns the
    wall time from release until the last one finishes."""
    release_r, release_w = os.pipe()
    pids = []
    for _ in range(procs):
        pid = os.fork()
        if pid == 0:
            try:
                os.close(release_w)
                os.read(release_r, 1)
                body()
            finally:
                os._exit(0)
        pids.append(pid)
    os.close(release_r)
    time.sleep(0.05)  # let every child reach its read
    t0 = time.perf_counter()
    os.write(release_w, b"x" * procs)
    for pid in pids:
        os.waitpid(pid, 0)
    seconds = time.perf_counter() - t0
    os.close(release_w)
    return seconds


@case("limit", "gather")
class Gather(Case):
    """Random 8-byte reads: numpy.take with independent random indices over an
    int64 array of the given length (the neighbour array's size)."""

    def setup(self):
        n = int(self.p["elements"])
        self.procs = int(self.p["procs"])
        self.arr = np.arange(n, dtype=np.int64)
        rng = np.random.default_rng(7)
        self.idx = rng.integers(0, n, int(self.p["reads"]), dtype=np.int64)
        self.out = np.empty_like(self.idx)
        self.reps = int(self.p.get("reps_inner", 3))

    def body(self):
        for _ in range(self.reps):
            np.take(self.arr, self.idx, out=self.out)

    def warm(self):
        np.take(self.arr, self.idx, out=self.out)

    def run(self):
        s = _in_processes(self.procs, self.body)
        return {"seconds": s, "work": self.procs * self.reps * self.idx.size}


@case("limit", "copy")
class Copy(Case):
    """Sequential bandwidth: each process copies its own buffer (bytes copied)."""

    def setup(self):
        n = int(self.p["bytes"]) // 8
        self.procs = int(self.p["procs"])
        self.src = np.ones(n, np.int64)
        self.dst = np.zeros(n, np.int64)
        self.reps = 3

    def body(self):
        for _ in range(self.reps):
            np.copyto(self.dst, self.src)

    def warm(self):
        np.copyto(self.dst, self.src)

    def run(self):
        s = _in_processes(self.procs, self.body)
        return {"seconds": s, "work": self.procs * self.reps * self.src.nbytes}


@case("limit", "read-file")
class ReadFile(Case):
    """Reading a file from the page cache into a buffer, one thread."""

    def setup(self):
        self.path = self.p["path"]
        self.buf = bytearray(os.path.getsize(self.path))

    def warm(self):
        self.run()

    def run(self):
        with open(self.path, "rb", buffering=0) as f:
            f.readinto(self.buf)
        return {"work": len(self.buf)}


@case("limit", "chase")
class Chase(Case):
    """Dependent random reads: each read's address comes from the previous
    read (a pointer chase through one random cycle over the array), as in a
    walk that is stepped one read after another. Counts reads per second over
    all processes."""

    def setup(self):
        from numba import njit

        @njit(cache=False)
        def sattolo(a, seed):
            np.random.seed(seed)
            for i in range(a.size - 1, 0, -1):
                j = np.random.randint(0, i)
                a[i], a[j] = a[j], a[i]

        @njit(cache=False)
        def chase(a, start, steps):
            j = start
            for _ in range(steps):
                j = a[j]
            return j

        n = int(self.p["elements"])
        self.procs = int(self.p["procs"])
        self.arr = np.arange(n, dtype=np.int64)
        sattolo(self.arr, 11)  # one cycle through every element
        self.chase = chase
        self.steps = int(self.p["reads"])

    def warm(self):
        self.chase(self.arr, 0, 1000)

    def body(self):
        self.chase(self.arr, os.getpid() % self.arr.size, self.steps)

    def run(self):
        s = _in_processes(self.procs, self.body)
        return {"seconds": s, "work": self.procs * self.steps}
