# The Python baseline of the word-list benchmarks: a Counter over a regular-expression split.
# Usage: python3 bench/counter.py TEXT OUT
import collections, re, sys
text = open(sys.argv[1], encoding="utf-8", errors="replace").read()
counts = collections.Counter(re.findall(r"\w+", text.lower()))
with open(sys.argv[2], "w") as out:
    for w, c in counts.most_common():
        out.write(f"{c}\t{w}\n")
