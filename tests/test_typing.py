"""The shipped stubs let a type checker verify typed use of the module."""

import os
import subprocess
import sys

import pytest

pytest.importorskip("mypy")


def test_mypy_accepts_typed_usage():
    usage = os.path.join(os.path.dirname(__file__), "typing", "usage.py")
    r = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", usage],
                       capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stdout + r.stderr
