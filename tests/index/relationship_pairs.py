#!/usr/bin/env python3
"""Counts word pairs within a span independently of orvel, over the token stream that
`orvel index export BASE --format tsv` prints (Token, Text, Position, Word, Feature).

An occurrence of word 2 is near an occurrence of word 1 when it lies within SPAN tokens of it (to
its right only with --right-only), in the same text, with no boundary of the stop-at level
between them (docs/statistics.md, "Relationships"). The joint frequency of a pair is the largest
number of near pairs in which no occurrence takes part twice. It is found here in another order
than orvel's: the occurrences of both words are met in text order, and each is paired on arrival
with the earliest occurrence of the other word that waits unpaired near it (a word with itself:
each occurrence with the one before it when that one waits). Node words are those at least
--min-node-freq times in the corpus and at most --max-percent of all tokens (or those named by
--words). Prints "word1<TAB>word2<TAB>joint<TAB>texts" for each pair counted at least --min-joint
times, and the number of such pairs on stderr. With --every-pair, every near pair counts (an
occurrence near several occurrences of the node counts for each), with a plain Counter: the
speed baseline of bench/relationships.sh; texts are then not worked out (printed as 0).

Usage: relationship_pairs.py EXPORT.tsv [--span 5] [--right-only] [--stop-at 2] [--min-joint 1]
                             [--min-node-freq 3] [--max-percent 1.5] [--omit-same-word]
                             [--words W,W...] [--every-pair]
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


def read_export(path, stop_at):
    words, texts, stops = [], [], []
    with open(path, encoding="utf-8") as f:
        header = f.readline().rstrip("\n").split("\t")
        col = {name: k for k, name in enumerate(header)}
        iw, it, ife = col["Word"], col["Text"], col["Feature"]
        for line in f:
            cells = line.rstrip("\n").split("\t")
            words.append(cells[iw])
            texts.append(cells[it])
            stops.append(boundary(cells[ife] if len(cells) > ife else "", stop_at))
    return words, texts, stops


def near(words, texts, stops, i, span, right_only):
    """The positions near token i: (position, distance)."""
    out = []
    t = texts[i]
    if not right_only:
        for j in range(i - 1, max(-1, i - span - 1), -1):
            if texts[j] != t or stops[j]:
                break
            out.append(j)
    for j in range(i + 1, min(len(words), i + span + 1)):
        if stops[j - 1] or texts[j] != t:
            break
        out.append(j)
    return out


def pair_count(a_tokens, b_tokens, edges, same, span):
    """Pairs on arrival; a_tokens and b_tokens are sets of positions, edges a set of (a, b)."""
    pending = {"a": collections.deque(), "b": collections.deque()}
    count = 0
    paired = []
    for t in sorted(a_tokens | b_tokens):
        side = "a" if t in a_tokens else "b"
        other = "a" if same else ("b" if side == "a" else "a")
        while pending[other] and t - pending[other][0] > span:
            pending[other].popleft()  # too far behind to be near anything still to come
        partner = None
        for u in pending[other]:
            if ((u, t) if same else ((t, u) if side == "a" else (u, t))) in edges:
                partner = u
                break
        if partner is None:
            pending[side].append(t)
        else:
            pending[other].remove(partner)
            count += 1
            paired.append(t)
    return count, paired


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
    ap.add_argument("--words", default="")
    ap.add_argument("--every-pair", action="store_true")
    a = ap.parse_args()

    words, texts, stops = read_export(a.export, a.stop_at)
    n = len(words)
    freq = collections.Counter(words)
    if a.words:
        node = set(a.words.split(","))
    else:
        node = {w for w, c in freq.items() if c >= a.min_node_freq and c * 100.0 / n <= a.max_percent}
    where = collections.defaultdict(list)
    for i, w in enumerate(words):
        if w in node:
            where[w].append(i)

    out = sys.stdout
    kept = 0
    if a.every_pair:
        pairs = collections.Counter()
        for i in range(n):
            w = words[i]
            if w in node:
                for j in near(words, texts, stops, i, a.span, a.right_only):
                    if not (a.omit_same_word and words[j] == w):
                        pairs[(w, words[j])] += 1
        for (w1, w2), c in pairs.items():
            if c >= a.min_joint:
                out.write(f"{w1}\t{w2}\t{c}\t0\n")
                kept += 1
        print(f"pairs: {kept}", file=sys.stderr)
        return
    for w1 in sorted(node):
        edges = collections.defaultdict(set)  # word 2 -> {(node position, its position)}
        for i in where[w1]:
            for j in near(words, texts, stops, i, a.span, a.right_only):
                w2 = words[j]
                if w2 == w1:
                    if a.omit_same_word or j < i:
                        continue  # a word with itself: each near pair once, earlier first
                edges[w2].add((i, j))
        for w2, e in edges.items():
            same = w2 == w1
            if same:
                toks = {i for i, _ in e} | {j for _, j in e}
                count, paired = pair_count(toks, set(), e, True, a.span)
            else:
                count, paired = pair_count({i for i, _ in e}, {j for _, j in e}, e, False, a.span)
            if count >= a.min_joint:
                pair_texts = len({texts[t] for t in paired})
                out.write(f"{w1}\t{w2}\t{count}\t{pair_texts}\n")
                kept += 1
    print(f"pairs: {kept}", file=sys.stderr)


if __name__ == "__main__":
    main()
