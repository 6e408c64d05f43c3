"""Runs functions in child interpreters with a chosen OpenMP thread count.

The OpenMP runtime reads OMP_NUM_THREADS once, when it starts, so each count
needs its own process. One child per count serves the whole session: a test
sends it a module-level function and its arguments by pickle and gets back the
result, or the exception that the function raised. The tests folder is on the
child's path, so functions of test modules can be sent.

The fixture `threaded` (conftest.py) hands a test one interpreter per thread
count, so that a test that takes it runs once per count, and once more in a
seeded interpreter: there every Graph is opened with a seed set, so that the
same tests hold the seeded streams to the same laws. A seeded call's rows do
not depend on the thread count (walks/test_seeds.py), so one count is enough.
"""

import os
import pickle
import struct
import subprocess
import sys

from support import ROOT

THREAD_COUNTS = [1, 2, 4]
# (threads, seed) of each interpreter the fixture hands out.
INTERPRETERS = [(n, None) for n in THREAD_COUNTS] + [(2, 20261217)]
# (threads, thread limit) of the interpreters the converters' fixture hands
# out: a team smaller than the threads asked for (OMP_THREAD_LIMIT here; also
# dynamic teams, or a call from inside a parallel region) must still do all of
# their work.
TEAMS = [(n, None) for n in THREAD_COUNTS] + [(4, 3), (4, 1)]

_SERVE = """
import os, pickle, struct, sys
if "VORNET_TEST_SEED" in os.environ:
    import vornet
    class SeededGraph(vornet.Graph):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, **kwargs)
            self.set_seed(int(os.environ["VORNET_TEST_SEED"]))
    vornet.Graph = SeededGraph
requests, replies = sys.stdin.buffer, sys.stdout.buffer
while header := requests.read(8):
    fn, args = pickle.loads(requests.read(struct.unpack("<Q", header)[0]))
    try:
        reply = pickle.dumps((True, fn(*args)))
    except Exception as e:
        reply = pickle.dumps((False, e))
    replies.write(struct.pack("<Q", len(reply)) + reply)
    replies.flush()
"""


class Interpreter:
    def __init__(self, threads, seed=None, thread_limit=None):
        self.threads = threads
        self.seed = seed
        self.thread_limit = thread_limit
        self.child = None

    def _start(self):
        tests = os.path.join(ROOT, "tests")
        env = dict(os.environ, OMP_NUM_THREADS=str(self.threads))
        env.pop("VORNET_TEST_SEED", None)
        env.pop("OMP_THREAD_LIMIT", None)
        if self.thread_limit is not None:
            env["OMP_THREAD_LIMIT"] = str(self.thread_limit)
        if self.seed is not None:
            env["VORNET_TEST_SEED"] = str(self.seed)
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [tests, env.get("PYTHONPATH")]))
        # stderr is dropped: the OpenMP runtime warns there when a team is cut.
        self.child = subprocess.Popen([sys.executable, "-c", _SERVE], env=env,
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL if self.thread_limit else None)

    def run(self, fn, *args):
        if self.child is None or self.child.poll() is not None:
            self._start()  # first use, or the last request killed it
        request = pickle.dumps((fn, args))
        self.child.stdin.write(struct.pack("<Q", len(request)) + request)
        self.child.stdin.flush()
        header = self.child.stdout.read(8)
        if len(header) < 8:
            code = self.child.wait()
            raise AssertionError(f"child interpreter ({self.threads} threads) died: exit code {code}")
        ok, value = pickle.loads(self.child.stdout.read(struct.unpack("<Q", header)[0]))
        if not ok:
            raise value
        return value

    def close(self):
        if self.child is not None:
            self.child.stdin.close()
            self.child.wait(timeout=60)
            self.child.stdout.close()
