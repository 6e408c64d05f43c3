"""Whether a tool's walks follow node2vec's exact transition rates.

A speed figure means nothing for a walk that is wrong, so every walk tool is
checked on a small graph before its figures are judged. From the walks drawn,
every transition prev -> cur -> next is counted and compared with the exact
second-order rate: next is drawn among cur's neighbours with probability
proportional to weight(cur, next) times 1/p (next == prev), 1 (next is a
neighbour of prev) or 1/q (otherwise); the first step of a walk is first order.

Three tests, each with a false-failure probability far below 1e-6:
  - every step is an edge (deterministic);
  - per cell (prev, cur, next): given the number of visits of (prev, cur), the
    count of next is binomial (the draws at successive visits are independent),
    so an exact two-sided binomial tail is taken, Bonferroni-corrected over
    all cells;
  - per kind of move (back to prev, to a common neighbour, outward), the total
    over all contexts against its expectation: a sum of many bounded martingale
    increments, judged with Freedman's tail bound; this one sees a bias spread
    thinly over many contexts (a walk that ignores q, say) which no single cell
    shows.
"""

import numpy as np

# Total false-failure probability of one check, split between the two
# statistical tests.
ALPHA = 1e-6


def has_edge(indptr, indices, a, b):
    """For each pair, whether b is in a's neighbour list (rows sorted by id);
    a vectorised bisection, so that no edge set is built in memory."""
    a = np.asarray(a, np.int64)
    b = np.asarray(b, np.int64)
    n = indptr.size - 1
    valid = (a >= 0) & (a < n)
    ac = np.where(valid, a, 0)
    lo = indptr[ac].astype(np.int64)
    hi = indptr[ac + 1].astype(np.int64)
    hi = np.where(valid, hi, lo)
    while True:
        active = lo < hi
        if not active.any():
            break
        mid = (lo + hi) // 2
        below = np.zeros(a.size, bool)
        below[active] = indices[mid[active]] < b[active]
        lo = np.where(active & below, mid + 1, lo)
        hi = np.where(active & ~below, mid, hi)
    found = np.zeros(a.size, bool)
    inside = lo < indptr[ac + 1]
    found[inside & valid] = indices[lo[inside & valid]] == b[inside & valid]
    return found


def non_edges(indptr, indices, walks):
    """(count, first offending step) of the steps of `walks` that are not edges."""
    cur = walks[:, :-1].ravel()
    nxt = walks[:, 1:].ravel()
    bad = ~has_edge(indptr, indices, cur, nxt)
    count = int(bad.sum())
    if not count:
        return 0, None
    i = int(np.flatnonzero(bad)[0])
    return count, (int(cur[i]), int(nxt[i]))


