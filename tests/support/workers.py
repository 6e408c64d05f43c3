"""Functions run in child processes by the process tests (importable by name, as
spawn and forkserver children need)."""

import os
import pickle

import numpy as np


def run_batches(graph, store=None):
    """Every batch method and lookup of `graph` and `store`, reduced to what does
    not depend on the draws: shapes, whether the walks and samples are valid,
    and the lookups themselves."""
    n = graph.num_nodes
    starts = np.arange(n, dtype=np.int64)
    walks = graph.batch_random_walk(starts, 6, 0.5, 2.0)
    uniform = graph.batch_random_walk_uniform(starts, 6)
    fanout = graph.batch_random_fanout(starts, 3)
    sample = graph.sample_neighbours(1, 2)
    lists = [graph.get_neighbours(v).tolist() for v in range(n)]
    weights = [graph.get_weights(v).tolist() for v in range(n)] if graph.has_weights else None
    samples_valid = all(valid_sample(lists[v], row) for v, row in enumerate(fanout)) and \
        valid_sample(lists[1], sample)
    features = None
    if store is not None:
        rows = [store.get_data(v).tolist() for v in range(store.num_nodes)]
        features = (rows, store.get_tensor().tolist() == rows)
    return (walks.shape, uniform.shape, fanout.shape, sample.shape, valid_walks(graph, walks),
            valid_walks(graph, uniform), samples_valid, lists, weights, features)


def run_batches_into(queue, graph, store):
    """run_batches for a child that inherited the objects (no pickling)."""
    queue.put(run_batches(graph, store))


def valid_sample(neighbours, row):
    """The first min(degree, K) cells come from the list, the rest are 0."""
    taken = min(len(neighbours), len(row))
    return all(int(u) in neighbours for u in row[:taken]) and not any(row[taken:])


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


def in_forked_children(calls):
    """Runs each callable in a child forked from this process, all children at
    once, and returns what each one returned, in order."""
    children = []
    for call in calls:
        read_end, write_end = os.pipe()
        pid = os.fork()
        if pid == 0:
            try:
                os.close(read_end)
                with os.fdopen(write_end, "wb") as out:
                    pickle.dump(call(), out)
            finally:
                os._exit(0)
        os.close(write_end)
        children.append((pid, read_end))
    results = []
    for pid, read_end in children:
        with os.fdopen(read_end, "rb") as source:
            results.append(pickle.load(source))
        os.waitpid(pid, 0)
    return results
