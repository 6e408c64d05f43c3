"""Runs every benchmark for vornet and its peers and writes the results table.

Usage (through bench/run.sh, which prepares the environment):
    python bench/harness.py --mode quick|full [--only SUBSTRING] [--out DIR]

For each row, every tool gets its own worker process (worker.py): set up and
warmed once, then the timed repetitions run interleaved across the tools
(tool order rotated each round), and the figure is the median. Peak memory is
the worker's ru_maxrss, read with wait4 for that one child.
"""

import argparse
import json
import os
import platform
import select
import statistics
import subprocess
import sys
import time
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import datasets  # noqa: E402
import report  # noqa: E402
from cases.gnn import epoch_inputs  # noqa: E402

SCRATCH = datasets.DATA / "scratch"

MODES = {
    "quick": {
        "reps": 3,
        "tool_budget_s": 15,  # stop repeating a tool once it has used this much
        "timeout_s": 60,  # one repetition (or set-up) longer than this is killed
        "graphs": {"small": (14, 100_000)},
        "walk_graphs": ["small"],
        "walks": {"small": {"uniform": 20_000, "node2vec": 5_000}},
        "walk_length": 80,
        "fanout_starts": {"small": 100_000},
        "minibatches": 20,
        "convert_graphs": ["small"],
        "features": (100_000, 64),
        "feature_ids": 100_000,
        "open_count": 200,
        "gather_reads": 4_000_000,
        # The exactness check: walks x steps per tool and setting on the check graph.
        "check_walks": 10_000,
        "check_settings": [(False, 1.0, 1.0), (False, 0.5, 2.0), (True, 0.5, 2.0)],
        "walk_settings": [(0.5, 2.0)],
        "all_nodes_rows": False,
        # Embeddings end to end: the graph, and the walks (nodes each) per node.
        "embed": {"graph": "small", "walks_per_node": 1, "walk_length": 20},
        # A GNN training epoch: the graph and the number of training seeds.
        "gnn_epoch": {"graph": "small", "train": 8192},
        # Peers whose set-up or speed alone would take the quick run past two
        # or three minutes; the full run has them.
        "skip": {"walk-uniform": ["pecanpy-SparseOTF", "pecanpy-PreComp", "csrgraph"],
                 "walk-n2v": ["pecanpy-SparseOTF", "pecanpy-PreComp", "csrgraph"],
                 "check-": ["pecanpy-SparseOTF", "pecanpy-PreComp", "csrgraph"]},
    },
    "full": {
        "reps": 5,
        "tool_budget_s": 45,
        "timeout_s": 600,
        "graphs": {"small": (14, 100_000), "big": (20, 10_000_000)},
        "walk_graphs": ["small", "big"],
        # Walks per graph: enough for stable figures from the fast tools while
        # the slow ones finish in one round.
        "walks": {"small": {"uniform": 20_000, "node2vec": 5_000},
                  "big": {"uniform": 50_000, "node2vec": 10_000}},
        "walk_length": 80,
        "fanout_starts": {"small": 100_000, "big": 1_000_000},
        "minibatches": 50,
        "convert_graphs": ["small", "big"],
        "features": (1_000_000, 64),
        "feature_ids": 200_000,
        "open_count": 500,
        "gather_reads": 16_000_000,
        "check_walks": 20_000,
        "check_settings": [(False, 1.0, 1.0), (False, 0.5, 2.0), (True, 0.5, 2.0),
                           (False, 2.0, 0.5), (True, 2.0, 0.5)],
        "walk_settings": [(0.5, 2.0), (2.0, 0.5)],
        "all_nodes_rows": True,
        # Fewer and shorter walks than the peers' defaults (10 x 80): gensim's
        # training alone would take each tool past the time limit on this graph.
        "embed": {"graph": "big", "walks_per_node": 1, "walk_length": 10},
        "gnn_epoch": {"graph": "big", "train": 100_000},
    },
}

# The small graph on which every walk tool's transition rates are checked
# (walkcheck.py): 2^8 nodes, 1,500 undirected edges, hubs of degree up to
# about 120, some nodes isolated.
CHECK_GRAPH = (8, 1_500)
CHECK_WALK_LENGTH = 20

SEED = 20240611
WALK_TOOLS = ["pecanpy-FirstOrderUnweighted", "pecanpy-SparseOTF", "pecanpy-PreComp",
              "csrgraph", "fastnode2vec", "ensmallen", "torch-cluster"]
N2V_TOOLS = ["pecanpy-SparseOTF", "pecanpy-PreComp", "csrgraph", "fastnode2vec", "ensmallen",
             "torch-cluster"]
# Peers that walk from every node of the big graph within the time limit: PecanPy's
# SparseOTF and csrgraph step at under 0.1 M steps/s there (hours), ensmallen's
# node2vec walk at about 0.13 M steps/s (10 minutes a repetition).
ALL_NODES_TOOLS = ["fastnode2vec", "torch-cluster"]
# Fan-out samplers of the GNN libraries, where their wheels install (torch 2.13.0).
FANOUT_PEERS = ["pyg-lib", "torch-sparse", "dgl"]
# Tools that need the --torch-cluster environment (compiled from source).
TORCH_CLUSTER_TOOLS = {"torch-cluster"}


def log(*a):
    print(*a, flush=True)


# ------------------------------------------------------------- workers ----


