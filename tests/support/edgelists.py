"""The graph an edge list must give, computed from its edges independently of
the module's converters."""

from support.graphfiles import graph_bytes


def expected_graph(edges, directed=False, relabel=False, weighted=False):
    """The graph file bytes and the ids list for `edges` given as (u, v[, w])
    with the original ids: nodes numbered by first appearance when `relabel`,
    otherwise the integer ids themselves; runs in input order."""
    if relabel:
        ids = {}
        for edge in edges:
            for x in edge[:2]:
                ids.setdefault(x, len(ids))
        number, labels = ids.__getitem__, list(ids)
        n = len(ids)
    else:
        number, labels = int, None
        n = 1 + max(max(int(u), int(v)) for u, v, *_ in edges)
    nbrs = [[] for _ in range(n)]
    wts = [[] for _ in range(n)]
    for u, v, *w in edges:
        u, v, w = number(u), number(v), (w[0] if w else 1.0)
        nbrs[u].append(v)
        wts[u].append(w)
        if not directed:
            nbrs[v].append(u)
            wts[v].append(w)
    return graph_bytes(nbrs, wts if weighted else None), labels
