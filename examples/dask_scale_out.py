"""Scale-out with Dask: worker processes each walk a partition of the start nodes.
Only the graph's file name travels (a Graph pickles as its name), so every
worker maps the file itself; on a cluster, put the file on shared storage.

    python examples/dask_scale_out.py GRAPH.vne [--workers 2] [--length 20]
"""

import argparse
import sys

import numpy as np

import vornet


def walk_partition(graph, starts, length, p, q):
    return graph.batch_random_walk(starts, length, p, q)


def distributed_walks(graph_path, n_workers=2, length=20, walks_per_node=1, p=1.0, q=1.0, client=None):
    from dask.distributed import Client, LocalCluster

    own = client is None
    if own:
        cluster = LocalCluster(n_workers=n_workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    try:
        graph = vornet.Graph(graph_path)
        starts = np.tile(np.arange(graph.num_nodes, dtype=np.int64), walks_per_node)
        parts = np.array_split(starts, max(1, n_workers * 4))
        futures = [client.submit(walk_partition, graph, part, length, p, q, pure=False)
                   for part in parts]
        return np.concatenate(client.gather(futures))
    finally:
        if own:
            client.close()
            cluster.close()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("graph")
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--length", type=int, default=20)
    args = parser.parse_args(argv)
    walks = distributed_walks(args.graph, args.workers, args.length)
    print(f"{len(walks)} walks of {args.length} steps from {args.workers} workers")


if __name__ == "__main__":
    sys.exit(main())
