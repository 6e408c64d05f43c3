import os
import signal
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))

from support.threads import INTERPRETERS, TEAMS, Interpreter  # noqa: E402  (needs the path above)

# The Ctrl-C tests send SIGINT to children, which must take it as they would
# from a terminal. A run started in the background by a shell without job
# control inherits SIGINT ignored, and every child would ignore it too; a
# handler, unlike SIG_IGN, is reset to the default in a child at exec.
if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)


@pytest.fixture(scope="session", params=INTERPRETERS,
                ids=lambda p: f"{p[0]}threads" + ("-seeded" if p[1] is not None else ""))
def threaded(request):
    """A child interpreter with a fixed OpenMP thread count, seeded or not
    (support/threads.py); a test that takes it runs once per interpreter."""
    interpreter = Interpreter(*request.param)
    yield interpreter
    interpreter.close()


@pytest.fixture(scope="session", params=TEAMS,
                ids=lambda p: f"{p[0]}threads" + (f"-limit{p[1]}" if p[1] is not None else ""))
def teams(request):
    """A child interpreter for the converters' passes: thread counts, and
    teams smaller than the threads asked for (support/threads.py)."""
    interpreter = Interpreter(request.param[0], thread_limit=request.param[1])
    yield interpreter
    interpreter.close()
