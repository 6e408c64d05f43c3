"""Helpers shared by the test files, imported as support.<module> (the tests
folder is on the path: conftest.py)."""

import os

# The repository, for the tests that run its examples, scripts and data.
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
