"""Bounds for statistical tests of sampled frequencies.

The tolerance comes from the Chernoff bound P(X >= n a) <= exp(-n KL(a || p))
for a binomial count X (and its mirror for the lower tail). It holds for every
n, so a correct sampler fails a check with at most the chosen probability; the
budget of one test is shared by its cells (Bonferroni).
"""

import math

FALSE_FAILURE_RATE = 1e-7  # per test


def _kl(a, p):
    def term(x, y):
        return 0.0 if x == 0.0 else x * math.log(x / y)
    return term(a, p) + term(1.0 - a, 1.0 - p)


def count_range(n, p, alpha):
    """Smallest and largest count out of n for a cell of probability p, each
    tail having probability at most alpha / 2."""
    if p <= 0.0:
        return 0, 0
    if p >= 1.0:
        return n, n
    budget = math.log(2.0 / alpha) / n

    def edge(far):
        inner, outer = p, far
        for _ in range(200):
            mid = 0.5 * (inner + outer)
            if _kl(mid, p) < budget:
                inner = mid
            else:
                outer = mid
        return outer

    return math.floor(edge(0.0) * n), math.ceil(edge(1.0) * n)


def assert_frequencies(counts, probs, n):
    """counts: {cell: count} from n independent draws; probs: {cell: exact
    probability}. A cell outside probs, or of probability 0, must stay empty."""
    impossible = {cell: c for cell, c in counts.items() if probs.get(cell, 0.0) == 0.0 and c}
    assert not impossible, f"cells of probability 0 were drawn: {impossible}"
    assert sum(counts.values()) == n
    alpha = FALSE_FAILURE_RATE / max(1, sum(1 for p in probs.values() if p > 0))
    misses = []
    for cell, p in probs.items():
        if p == 0.0:
            continue
        low, high = count_range(n, p, alpha)
        c = counts.get(cell, 0)
        if not low <= c <= high:
            misses.append(f"{cell}: {c} not in [{low}, {high}] (p = {p:.6f}, n = {n})")
    assert not misses, "\n".join(misses)


def tally(rows):
    """{tuple(row): count} over the rows of a 2-D array."""
    counts = {}
    for row in map(tuple, rows.tolist()):
        counts[row] = counts.get(row, 0) + 1
    return counts
