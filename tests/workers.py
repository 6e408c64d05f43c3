"""Functions run in child processes by the process tests (importable by name, as
spawn and forkserver children need)."""

import numpy as np


def run_batches(graph, store=None):
    n = graph.num_nodes
    starts = np.arange(n, dtype=np.int64)
    walks = graph.batch_random_walk(starts, 6, 0.5, 2.0)
    uniform = graph.batch_random_walk_uniform(starts, 6)
    fanout = graph.batch_random_fanout(starts, 3)
    sample = graph.sample_neighbours(0, 2)
    rows = [store.get_data(v).tolist() for v in range(store.num_nodes)] if store is not None else None
    return walks.shape, uniform.shape, fanout.shape, sample.shape, valid_walks(graph, walks), \
        valid_walks(graph, uniform), rows


def valid_walks(graph, walks):
    """Every step of every row follows an edge or repeats a node without out-edges."""
    for row in walks:
        for a, b in zip(row[:-1], row[1:]):
            a, b = int(a), int(b)
            if graph.get_degree(a) == 0:
                if a != b:
                    return False
            elif b not in graph.get_neighbours(a):
                return False
    return True
