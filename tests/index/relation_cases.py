#!/usr/bin/env python3
"""Works the relationship statistics of relationships_stats_test.cpp independently, with mpmath
at 50 digits, from the definitions in docs/statistics.md ("Relationships").

Prints one C++ table row per case: O, f1, f2, N, w, then Dice, MI, MI3, Z, log likelihood, T,
log ratio, CProbA, CProbB, DeltaPA, DeltaPB. Run: /usr/bin/python3 tests/index/relation_cases.py
"""
from mpmath import mp, mpf, log, sqrt

mp.dps = 50

CASES = [
    (10, 100, 200, 100000, 10),            # a typical pair
    (3, 5, 4, 1000, 5),                    # right only, span 5
    (1, 1, 1, 50, 2),
    (5000, 200000, 300000, 1000000000, 10),  # a billion tokens
    (2, 1000, 1000, 100000, 10),           # fewer than expected: negative association
    (7, 50, 7, 10000, 10),                 # every occurrence of word 2 near word 1: O21 = 0
    (3, 4, 3, 1000, 10),                   # every occurrence of word 2 paired
    (1000, 6000, 6000, 100000, 10),        # words so frequent that M = f1 + f2 - O > N / w
]


def stats(o, f1, f2, n, w):
    o, f1, f2, n, w = map(mpf, (o, f1, f2, n, w))
    m = max(n / w, f1 + f2 - o)
    e = f1 * f2 / m
    # The 2x2 table of M trials: word 1 or not, word 2 or not.
    cells = [[o, f1 - o], [f2 - o, m - f1 - f2 + o]]
    rows = [f1, m - f1]
    cols = [f2, m - f2]
    g = mpf(0)
    for i in range(2):
        for j in range(2):
            x = cells[i][j]
            if x > 0:
                g += x * log(x / (rows[i] * cols[j] / m))
    g = 2 * g
    o12, o21 = f1 - o, f2 - o
    dice = 2 * o / (f1 + f2)
    mi = log(o / e, 2)
    mi3 = log(o ** 3 / e, 2)
    z = (o - e) / sqrt(e)
    t = (o - e) / sqrt(o)
    a = o if o > 0 else mpf('0.5')
    b = o21 if o21 > 0 else mpf('0.5')
    lr = log((a / f1) / (b / (m - f1)), 2)
    cpa = o / f1
    cpb = o / f2
    dpa = o / f1 - o21 / (m - f1)
    dpb = o / f2 - o12 / (m - f2)
    return [dice, mi, mi3, z, g, t, lr, cpa, cpb, dpa, dpb]


for case in CASES:
    vals = stats(*case)
    print("    {%d, %d, %d, %d, %d, {%s}}," % (case + (", ".join(mp.nstr(v, 15) for v in vals),)))