class Worker:
    """A worker process for one tool of one row. Peak memory is the worker's own
    VmHWM: ru_maxrss from wait4 would not do, as Linux carries the parent's
    high-water mark across fork and exec into the child's."""

    def __init__(self, row_id, tool, case, timeout, logdir):
        self.tool = tool
        self.timeout = timeout
        self.status = None  # None while usable; else a reason
        self.results = []
        self.used_s = 0.0
        self.ready = {}
        self.hwm_kb = None
        # The worker keeps its own copy of the log's descriptor.
        with open(logdir / f"{row_id}--{tool}.log".replace("/", "_"), "w") as logf:
            self.proc = subprocess.Popen(
                [sys.executable, str(HERE / "worker.py"), json.dumps(case)],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=logf, text=True, bufsize=1)

    def wait_ready(self):
        msg = self._read()
        if msg is None:
            return
        if "ready" in msg:
            self.ready = msg
        else:
            self._finish(msg.get("skip") and f"skipped: {msg['skip']}"
                         or f"failed: {msg.get('error')}")

    def _proc_hwm(self):
        try:
            with open(f"/proc/{self.proc.pid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        return int(line.split()[1])
        except OSError:
            pass
        return None

    def _read(self):
        r, _, _ = select.select([self.proc.stdout], [], [], self.timeout)
        if not r:
            self._finish(f"timeout: no answer within {self.timeout:.0f}s", kill=True)
            return None
        line = self.proc.stdout.readline()
        if not line:
            self._finish(f"failed: worker died (exit {self.proc.wait()})")
            return None
        return json.loads(line)

    def _finish(self, status, kill=False):
        self.status = status
        if kill:
            self.hwm_kb = self._proc_hwm()
            self.proc.kill()
        self.proc.wait()

    def run(self):
        self.proc.stdin.write("run\n")
        self.proc.stdin.flush()
        msg = self._read()
        if msg is None:
            return
        if "error" in msg:
            self._finish(f"failed: {msg['error']}")
            return
        self.used_s += msg["seconds"]
        self.results.append(msg)

    def close(self):
        if self.status is None:
            self.proc.stdin.write("exit\n")
            self.proc.stdin.flush()
            msg = self._read()
            if msg:
                self.hwm_kb = msg.get("vm_hwm_kb")
            self.proc.wait()
            self.status = "ok"


def run_row(row, cfg, logdir):
    """Measures one row: every tool set up, then interleaved repetitions."""
    load_before = os.getloadavg()
    skipped = [t for key, tools in cfg.get("skip", {}).items() if row["id"].startswith(key)
               for t in tools]
    # Tools left out of this row, with the reason shown in its table.
    excluded = {**row.get("excluded", {}),
                **{t: why for t, why in cfg.get("disabled", {}).items()
                   if any(t == name for name, _ in row["tools"])}}
    excluded = {t: why for t, why in excluded.items() if t not in skipped}
    row = {**row, "tools": [(t, p) for t, p in row["tools"]
                            if t not in skipped and t not in excluded]}
    workers = []
    # Set-up (imports, loading, JIT compilation) is not measured: all the
    # tools of a row prepare at once, then the measured rounds run one at a time.
    for tool, params in row["tools"]:
        case = {"kind": row["kind"], "tool": tool, "params": params}
        workers.append(Worker(row["id"], tool, case, row.get("timeout", cfg["timeout_s"]), logdir))
    for w in workers:
        w.wait_ready()
    reps = row.get("reps", cfg["reps"])
    budget = row.get("tool_budget_s", cfg["tool_budget_s"])
    for rep in range(reps):
        order = workers[rep % len(workers):] + workers[: rep % len(workers)]
        for w in order:
            if w.status is None and (rep == 0 or w.used_s < budget):
                w.run()
    out = []
    for w in workers:
        w.close()
        secs = [r["seconds"] for r in w.results]
        entry = {"tool": w.tool, "status": w.status, "reps": len(secs),
                 "peak_rss_mb": w.hwm_kb / 1024 if w.hwm_kb else None,
                 "rss_ready_mb": (w.ready.get("rss_ready_kb") or 0) / 1024 or None,
                 "setup_s": w.ready.get("setup_s"), "warm_s": w.ready.get("warm_s"),
                 "info": w.ready.get("info", {})}
        if secs:
            med = statistics.median(secs)
            work = w.results[0]["work"]
            entry.update(seconds=secs, median_s=med, work=work,
                         rate=work / med, extra={k: v for k, v in w.results[0].items()
                                                 if k not in ("seconds", "work")})
        out.append(entry)
        log(f"    {w.tool}: {w.status}" + (f", median {entry['median_s']:.4g}s over {len(secs)}"
                                           if secs else ""))
    out += [{"tool": t, "status": "not run in this mode (slow set-up or speed)", "reps": 0}
            for t in skipped]
    out += [{"tool": t, "status": f"not run: {why}", "reps": 0} for t, why in excluded.items()]
    return {**{k: v for k, v in row.items() if k != "tools"},
            "tools": [t for t, _ in row["tools"]], "results": out,
            "load_before": load_before, "load_after": os.getloadavg()}


# ---------------------------------------------------------------- rows ----


def starts_file(name, meta, count, seed):
    """count random start nodes that have neighbours, the same for every tool."""
    path = SCRATCH / f"starts-{name}-n{count}-seed{seed}.npy"
    if not path.exists():
        indptr = np.load(Path(meta["dir"]) / "csr.npz")["indptr"]
        live = np.flatnonzero(np.diff(indptr) > 0)
        rng = np.random.default_rng(seed)
        np.save(path, rng.choice(live, count).astype(np.int64))
    return str(path)


def check_starts(meta, count):
    """The check graph's nodes that have neighbours, repeated to count walks."""
    live = np.flatnonzero(np.diff(np.load(Path(meta["dir"]) / "csr.npz")["indptr"]) > 0)
    path = SCRATCH / f"check-starts-{live.size}-{count}.npy"
    if not path.exists():
        np.save(path, np.resize(live, count).astype(np.int64))
    return str(path)


def setting_key(weighted, p, q):
    """Names a walk setting; a walk row is judged by the check row of its setting."""
    return f"{'w' if weighted else 'u'}-p{p:g}-q{q:g}"


class Var:
    """A row field taken as it is from the row's values; left out when None there."""

    def __init__(self, name):
        self.name = name


class Tools:
    """The row's tools, each given the parameters named `params` in the row's values."""

    def __init__(self, params, *names):
        self.params = params
        self.names = names


VORNET_WALK = {"vornet": "vornet batch_random_walk"}
CSV_RATE = "CSV MB/s over the page-cache read rate"

# The rows, in the order of the report. Text fields are format strings over the
# values plan() yields for a row: `name` and `m` (a graph and its metadata),
# `cfg`, the walk setting, sizes, and the parameters each tool is given.
ROWS = {
    # Machine limits first: the other rows are judged against them.
    "limit-gather": {
        "id": "limit-gather-{name}", "group": "limit", "kind": "limit",
        "title": "random 8-byte reads, array of {m[stored_edges]:,} int64 ({mib:.0f} MiB), 2 processes",
        "unit": "reads/s", "limit_name": "gather-{name}", "tools": Tools("pg", "gather")},
    "limit-chase": {
        "id": "limit-chase-{name}", "group": "limit", "kind": "limit",
        "title": "dependent random 8-byte reads (pointer chase), {mib:.0f} MiB, 2 processes",
        "unit": "reads/s", "limit_name": "chase-{name}", "tools": Tools("pc", "chase")},
    "limit-gather-1proc": {
        "id": "limit-gather-1proc", "group": "limit", "kind": "limit",
        "title": "random 8-byte reads, {mib:.0f} MiB, 1 process",
        "unit": "reads/s", "limit_name": "gather-1proc", "tools": Tools("pg1", "gather")},
    "limit-copy": {
        "id": "limit-copy-{procs}proc", "group": "limit", "kind": "limit",
        "title": "sequential copy of 256 MiB buffers, {procs} process(es)",
        "unit": "B/s", "limit_name": "copy-{procs}proc", "tools": Tools("pc", "copy")},
    "limit-read-file": {
        "id": "limit-read-file", "group": "limit", "kind": "limit",
        "title": "read a {mib:.0f} MiB file from the page cache, 1 thread",
        "unit": "B/s", "limit_name": "read-file", "tools": Tools("pr", "read-file")},

    # Walks: first the exactness check of every walk tool, per setting, on the
    # small check graph; the walk rows of the same setting then judge only the
    # tools that passed it.
    "check": {
        "id": "check-{setting}", "group": "check", "kind": "walkcheck",
        "setting": "{setting}", "reps": 1,
        "title": "walks against exact node2vec rates, p={p:g} q={q:g}, {wtag}, check graph "
                 "({m[num_nodes]:,} nodes, {m[undirected_edges]:,} edges), "
                 "2 x {cfg[check_walks]:,} walks x {length} steps",
        "unit": "transitions/s", "tools": Var("tools"),
        "labels": {"vornet-uniform": "vornet batch_random_walk_uniform",
                   "vornet": "vornet batch_random_walk"}},
    "walk-uniform": {
        "id": "walk-uniform-{name}", "group": "walk", "kind": "walk",
        "setting": "{setting}", "timeout": Var("timeout"),
        "title": "uniform walks, {name} graph ({m[num_nodes]:,} nodes, "
                 "{m[undirected_edges]:,} edges), {n:,} walks x {L} steps",
        "unit": "steps/s", "limit_name": "gather-{name}", "limit_factor": 0.5,
        "limit_note": "step bound = half the 2-process random-read rate",
        "tools": Tools("p1", "vornet-uniform", "vornet", *WALK_TOOLS),
        "labels": {"vornet-uniform": "vornet batch_random_walk_uniform",
                   "vornet": "vornet batch_random_walk p=q=1"}},
    # csrgraph's node2vec step costs deg(prev) x deg(cur) on hubs: the big
    # graph's rows bound its wait rather than let it hold the run for the full
    # limit, and where it answers no batch at all one row shows that and the
    # others leave it out (`excluded`).
    "walk-n2v": {
        "id": "walk-n2v-{pq}-{wtag}-{name}", "group": "walk", "kind": "walk",
        "setting": "{setting}", "timeout": Var("timeout"),
        "title": "node2vec walks p={p:g} q={q:g}, {wtag}, {name} graph, "
                 "{n:,} walks from random nodes x {L} steps",
        "unit": "steps/s", "limit_name": "gather-{name}", "limit_factor": 0.5,
        "tools": Tools("p2", "vornet", *N2V_TOOLS), "excluded": Var("excluded"),
        "labels": VORNET_WALK},
    "walk-n2v-all": {
        "id": "walk-n2v-all-{pq}-{wtag}-{name}", "group": "walk", "kind": "walk",
        "setting": "{setting}", "reps": 2,
        "title": "node2vec walks p={p:g} q={q:g}, {wtag}, {name} graph, one walk "
                 "from every node ({live:,}) x {L} steps",
        "unit": "steps/s", "limit_name": "gather-{name}", "limit_factor": 0.5,
        "tools": Tools("pa", "vornet", *ALL_NODES_TOOLS),
        "excluded": {t: "too slow to walk from every node (see the random-node row)"
                     for t in N2V_TOOLS if t not in ALL_NODES_TOOLS},
        "labels": VORNET_WALK},
    # The first batch after opening, in a fresh process, against a warm one.
    "walk-first-batch": {
        "id": "walk-first-batch-{wtag}-{name}", "group": "walk", "kind": "walk_first",
        "title": "first node2vec batch (p=0.5 q=2, {wtag}, {n:,} walks x {L} steps) on a "
                 "Graph opened in a new process, against a warm batch, {name} graph",
        "unit": "steps/s", "tools": Tools("pf", "vornet-first", "vornet-warm"),
        "labels": {"vornet-first": "vornet first batch (new process, open + walk)",
                   "vornet-warm": "vornet warm batch"}},
    # Seeded walks cost what unseeded ones do.
    "walk-seeded": {
        "id": "walk-seeded-{name}", "group": "walk", "kind": "walk",
        "title": "node2vec walks p=0.5 q=2 with and without a seed, {name} graph, "
                 "{n:,} walks x {L} steps",
        "unit": "steps/s", "limit_name": "gather-{name}", "limit_factor": 0.5,
        "tools": Tools("ps", "vornet", "vornet-seeded"),
        "labels": {**VORNET_WALK, "vornet-seeded": "vornet batch_random_walk after set_seed"}},

    "fanout": {
        "id": "fanout-k{k}-{name}", "group": "fanout", "kind": "fanout",
        "title": "fan-out K={k}, {name} graph, {n:,} start nodes",
        "unit": "samples/s", "limit_name": "gather-{name}", "limit_factor": Var("half_k"),
        "limit_note": "K samples per row, a row costing about one random offset read "
                      "and one neighbour-run read",
        "tools": Tools("pk", "vornet", *FANOUT_PEERS, "numpy", "numpy-2threads",
                       "numpy-with-replacement"),
        "labels": {"vornet": "vornet batch_random_fanout"}},
    "fanout-seeded": {
        "id": "fanout-seeded-k10-{name}", "group": "fanout", "kind": "fanout",
        "title": "fan-out K=10 with and without a seed, {name} graph, {n:,} start nodes",
        "unit": "samples/s", "limit_name": "gather-{name}", "limit_factor": 5,
        "tools": Tools("pk", "vornet", "vornet-seeded"),
        "labels": {"vornet": "vornet batch_random_fanout",
                   "vornet-seeded": "vornet batch_random_fanout after set_seed"}},
    # The same starts on the weighted twin of the graph: one draw by weight
    # against the uniform one.
    "fanout-weighted": {
        "id": "fanout-weighted-k10-{name}", "group": "fanout", "kind": "fanout",
        "title": "fan-out K=10 by weight and uniform, {name} graph (weighted), {n:,} start nodes",
        "unit": "samples/s", "limit_name": "gather-{name}", "limit_factor": 5,
        "tools": Tools("pw", "vornet", "vornet-weighted"),
        "labels": {"vornet": "vornet batch_random_fanout",
                   "vornet-weighted": "vornet batch_random_fanout(weighted=True)"}},

    # Cost cliffs: hubs, extreme p and q, uneven weights over many nodes. Each
    # row's figures are read against its own easy case (K = 64, p = 1 q = 2,
    # even weights), measured in the same run.
    "cliff-fanout-hub": {
        "id": "cliff-fanout-hub-k{k}", "group": "fanout", "kind": "fanout_hub",
        "title": "fan-out K={k} at a node of degree 2^20 (cost per row should be about "
                 "K/64 times the K=64 row)",
        "unit": "samples/s", "tools": Tools("pk", "vornet", "vornet-sample_minibatch"),
        "labels": {"vornet": "vornet batch_random_fanout",
                   "vornet-sample_minibatch": "vornet sample_minibatch, one seed, one hop"}},
    "cliff-walk-hub": {
        "id": "cliff-walk-hub-2^{log_degree}", "group": "walk", "kind": "walk_hub",
        "title": "node2vec steps on a star of 2^{log_degree} leaves from the leaves (every "
                 "other step at the hub after a leaf), extreme p and q against p=1 q=2",
        "unit": "steps/s",
        "tools": Tools("ph", "p=1 q=2", "p=1 q=1e30", "p=1e-30 q=1", "p=1e30 q=1e30")},
    "cliff-walk-uneven-weights": {
        "id": "cliff-walk-uneven-weights", "group": "walk", "kind": "walk_weights",
        "title": "weighted node2vec p=0.5 q=2 over 200,000 nodes of degree 16, 20,000 walks x "
                 "{L} steps: weights all 1, or 1 edge in 10 1000 times heavier",
        "unit": "steps/s", "tools": Tools("pw", "even", "uneven")},

    # Embeddings end to end: walks and gensim's skip-gram, each tool as its
    # users call it, the other settings the peers' defaults.
    "embed": {
        "id": "embed-{name}", "group": "walk", "kind": "embed", "timeout": 600,
        "title": "node2vec embeddings end to end (walks + gensim skip-gram, 128 dimensions, window 10, "
                 "2 workers), {name} graph ({m[num_nodes]:,} nodes), {e[walks_per_node]} walk(s) of "
                 "{e[walk_length]} nodes per node",
        "unit": "words/s", "tools": Tools("pe", "vornet", "pecanpy-SparseOTF", "pecanpy-PreComp",
                                          "fastnode2vec"),
        "labels": {"vornet": "vornet embed"}},

    "gnn-epoch": {
        "id": "gnn-epoch-{name}", "group": "minibatch", "kind": "gnn_epoch",
        "title": "GraphSAGE training epoch (2 layers, mean, hidden 64, 64 float32 features), loader "
                 "in a DataLoader with 2 workers, fan-out [10, 5], batches of 1,024 of "
                 "{g[train]:,} seeds, {name} graph ({m[num_nodes]:,} nodes)",
        "unit": "seeds/s", "tools": Tools("pg", "vornet-MiniBatchLoader", "pyg-NeighborLoader")},

    # Multi-hop mini-batches, and degrees of many nodes at once.
    "minibatch": {
        "id": "minibatch-{hops}-{name}", "group": "minibatch", "kind": "minibatch",
        "title": "multi-hop mini-batches, fan-out {fanouts}, {batches} batches of "
                 "{batch} seeds, {name} graph",
        "unit": "seeds/s",
        "tools": Tools("pm", "vornet", "vornet-one-hop-glue", "numpy", "pyg-NeighborLoader"),
        "labels": {"vornet": "vornet sample_minibatch"}},
    "batch-degrees": {
        "id": "batch-degrees-{name}", "group": "minibatch", "kind": "batch_degrees",
        "title": "degrees of {n:,} random nodes at once, {name} graph",
        "unit": "ids/s", "tools": Tools("pd", "vornet-get_degrees", "numpy.memmap")},

    "convert-graph": {
        "id": "convert-graph-{wkey}-{name}", "group": "convert", "kind": "convert_graph",
        "title": "CSV edge list -> graph, {name} graph {wtag} "
                 "({m[undirected_edges]:,} edges, {mib:.1f} MiB CSV)",
        "unit": "B/s", "limit_name": "read-file", "limit_note": CSV_RATE,
        "tools": Tools("pc", "vornet", "vornet-convert_edge_list", "pyarrow+scipy",
                       "pecanpy-read_edg", "csrgraph-read_edgelist"),
        "labels": {"vornet": "vornet convert_csv_to_vne"}},
    "convert-strings": {
        "id": "convert-strings-{name}", "group": "convert", "kind": "convert_graph_strings",
        "title": "edge list with string ids -> graph (relabelled), {name} graph "
                 "({m[undirected_edges]:,} edges, {mib:.1f} MiB)",
        "unit": "B/s", "limit_name": "read-file", "limit_note": CSV_RATE,
        "tools": Tools("ps", "vornet", "pyarrow+factorize+scipy", "pecanpy-read_edg"),
        "labels": {"vornet": "vornet convert_edge_list"}},

    # Feature conversion and reads.
    "convert-features": {
        "id": "convert-features", "group": "convert", "kind": "convert_features",
        "title": "CSV feature table -> file, {f[num_rows]:,} x {f[dim]} float32 ({mib:.0f} MiB CSV)",
        "unit": "B/s", "limit_name": "read-file", "tools": Var("tools"),
        "labels": {"vornet": "vornet convert_csv_to_vnd"}},
    "open": {
        "id": "open-{label}", "group": "open", "kind": "open",
        "title": "open a {mib:,.0f} MiB {kind} file",
        "unit": "s/open", "lower_is_better": True, "limit_tool": "os-mmap",
        "limit_note": "floor: Python open + mmap of the same file", "tools": Var("tools")},
    "feature-rows": {
        "id": "feature-rows", "group": "features", "kind": "feature_rows",
        "title": "one row at a time, {cfg[feature_ids]:,} random rows of "
                 "{f[num_rows]:,} x {f[dim]} float32",
        "unit": "rows/s", "limit_name": "gather-1proc",
        "limit_note": "one random read per row, 1 process",
        "tools": Tools("pr", "vornet-get_data", "numpy.memmap", "np.load-mmap")},
    "feature-batch-rows": {
        "id": "feature-batch-rows", "group": "features", "kind": "batch_rows",
        "title": "many rows at once, {cfg[feature_ids]:,} random rows of "
                 "{f[num_rows]:,} x {f[dim]} float32",
        "unit": "rows/s", "limit_name": "gather-1proc",
        "limit_note": "one random read per row, 1 process",
        "tools": Tools("pr", "vornet-get_rows", "numpy.memmap")},
    "feature-tensor": {
        "id": "feature-tensor", "group": "features", "kind": "feature_tensor",
        "title": "whole matrix copy, {f[num_rows]:,} x {f[dim]} float32 ({mib:.0f} MiB)",
        "unit": "B/s", "limit_name": "copy-1proc",
        "tools": Tools("pr", "vornet-get_tensor", "numpy.memmap-copy", "np.load")},
}


def plan(cfg, graphs, feats, openfiles):
    """Yields (template, values) for every row of the run, in order: the loops
    over graphs and settings, and the parameters each tool is given."""
    L = cfg["walk_length"]
    for name in cfg["walk_graphs"]:
        m = graphs[(name, False)]
        yield "limit-gather", {"name": name, "m": m, "mib": m["stored_edges"] * 8 / 2**20,
                               "pg": {"elements": m["stored_edges"], "procs": 2,
                                      "reads": cfg["gather_reads"]}}
    big = cfg["walk_graphs"][-1]
    m = graphs[(big, False)]
    mib = m["stored_edges"] * 8 / 2**20
    yield "limit-chase", {"name": big, "mib": mib,
                          "pc": {"elements": m["stored_edges"], "procs": 2,
                                 "reads": cfg["gather_reads"] // 4}}
    yield "limit-gather-1proc", {"mib": mib, "pg1": {"elements": m["stored_edges"], "procs": 1,
                                                     "reads": cfg["gather_reads"]}}
    for procs in (1, 2):
        yield "limit-copy", {"procs": procs, "pc": {"bytes": 256 << 20, "procs": procs}}
    csv_big = Path(graphs[(cfg["convert_graphs"][-1], True)]["dir"]) / "edges.csv"
    yield "limit-read-file", {"mib": csv_big.stat().st_size / 2**20, "pr": {"path": str(csv_big)}}

    for weighted, p, q in cfg["check_settings"]:
        m = graphs[("check", weighted)]
        tools = (["vornet-uniform", "vornet"] + WALK_TOOLS if p == 1 and q == 1
                 else ["vornet"] + N2V_TOOLS)
        pc = {"graph_dir": m["dir"], "weighted": weighted, "p": p, "q": q,
              "walk_length": CHECK_WALK_LENGTH, "starts": check_starts(m, cfg["check_walks"]),
              "rounds": 2}
        yield "check", {"m": m, "cfg": cfg, "p": p, "q": q, "length": CHECK_WALK_LENGTH,
                        "setting": setting_key(weighted, p, q),
                        "wtag": "weighted" if weighted else "unweighted",
                        "tools": [(t, pc) for t in tools]}

    for name in cfg["walk_graphs"]:
        for weighted in (False, True):
            m = graphs[(name, weighted)]
            wtag = "weighted" if weighted else "unweighted"
            base = {"graph_dir": m["dir"], "weighted": weighted, "walk_length": L}
            row = {"name": name, "m": m, "L": L, "wtag": wtag,
                   "timeout": 240 if name == "big" else None}
            if not weighted:
                n = cfg["walks"][name]["uniform"]
                p1 = {**base, "p": 1.0, "q": 1.0, "starts": starts_file(name, m, n, SEED)}
                yield "walk-uniform", {**row, "n": n, "setting": setting_key(False, 1.0, 1.0),
                                       "p1": p1}
            n = cfg["walks"][name]["node2vec"]
            for p, q in cfg["walk_settings"]:
                p2 = {**base, "p": p, "q": q, "starts": starts_file(name, m, n, SEED + 1)}
                slow_csrgraph = name == "big" and (p, q) != (0.5, 2.0)
                setting = {**row, "n": n, "p": p, "q": q, "pq": f"p{p:g}-q{q:g}",
                           "setting": setting_key(weighted, p, q)}
                yield "walk-n2v", {**setting, "p2": p2, "excluded": (
                    {"csrgraph": "times out at 240 s in the p=0.5 q=2 row"} if slow_csrgraph else None)}
                if cfg["all_nodes_rows"]:
                    yield "walk-n2v-all", {**setting, "live": m["num_nodes"] - m["isolated_nodes"],
                                           "pa": {**base, "p": p, "q": q, "starts": "all"}}
            pf = {**base, "p": 0.5, "q": 2.0, "starts": starts_file(name, m, n, SEED + 1),
                  "warm_starts": starts_file(name, m, n, SEED + 6)}
            yield "walk-first-batch", {**row, "n": n, "pf": pf}
        m = graphs[(name, False)]
        n = cfg["walks"][name]["node2vec"]
        ps = {"graph_dir": m["dir"], "weighted": False, "walk_length": L, "p": 0.5, "q": 2.0,
              "starts": starts_file(name, m, n, SEED + 1)}
        yield "walk-seeded", {"name": name, "n": n, "L": L, "ps": ps}

    for name in cfg["walk_graphs"]:
        m = graphs[(name, False)]
        n = cfg["fanout_starts"][name]
        s = starts_file(name, m, n, SEED + 2)
        for k in (10, 25):
            yield "fanout", {"name": name, "n": n, "k": k, "half_k": k / 2,
                             "pk": {"graph_dir": m["dir"], "k": k, "starts": s}}
        yield "fanout-seeded", {"name": name, "n": n,
                                "pk": {"graph_dir": m["dir"], "k": 10, "starts": s}}
        yield "fanout-weighted", {"name": name, "n": n,
                                  "pw": {"graph_dir": graphs[(name, True)]["dir"], "k": 10,
                                         "starts": s}}

    cliffs = str(SCRATCH / "cliffs")
    for k in (64, 65, 256, 1024):
        yield "cliff-fanout-hub", {"k": k, "pk": {"dir": cliffs, "degree": 1 << 20, "k": k,
                                                  "rows": max(100, 128_000 // k)}}
    for log_degree in (16, 18):
        yield "cliff-walk-hub", {"log_degree": log_degree,
                                 "ph": {"dir": cliffs, "degree": 1 << log_degree, "walks": 5_000,
                                        "walk_length": 20}}
    yield "cliff-walk-uneven-weights", {"L": L, "pw": {"dir": cliffs, "nodes": 200_000,
                                                       "degree": 16, "walks": 20_000,
                                                       "walk_length": L}}

    e = cfg["embed"]
    m = graphs[(e["graph"], False)]
    yield "embed", {"name": e["graph"], "m": m, "e": e,
                    "pe": {"graph_dir": m["dir"], "dimensions": 128, "window": 10, "p": 1.0, "q": 1.0,
                           "workers": 2, "walks_per_node": e["walks_per_node"],
                           "walk_length": e["walk_length"]}}

    g = cfg["gnn_epoch"]
    m = graphs[(g["graph"], False)]
    inputs = epoch_inputs(SCRATCH, m["dir"], m["num_nodes"], 64, 10, g["train"], SEED + 7)
    yield "gnn-epoch", {"name": g["graph"], "m": m, "g": g,
                        "pg": {"graph_dir": m["dir"], **inputs, "fanouts": [10, 5], "batch": 1024,
                               "workers": 2, "dim": 64, "classes": 10}}

    for name in cfg["walk_graphs"]:
        m = graphs[(name, False)]
        batch, batches = 1024, cfg["minibatches"]
        s = starts_file(name, m, batch * batches, SEED + 4)
        for fanouts in ([10, 5], [25, 10]):
            yield "minibatch", {"name": name, "fanouts": fanouts, "batch": batch,
                                "batches": batches, "hops": "-".join(map(str, fanouts)),
                                "pm": {"graph_dir": m["dir"], "fanouts": fanouts, "batch": batch,
                                       "starts": s}}
        n = cfg["fanout_starts"][name]
        yield "batch-degrees", {"name": name, "n": n,
                                "pd": {"graph_dir": m["dir"],
                                       "ids": starts_file(name, m, n, SEED + 5)}}

    for name in cfg["convert_graphs"]:
        for weighted in (False, True):
            m = graphs[(name, weighted)]
            yield "convert-graph", {"name": name, "m": m, "wkey": "w" if weighted else "u",
                                    "wtag": "weighted" if weighted else "unweighted",
                                    "mib": m["csv_bytes"] / 2**20,
                                    "pc": {"csv": str(Path(m["dir"]) / "edges.csv"),
                                           "weighted": weighted,
                                           "out": str(SCRATCH / f"convert-{name}.vne")}}
        m = graphs[(name, False)]
        strings = datasets.string_ids_csv(m)
        yield "convert-strings", {"name": name, "m": m, "mib": strings.stat().st_size / 2**20,
                                  "ps": {"csv": str(strings), "weighted": False,
                                         "out": str(SCRATCH / f"convert-strings-{name}.vne")}}

    fd = Path(feats["dir"])
    pf = {"csv": str(fd / "features.csv"), "out": str(SCRATCH / "convert-features.vnd")}
    pb = {**pf, "out": pf["out"] + ".bin"}
    yield "convert-features", {"f": feats, "mib": feats["csv_bytes"] / 2**20,
                               "tools": [("vornet", pf), ("pandas+tofile", pb),
                                         ("pandas-pyarrow+tofile", pb)]}
    c = cfg["open_count"]
    for label, f in openfiles.items():
        if f["kind"] == "graph":
            tools = [("vornet-Graph", {"path": f["vne"], "count": c}),
                     ("os-mmap", {"path": f["vne"], "count": c})]
        else:
            tools = [("vornet-FeatureStore", {"path": f["vnd"], "count": c}),
                     ("numpy.memmap", {"path": f["bin"], "rows": f["rows"], "dim": f["dim"], "count": c}),
                     ("np.load-mmap", {"path": f["npy"], "count": c}),
                     ("os-mmap", {"path": f["vnd"] or f["bin"], "count": c})]
        yield "open", {"label": label, "kind": f["kind"], "mib": f["bytes"] / 2**20, "tools": tools}

    ids_path = SCRATCH / f"feature-ids-{feats['num_rows']}-{cfg['feature_ids']}.npy"
    if not ids_path.exists():
        rng = np.random.default_rng(SEED + 3)
        np.save(ids_path, rng.integers(0, feats["num_rows"], cfg["feature_ids"]))
    pr = {"vnd": str(fd / "features.vnd"), "bin": str(fd / "features.bin"),
          "npy": str(fd / "features.npy"), "rows": feats["num_rows"], "dim": feats["dim"],
          "ids": str(ids_path)}
    reads = {"cfg": cfg, "f": feats, "pr": pr}
    yield "feature-rows", reads
    yield "feature-batch-rows", reads
    yield "feature-tensor", {**reads, "mib": feats["num_rows"] * feats["dim"] * 4 / 2**20}


def fill(template, values):
    """One row: the template's text formatted with the row's values."""
    row = {}
    for key, field in template.items():
        if isinstance(field, Var):
            field = values.get(field.name)
            if field is None:
                continue
        elif isinstance(field, Tools):
            field = [(t, values[field.params]) for t in field.names]
        elif isinstance(field, str):
            field = field.format(**values)
        elif isinstance(field, dict):
            field = dict(field)
        row[key] = field
    # A tool the row leaves out, with its reason, is not among its tools.
    excluded = row.get("excluded", {})
    row["tools"] = [(t, p) for t, p in row["tools"] if t not in excluded]
    return row


def build_rows(cfg, graphs, feats, openfiles):
    return [fill(ROWS[name], values) for name, values in plan(cfg, graphs, feats, openfiles)]


# ------------------------------------------------------------ datasets ----


def prepare(cfg):
    SCRATCH.mkdir(parents=True, exist_ok=True)
    graphs = {}
    for name, (scale, edges) in cfg["graphs"].items():
        for weighted in (False, True):
            graphs[(name, weighted)] = datasets.make_graph(scale, edges, weighted, SEED, log=log)
    for weighted in (False, True):
        graphs[("check", weighted)] = datasets.make_graph(*CHECK_GRAPH, weighted, SEED, log=log)
    rows, dim = cfg["features"]
    feats = datasets.make_features(rows, dim, SEED, log=log)
    openfiles = datasets.make_open_files(log=log)
    return graphs, feats, openfiles


def machine():
    info = {"platform": platform.platform(), "python": sys.version.split()[0],
            "cpus": os.cpu_count()}
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    info["cpu"] = line.split(":", 1)[1].strip()
                    break
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemTotal"):
                    info["memory_gib"] = round(int(line.split()[1]) / 2**20, 1)
        caches = subprocess.run(["lscpu"], capture_output=True, text=True).stdout
        info["caches"] = [line.split(":", 1)[0].strip() + ": " + line.split(":", 1)[1].strip()
                          for line in caches.splitlines() if " cache" in line]
    except OSError:
        pass
    try:
        from threadpoolctl import threadpool_info

        info["blas"] = [{k: d.get(k) for k in ("internal_api", "version", "architecture",
                                                "num_threads")} for d in threadpool_info()]
    except ImportError:
        pass
    import importlib.metadata as md

    info["packages"] = {}
    for pkg in ("numpy", "scipy", "pandas", "pyarrow", "numba", "pecanpy", "csrgraph",
                "fastnode2vec", "vornet"):
        try:
            info["packages"][pkg] = md.version(pkg)
        except md.PackageNotFoundError:
            info["packages"][pkg] = None
    info["env"] = {k: os.environ.get(k) for k in ("OMP_NUM_THREADS", "NUMBA_NUM_THREADS",
                                                  "OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE",
                                                  "PYTHONPATH")}
    try:
        import vornet

        info["vornet_module"] = vornet.__file__
    except ImportError:
        info["vornet_module"] = None
    try:
        git = ["git", "-C", str(HERE.parent)]
        info["commit"] = subprocess.run(git + ["rev-parse", "--short", "HEAD"],
                                        capture_output=True, text=True).stdout.strip()
        dirty = subprocess.run(git + ["status", "--porcelain", "--", "src"],
                               capture_output=True, text=True).stdout.strip()
        info["src_dirty"] = bool(dirty)
    except OSError:
        pass
    return info


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mode", choices=MODES, default="quick")
    ap.add_argument("--only", help="run only rows whose id contains this (or one of these, "
                                   "comma-separated)")
    ap.add_argument("--out", default=str(HERE / "results"))
    ap.add_argument("--command", default=" ".join(sys.argv))
    ap.add_argument("--torch-cluster", action="store_true",
                    help="also run torch-cluster's walks (run.sh --torch-cluster installs it)")
    args = ap.parse_args()
    cfg = dict(MODES[args.mode])
    if not args.torch_cluster:
        cfg["disabled"] = {t: "needs bash bench/run.sh --torch-cluster (compiles for about an hour)"
                           for t in TORCH_CLUSTER_TOOLS}
    started = time.time()
    load_start = os.getloadavg()
    log(f"== datasets ({args.mode})")
    graphs, feats, openfiles = prepare(cfg)
    rows = build_rows(cfg, graphs, feats, openfiles)
    if args.only:
        parts = args.only.split(",")
        keep = {r["id"] for r in rows if any(p in r["id"] for p in parts) or r["group"] == "limit"}
        rows = [r for r in rows if r["id"] in keep]
    logdir = SCRATCH / f"logs-{args.mode}"
    logdir.mkdir(parents=True, exist_ok=True)
    done = []
    for row in rows:
        log(f"== {row['id']}: {row['title']}")
        done.append(run_row(row, cfg, logdir))
    result = {
        "mode": args.mode, "command": args.command,
        "started": time.strftime("%Y-%m-%d %H:%M:%S %Z", time.localtime(started)),
        "duration_s": time.time() - started, "load_start": load_start,
        "load_end": os.getloadavg(), "machine": machine(),
        "datasets": {f"{k[0]}-{'w' if k[1] else 'u'}": v for k, v in graphs.items()}
                    | {"features": feats, "open_files": openfiles},
        "rows": done,
    }
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    stem = args.mode if not args.only else f"{args.mode}-only-{args.only}"
    (out / f"{stem}.json").write_text(json.dumps(result, indent=1, default=str))
    (out / f"{stem}.md").write_text(report.markdown(result))
    log(f"== wrote {out / stem}.md and .json in {result['duration_s']:.0f}s")


if __name__ == "__main__":
    main()
