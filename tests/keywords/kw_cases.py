#!/usr/bin/env python3
"""Works the keyness cases of kw_stats_test.cpp independently, with mpmath at 50 digits.

Prints one C++ table row per case: a, b, c, d, G2 (signed), log10 p, BIC, log ratio,
Yates chi-square (signed). Run: python3 tests/keywords/kw_cases.py
"""
from mpmath import mp, mpf, log, erfc, sqrt, log10, fabs

mp.dps = 50

CASES = [
    (10, 0, 1000, 1000),          # b = 0: absent from the reference
    (0, 10, 1000, 1000),          # a = 0: absent from the study corpus
    (50, 100, 1000, 2000),        # equal relative frequencies
    (120, 40, 100000, 200000),
    (5, 400, 10000, 1000000),
    (2000000, 1000000, 1000000000, 1000000000),   # a billion words each
    (37, 5, 1000000000, 2000000000),
    (100000, 20, 1000000, 1000000),  # p far below the smallest double
]

def ll(a, b, c, d):
    a, b, c, d = map(mpf, (a, b, c, d))
    e1 = c * (a + b) / (c + d)
    e2 = d * (a + b) / (c + d)
    t = lambda x, e: x * log(x / e) if x > 0 else mpf(0)
    g = 2 * (t(a, e1) + t(b, e2))
    return -g if a / c < b / d else g

def yates(a, b, c, d):
    a, b, c, d = map(mpf, (a, b, c, d))
    n = c + d
    o = [[a, b], [c - a, d - b]]
    rows = [a + b, n - a - b]
    cols = [c, d]
    diff = fabs(o[0][0] * o[1][1] - o[0][1] * o[1][0]) - n / 2
    v = n * diff * diff / (rows[0] * rows[1] * cols[0] * cols[1]) if diff > 0 else mpf(0)
    return -v if a / c < b / d else v

for a, b, c, d in CASES:
    g = ll(a, b, c, d)
    p = erfc(sqrt(fabs(g) / 2))
    lp = log10(p) if p > 0 else mpf(0)
    bic = fabs(g) - log(mpf(c + d))
    lr = log((mpf(a) if a else mpf('0.5')) / c / ((mpf(b) if b else mpf('0.5')) / d), 2)
    y = yates(a, b, c, d)
    print("    {%d, %d, %d, %d, %s, %s, %s, %s, %s}," % (a, b, c, d, mp.nstr(g, 15), mp.nstr(lp, 15),
          mp.nstr(bic, 15), mp.nstr(lr, 15), mp.nstr(y, 15)))

# Effect sizes (a second table): %DIFF, odds ratio (Haldane-Anscombe 0.5 when a cell is 0), and
# the 95 % interval of the log ratio, SE = sqrt(1/a - 1/c + 1/b - 1/d) / ln 2, zero counts 0.5.
Z95 = mpf('1.959963984540054')
print()
for a, b, c, d in CASES:
    A = mpf(a) if a else mpf('0.5')
    B = mpf(b) if b else mpf('0.5')
    ra, rb = A / c, B / d
    pct = (ra - rb) / rb * 100
    cells = [mpf(a), mpf(b), mpf(c - a), mpf(d - b)]
    if min(cells) == 0:
        cells = [x + mpf('0.5') for x in cells]
    odds = cells[0] * cells[3] / (cells[1] * cells[2])
    lr = log(ra / rb, 2)
    se = sqrt(1 / A - mpf(1) / c + 1 / B - mpf(1) / d) / log(2)
    print("    {%d, %d, %d, %d, %s, %s, %s, %s}," % (a, b, c, d, mp.nstr(pct, 15), mp.nstr(odds, 15),
          mp.nstr(lr - Z95 * se, 15), mp.nstr(lr + Z95 * se, 15)))
