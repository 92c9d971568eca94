#!/usr/bin/env python3
"""Checks a relationships list printed by `orvel show LIST --view relationships --format tsv`
against docs/statistics.md ("Relationships"), independently of orvel:

- every row: the joint frequency O is at most either frequency; Dice, CProbA and CProbB lie in
  [0, 1], DeltaPA and DeltaPB in [-1, 1];
- every statistic equals its formula worked here from O, f1, f2, N and the window w (to the
  32-bit float the list keeps);
- with --symmetric (left and right spans): the swap of a pair, when listed, has the same O and
  texts and the same symmetric statistics, and the directed ones trade places;
- when NLTK is installed: Dice, mutual information, the T score and log likelihood equal NLTK's
  BigramAssocMeasures given O, (f1, f2) and M (the trials of the table);
- with --pairs FILE (relationship_pairs.py's output): the same pairs, joint frequencies and texts.

Usage: relationship_check.py ROWS.tsv --tokens N --window W [--symmetric] [--pairs FILE]
Prints what it checked; exits 1 on the first kind of disagreement (listing up to 10 rows).
"""
import argparse
import math
import sys

try:
    from nltk.metrics import BigramAssocMeasures
except ImportError:  # the NLTK comparison is skipped
    BigramAssocMeasures = None

STATS = ["Dice", "Mutual info", "MI3", "Z score", "Log likelihood", "T score", "Log Ratio", "CProbA", "CProbB",
         "DeltaPA", "DeltaPB"]


def formulas(o, f1, f2, n, w):
    m = max(n / w, f1 + f2 - o)
    e = f1 * f2 / m
    o12, o21, o22 = f1 - o, f2 - o, m - f1 - f2 + o
    g = 0.0
    for x, r, c in ((o, f1, f2), (o12, f1, m - f2), (o21, m - f1, f2), (o22, m - f1, m - f2)):
        if x > 0:
            g += x * math.log(x / (r * c / m))
    out = {
        "Dice": 2 * o / (f1 + f2),
        "Mutual info": math.log2(o / e) if o > 0 else 0.0,
        "MI3": math.log2(o ** 3 / e) if o > 0 else 0.0,
        "Z score": (o - e) / math.sqrt(e),
        "Log likelihood": max(0.0, 2 * g),
        "T score": (o - e) / math.sqrt(o) if o > 0 else 0.0,
        "CProbA": o / f1,
        "CProbB": o / f2,
        "Log Ratio": 0.0,
        "DeltaPA": 0.0,
        "DeltaPB": 0.0,
    }
    if m > f1:
        out["Log Ratio"] = math.log2(((o or 0.5) / f1) / ((o21 or 0.5) / (m - f1)))
        out["DeltaPA"] = o / f1 - o21 / (m - f1)
    if m > f2:
        out["DeltaPB"] = o / f2 - o12 / (m - f2)
    return out, m


def close(a, b, rel=2e-6, absolute=2e-6):
    return abs(a - b) <= max(absolute, rel * abs(b))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("rows")
    ap.add_argument("--tokens", type=float, required=True)
    ap.add_argument("--window", type=float, required=True)
    ap.add_argument("--symmetric", action="store_true")
    ap.add_argument("--pairs")
    a = ap.parse_args()

    rows = {}
    with open(a.rows, encoding="utf-8") as f:
        header = f.readline().rstrip("\n").split("\t")
        col = {name: k for k, name in enumerate(header)}
        for line in f:
            c = line.rstrip("\n").split("\t")
            r = {"w1": c[col["Word 1"]], "w2": c[col["Word 2"]], "f1": int(c[col["Freq. 1"]]),
                 "f2": int(c[col["Freq. 2"]]), "o": int(c[col["Joint"]]), "texts": int(c[col["Texts"]])}
            for s in STATS:
                r[s] = float(c[col[s]])
            rows[(r["w1"], r["w2"])] = r
    bad = []
    nltk_checked = 0
    for r in rows.values():
        o, f1, f2 = r["o"], r["f1"], r["f2"]
        if o > min(f1, f2):
            bad.append(f"{r['w1']} {r['w2']}: joint {o} above a frequency ({f1}, {f2})")
        for s in ("Dice", "CProbA", "CProbB"):
            if not 0 <= r[s] <= 1:
                bad.append(f"{r['w1']} {r['w2']}: {s} {r[s]} outside [0, 1]")
        for s in ("DeltaPA", "DeltaPB"):
            if not -1 <= r[s] <= 1:
                bad.append(f"{r['w1']} {r['w2']}: {s} {r[s]} outside [-1, 1]")
        want, m = formulas(o, f1, f2, a.tokens, a.window)
        for s in STATS:
            if not close(r[s], want[s]):
                bad.append(f"{r['w1']} {r['w2']}: {s} {r[s]}, the formula gives {want[s]}")
        if BigramAssocMeasures is not None and o > 0:
            nl = {"Dice": BigramAssocMeasures.dice(o, (f1, f2), m),
                  "Mutual info": BigramAssocMeasures.pmi(o, (f1, f2), m),
                  "T score": BigramAssocMeasures.student_t(o, (f1, f2), m),
                  "Log likelihood": BigramAssocMeasures.likelihood_ratio(o, (f1, f2), m)}
            for s, v in nl.items():
                if not close(r[s], v, rel=1e-5, absolute=1e-4):
                    bad.append(f"{r['w1']} {r['w2']}: {s} {r[s]}, NLTK gives {v}")
            nltk_checked += 1
        if a.symmetric:
            sw = rows.get((r["w2"], r["w1"]))
            if sw is not None:
                if (sw["o"], sw["texts"]) != (o, r["texts"]):
                    bad.append(f"{r['w1']} {r['w2']}: joint/texts {o}/{r['texts']}, swapped {sw['o']}/{sw['texts']}")
                for s in ("Dice", "Mutual info", "MI3", "Z score", "Log likelihood", "T score"):
                    if not close(sw[s], r[s], 1e-6, 1e-6):
                        bad.append(f"{r['w1']} {r['w2']}: {s} {r[s]}, swapped {sw[s]}")
                for s, t in (("CProbA", "CProbB"), ("DeltaPA", "DeltaPB")):
                    if not close(sw[s], r[t], 1e-6, 1e-6):
                        bad.append(f"{r['w1']} {r['w2']}: {t} {r[t]}, swapped {s} {sw[s]}")
    if a.pairs:
        theirs = {}
        with open(a.pairs, encoding="utf-8") as f:
            for line in f:
                w1, w2, o, texts = line.rstrip("\n").split("\t")
                theirs[(w1, w2)] = (int(o), int(texts))
        ours = {k: (r["o"], r["texts"]) for k, r in rows.items()}
        for k in sorted(set(ours) | set(theirs)):
            if ours.get(k) != theirs.get(k):
                bad.append(f"{k[0]} {k[1]}: ours {ours.get(k)}, the independent count {theirs.get(k)}")
    if bad:
        for b in bad[:10]:
            print(b)
        print(f"{len(bad)} disagreements in {len(rows)} rows")
        sys.exit(1)
    print(f"{len(rows)} rows agree" + (f" (NLTK: {nltk_checked})" if BigramAssocMeasures else " (NLTK absent)"))


if __name__ == "__main__":
    main()
