"""The shipped stubs let a type checker verify typed use of the module."""

import importlib.util
import os
import subprocess
import sys

import pytest
from support import ROOT

pytest.importorskip("mypy")


@pytest.mark.parametrize("script, needs", [("usage.py", None), ("tensors.py", "torch")])
def test_mypy_accepts_typed_usage(script, needs):
    if needs is not None and importlib.util.find_spec(needs) is None:
        pytest.skip(f"{script} uses {needs}, which is not installed")
    usage = os.path.join(ROOT, "tests", "typing", script)
    r = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", usage],
                       capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stdout + r.stderr