def check(indptr, indices, weights, walks, p, q, starts=None):
    """Checks walks (rows of node ids, start first) against node2vec(p, q) on
    the CSR graph (rows sorted; weights None when unweighted). Returns a dict:
    passed, transitions, contexts, cells, failures (messages)."""
    from scipy import stats

    indptr = np.asarray(indptr, np.int64)
    walks = np.asarray(walks, np.int64)
    n = indptr.size - 1
    deg = np.diff(indptr)
    w = np.ones(indices.size) if weights is None else np.asarray(weights, np.float64)
    failures = []
    result = {"transitions": int(walks.shape[0] * (walks.shape[1] - 1)), "failures": failures}
    if starts is not None and not np.array_equal(walks[:, 0], starts):
        failures.append("the walks do not begin at the start nodes asked for")
    if walks.min() < 0 or walks.max() >= n:
        failures.append(f"node id out of range: {walks.min()}..{walks.max()} on {n} nodes")
        return {**result, "passed": False}
    count, first = non_edges(indptr, indices, walks)
    if count:
        failures.append(f"stepped along a non-edge in {count:,} of {result['transitions']:,} "
                        f"steps (first {first[0]} -> {first[1]})")
        return {**result, "passed": False}

    # Transitions (prev, cur, next); the first step has prev = n (none).
    prev = np.concatenate([np.full(walks.shape[0], n), walks[:, :-2].ravel()])
    cur = np.concatenate([walks[:, 0], walks[:, 1:-1].ravel()])
    nxt = np.concatenate([walks[:, 1], walks[:, 2:].ravel()])
    ctx_key = prev * n + cur
    ctx, ctx_of, ctx_visits = np.unique(ctx_key, return_inverse=True, return_counts=True)
    ctx_prev, ctx_cur = ctx // n, ctx % n

    # Every cell of every visited context: (context, neighbour x of cur).
    cell_ctx = np.repeat(np.arange(ctx.size), deg[ctx_cur])
    starts_of = np.repeat(indptr[ctx_cur] - np.cumsum(np.r_[0, deg[ctx_cur][:-1]]), deg[ctx_cur])
    pos = np.arange(cell_ctx.size) + starts_of
    x = indices[pos].astype(np.int64)
    a = ctx_prev[cell_ctx]
    first_step = a == n
    back = (x == a) & ~first_step
    common = has_edge(indptr, indices, a, x) & ~back & ~first_step
    outward = ~back & ~common & ~first_step
    alpha = np.where(back, 1 / p, np.where(common, 1.0, 1 / q))
    alpha[first_step] = 1.0
    mass = alpha * w[pos]
    bounds = np.r_[0, np.cumsum(deg[ctx_cur])]
    total = np.add.reduceat(mass, bounds[:-1])
    prob = mass / total[cell_ctx]

    # Observed counts per cell: the cells of a context are its neighbours in
    # row order, so a transition's cell is found by bisection within the row.
    cell_key = cell_ctx * n + x
    obs_key = ctx_of * n + nxt
    cell_of = np.searchsorted(cell_key, obs_key)
    k = np.bincount(cell_of, minlength=cell_key.size)
    N = ctx_visits[cell_ctx]
    result |= {"contexts": int(ctx.size), "cells": int(cell_key.size)}

    # Cells: two-sided exact binomial tail, Bonferroni over all cells.
    lower = stats.binom.cdf(k, N, prob)
    upper = stats.binom.sf(k - 1, N, prob)
    pval = np.minimum(1.0, 2 * np.minimum(lower, upper))
    worst = int(np.argmin(pval))
    result["worst_cell_p"] = float(pval[worst])
    if pval[worst] < ALPHA / 2 / cell_key.size:
        pa, pb, px = int(a[worst]), int(ctx_cur[cell_ctx[worst]]), int(x[worst])
        where = (f"at the first step from {pb}" if pa == n
                 else f"after {pa} -> {pb} (degree {deg[pb]})")
        move = "returned to" if px == pa else "went to"
        rule = "the weights give" if pa == n else f"node2vec (p={p:g}, q={q:g}) gives"
        failures.append(f"{where}, {move} {px} in {k[worst]:,} of {N[worst]:,} cases; "
                        f"{rule} {prob[worst]:.1%}")

    # Kinds of move, summed over contexts. The tail bound is Freedman's (a
    # Bernstein bound for martingales with increments in [-1, 1]), so that the
    # false-failure rate holds without trusting a normal approximation so far out.
    moves = {}
    for name, mask in (("returned to the previous node", back),
                       ("went to a common neighbour", common), ("went outward", outward)):
        observed = float(k[mask].sum())
        expected = float((N[mask] * prob[mask]).sum())
        steps = float(ctx_visits[ctx_prev != n].sum())
        # Variance of the count: per context a multinomial total of that kind.
        share = np.bincount(cell_ctx[mask], weights=prob[mask], minlength=ctx.size)
        var = float((ctx_visits * share * (1 - share)).sum())
        dev = abs(observed - expected)
        z = (observed - expected) / np.sqrt(var) if var > 0 else (0.0 if dev == 0 else np.inf)
        tail = 2 * np.exp(-dev * dev / (2 * (var + dev / 3))) if dev > 0 else 1.0
        moves[name] = {"observed": observed, "expected": expected, "z": float(z),
                       "tail_bound": float(tail)}
        if tail < ALPHA / 2 / 3:
            failures.append(f"{name} in {observed / steps:.2%} of {steps:,.0f} second-order steps; "
                            f"node2vec (p={p:g}, q={q:g}) gives {expected / steps:.2%} "
                            f"(z = {z:+.1f})")
    result["moves"] = moves
    result["passed"] = not failures
    return result
