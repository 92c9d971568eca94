"""Independent hits of queries over `orvel index export` output, with Python's re.

Each token is spelled as its word and one mark ("." after a sentence or paragraph end, "#" after
the end of a text, "_" otherwise); each query has its own regular expression over that spelling,
tried at every token (a match must start there). Prints, for each query given on the command line
as NAME=REGEX, the name and the token numbers of the starts that match, one line each.
Usage: query_oracle.py EXPORT.tsv NAME=REGEX...
"""
import re
import sys


def main():
    rows = []
    with open(sys.argv[1], encoding="utf-8") as f:
        next(f)
        for line in f:
            cols = line.rstrip("\n").split("\t")
            token, word, feature = int(cols[0]), cols[3], cols[4] if len(cols) > 4 else ""
            rows.append((token, word, feature))
    parts, starts = [], []
    at = 0
    for token, word, feature in rows:
        mark = "#" if "end-of-text" in feature else "." if ("sentence" in feature or "paragraph" in feature) else "_"
        starts.append(at)
        piece = word + mark
        parts.append(piece)
        at += len(piece)
    spelled = "".join(parts)
    for arg in sys.argv[2:]:
        name, _, pattern = arg.partition("=")
        rx = re.compile(pattern)
        hits = [str(rows[i][0]) for i, s in enumerate(starts) if rx.match(spelled, s)]
        print(name + "\t" + " ".join(hits))


main()
