#!/usr/bin/env python3
"""Counts word pairs within a span independently of orvel: a collections.Counter over the token
stream that `orvel index export BASE --format tsv` prints (Token, Text, Position, Word, Feature).

For every occurrence of a node word, the words up to SPAN tokens to its right (and left, unless
--right-only) are counted, walking away from the node and stopping at the end of the text and at
a boundary of the stop-at level between the two (docs/statistics.md, "Relationships"). Node
words are those at least --min-node-freq times in the corpus and at most --max-percent of all
tokens. Prints "word1<TAB>word2<TAB>joint" for each pair counted at least --min-joint times, and
the number of such pairs on stderr.

Usage: relationship_pairs.py EXPORT.tsv [--span 5] [--right-only] [--stop-at 2] [--min-joint 1]
                             [--min-node-freq 3] [--max-percent 1.5] [--omit-same-word]
"""
import argparse
import collections
import sys


def boundary(feature, stop_at):
    """Whether a token's feature text ends a span at the stop-at level (the end of a text always)."""
    if "end-of-text" in feature:
        return True
    if stop_at == 1:
        return feature != ""
    if stop_at == 2:
        return "sentence-end" in feature or "paragraph-end" in feature
    if 3 <= stop_at <= 5:
        return "paragraph-end" in feature
    return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("export")
    ap.add_argument("--span", type=int, default=5)
    ap.add_argument("--right-only", action="store_true")
    ap.add_argument("--stop-at", type=int, default=2)
    ap.add_argument("--min-joint", type=int, default=1)
    ap.add_argument("--min-node-freq", type=int, default=3)
    ap.add_argument("--max-percent", type=float, default=1.5)
    ap.add_argument("--omit-same-word", action="store_true")
    a = ap.parse_args()

    words, texts, stops = [], [], []
    with open(a.export, encoding="utf-8") as f:
        header = f.readline().rstrip("\n").split("\t")
        col = {name: k for k, name in enumerate(header)}
        iw, it, ife = col["Word"], col["Text"], col["Feature"]
        for line in f:
            cells = line.rstrip("\n").split("\t")
            words.append(cells[iw])
            texts.append(cells[it])
            stops.append(boundary(cells[ife] if len(cells) > ife else "", a.stop_at))

    n = len(words)
    freq = collections.Counter(words)
    node = {w for w, c in freq.items() if c >= a.min_node_freq and c * 100.0 / n <= a.max_percent}
    pairs = collections.Counter()
    span = a.span
    for i in range(n):
        w = words[i]
        if w not in node:
            continue
        t = texts[i]
        if not a.right_only:
            for j in range(i - 1, max(-1, i - span - 1), -1):
                if texts[j] != t or stops[j]:
                    break
                if not (a.omit_same_word and words[j] == w):
                    pairs[(w, words[j])] += 1
        for j in range(i + 1, min(n, i + span + 1)):
            if stops[j - 1] or texts[j] != t:
                break
            if not (a.omit_same_word and words[j] == w):
                pairs[(w, words[j])] += 1

    out = sys.stdout
    kept = 0
    for (w1, w2), c in pairs.items():
        if c >= a.min_joint:
            out.write(f"{w1}\t{w2}\t{c}\n")
            kept += 1
    print(f"pairs: {kept}", file=sys.stderr)


if __name__ == "__main__":
    main()
