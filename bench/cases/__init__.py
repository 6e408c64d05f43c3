"""The measured operations, one class per (kind, tool), one module per kind of
row (walks, fan-out, mini-batches, conversion, ...); importing them fills
REGISTRY, and make() turns a case of the harness into its class.

Each case has setup() (load data, build the peer's structures; not timed as
part of the figure), warm() (a small call of the same operation with the same
argument types, so that numba compiles its kernels there; timed and reported as
one-time cost) and run() (the measured operation, once; returns the amount of
work done). Imports are local so that a worker loads only its own tool.
"""

from . import (  # noqa: F401  (each module registers its cases)
    cliffs,
    convert,
    embed,
    fanout,
    features,
    gnn,
    limits,
    lookups,
    minibatch,
    opening,
    walks,
)
from .base import REGISTRY, Skip  # noqa: F401  (Skip: what worker.py catches)
from .walks import WalkCheck


def make(case):
    if case["kind"] == "walkcheck" and ("walk", case["tool"]) in REGISTRY:
        return WalkCheck(case["tool"], case["params"])
    cls = REGISTRY.get((case["kind"], case["tool"]))
    if cls is None:
        raise Skip(f"no case for {case['kind']}/{case['tool']}")
    return cls(case["tool"], case["params"])
