import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))

from threads import THREAD_COUNTS, Interpreter  # noqa: E402  (needs the path above)


@pytest.fixture(scope="session", params=THREAD_COUNTS, ids=lambda n: f"{n}threads")
def threaded(request):
    """A child interpreter with a fixed OpenMP thread count (threads.py); a test
    that takes it runs once per count."""
    interpreter = Interpreter(request.param)
    yield interpreter
    interpreter.close()
