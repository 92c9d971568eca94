#!/usr/bin/env python3
"""An independent n-gram count over the token stream of `orvel index export --format tsv`.

Tokens are cut into runs at the end of each text and at the boundaries of the stop-at level;
every n-gram of MIN..MAX words inside one run is counted, with the texts it occurs in. N-grams
whose first word is above MAX_PERCENT of all tokens, or that occur fewer than MIN_FREQ times,
are left out. Prints "words<TAB>frequency<TAB>texts" lines, sorted.

With FRAMES as a seventh argument, reads phrase frames from stdin instead (one a line, the gap
written "*") and prints each with its count: every sequence of its length inside one run that
matches it, any word at the gap, counts once. Prints "frame<TAB>frequency<TAB>texts" lines.

Usage: ngram_count.py EXPORT.tsv MIN MAX MIN_FREQ MAX_PERCENT STOP_AT [FRAMES]
"""
import collections
import sys


def boundary(feature, stop_at):
    parts = set(feature.split("+")) if feature else set()
    if "end-of-text" in parts:
        return True
    if not parts:
        return False
    if stop_at == 1:
        return True
    if stop_at == 2:
        return bool(parts & {"sentence-end", "paragraph-end"})
    if 3 <= stop_at <= 5:
        return "paragraph-end" in parts
    return False


def main():
    path, lo, hi, min_freq, max_percent, stop_at = sys.argv[1:7]
    lo, hi, min_freq, stop_at = int(lo), int(hi), int(min_freq), int(stop_at)
    max_percent = float(max_percent)
    runs, run, texts = [], [], []
    with open(path, encoding="utf-8") as f:
        header = f.readline().rstrip("\n").split("\t")
        col = {name: i for i, name in enumerate(header)}
        for line in f:
            cells = line.rstrip("\n").split("\t")
            run.append(cells[col["Word"]])
            text = cells[col["Text"]]
            if boundary(cells[col["Feature"]], stop_at):
                runs.append(run)
                texts.append(text)
                run = []
    if run:
        runs.append(run)
        texts.append(text)
    if len(sys.argv) > 7 and sys.argv[7] == "FRAMES":
        frames = [line.rstrip("\n").split(" ") for line in sys.stdin if line.strip()]
        for frame in frames:
            n = len(frame)
            freq, seen = 0, set()
            for r, text in zip(runs, texts):
                for i in range(len(r) - n + 1):
                    if all(f == "*" or f == w for f, w in zip(frame, r[i:i + n])):
                        freq += 1
                        seen.add(text)
            print("%s\t%d\t%d" % (" ".join(frame), freq, len(seen)))
        return
    total = sum(len(r) for r in runs)
    word_freq = collections.Counter(w for r in runs for w in r)
    counts = collections.Counter()
    seen_in = collections.defaultdict(set)
    for r, text in zip(runs, texts):
        for n in range(lo, hi + 1):
            for i in range(len(r) - n + 1):
                gram = tuple(r[i:i + n])
                counts[gram] += 1
                seen_in[gram].add(text)
    for gram in sorted(counts):
        if counts[gram] < min_freq:
            continue
        if word_freq[gram[0]] * 100.0 / total > max_percent:
            continue
        print("%s\t%d\t%d" % (" ".join(gram), counts[gram], len(seen_in[gram])))


if __name__ == "__main__":
    main()
