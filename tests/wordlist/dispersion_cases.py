#!/usr/bin/env python3
"""Works the dispersion-over-texts cases of dispersion_test.cpp independently, from the
definitions (Gries 2008; Lijffijt and Gries 2012; Juilland's D with texts as parts), with
fractions where they are exact and mpmath at 50 digits for the roots.

Prints one C++ table row per case: {words per text}, {counts per text}, range, range %, DP,
DPnorm, D. Run: python3 tests/wordlist/dispersion_cases.py
"""
from fractions import Fraction
from mpmath import mp, mpf, sqrt

mp.dps = 50

CASES = [
    ([100, 200, 700], [1, 0, 9]),        # the worked example of docs/statistics.md
    ([100, 100, 100, 100], [5, 5, 5, 5]),  # even: DP 0, D 1
    ([100, 100, 100, 100], [0, 0, 12, 0]),  # one text only: D 0
    ([50, 0, 950], [3, 0, 0]),           # a text without words; the item in the smallest text
    ([1000, 10], [1000, 10]),            # spread exactly as the sizes
    ([3, 5, 7, 11, 13], [1, 2, 0, 4, 1]),
]


def measures(words, counts):
    n = len(words)
    rng = sum(1 for c in counts if c > 0)
    share = Fraction(rng, n)
    parts = [(w, c) for w, c in zip(words, counts) if w > 0]
    total = sum(w for w, _ in parts)
    f = sum(c for _, c in parts)
    dp = sum(abs(Fraction(c, f) - Fraction(w, total)) for w, c in parts) / 2
    dpnorm = dp / (1 - min(Fraction(w, total) for w, _ in parts))
    p = [Fraction(c, w) for w, c in parts]
    k = len(p)
    mean = sum(p) / k
    var = sum((x - mean) ** 2 for x in p) / k
    v = sqrt(mpf(var.numerator) / var.denominator) / (mpf(mean.numerator) / mean.denominator)
    d = 1 - v / sqrt(k - 1)
    return rng, share * 100, dp, dpnorm, d


def num(x):
    if isinstance(x, Fraction):
        x = mpf(x.numerator) / x.denominator
    return mp.nstr(x, 15)


for words, counts in CASES:
    r, s, dp, dpn, d = measures(words, counts)
    print("    {{%s}, {%s}, %d, %s, %s, %s, %s}," % (", ".join(map(str, words)), ", ".join(map(str, counts)), r,
                                                 num(s), num(dp), num(dpn), num(d)))
