#!/usr/bin/env bash
# End to end: with the default settings, the word list of a TEI text equals the word list of the
# same text with its tags stripped by an XML parser (Python's xml.etree, itertext) and cut into
# words the same simple way: letters and digits, with an apostrophe inside a word.
# Usage: bash markup_e2e.sh ORVEL_BINARY PROJECT_DIR   (exit 77: skipped)
set -euo pipefail
orvel="$1"
project="$2"
text="${ORVEL_CORPORA:-$project/../shared/corpora}/markup/eltec-eng-sample/ENG18411_Tupper.xml"
if [[ ! -f "$text" ]]; then echo "skipped: $text is not there"; exit 77; fi
if ! command -v python3 >/dev/null; then echo "skipped: python3 is not installed"; exit 77; fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$orvel" wordlist "$text" --format tsv --progress none --hyphens-separate >"$work/orvel.tsv"

python3 - "$text" "$work/orvel.tsv" <<'PY'
import collections, re, sys, unicodedata
import xml.etree.ElementTree as ET

text_file, orvel_file = sys.argv[1], sys.argv[2]
root = ET.parse(text_file).getroot()
plain = " ".join(root.itertext())

# Words: runs of letters, digits and marks; "'" (and its typographic forms) and "-" join two
# word characters; "." and "," join two digits.
def is_word_char(c):
    return unicodedata.category(c)[0] in "LNM"
words = collections.Counter()
cur = []
n = len(plain)
for i, c in enumerate(plain):
    if is_word_char(c):
        cur.append(c)
        continue
    prev_ok = i > 0 and is_word_char(plain[i - 1])
    next_ok = i + 1 < n and is_word_char(plain[i + 1])
    if c in "'\u2019\u02bc" and prev_ok and next_ok and cur:
        cur.append(c)
        continue
    if c in ".,\u00a0\u202f" and cur and plain[i - 1].isdigit() and next_ok and plain[i + 1].isdigit():
        cur.append(c)
        continue
    if cur:
        words["".join(cur).upper()] += 1
        cur = []
if cur:
    words["".join(cur).upper()] += 1

ours = {}
with open(orvel_file, encoding="utf-8") as f:
    header = f.readline().rstrip("\n").split("\t")
    wi, fi = header.index("Word"), header.index("Freq.")
    for line in f:
        cols = line.rstrip("\n").split("\t")
        ours[cols[wi]] = int(cols[fi])

# Markup words that must be gone (tag and attribute names not in the text itself).
for tag_word in ("TEI", "TEIHEADER", "XMLNS", "DIV", "TYPE"):
    if tag_word in ours and tag_word not in words:
        print(f"FAIL: the tag word {tag_word} is in the word list")
        sys.exit(1)

# Compare the most frequent words of the parser's list, and the whole list size.
top = [w for w, _ in words.most_common(300)]
bad = [(w, words[w], ours.get(w)) for w in top if ours.get(w) != words[w]]
missing = set(words) - set(ours)
extra = set(ours) - set(words)
print(f"parser: {len(words)} types, {sum(words.values())} tokens; orvel: {len(ours)} types, {sum(ours.values())} tokens")
if bad:
    print("FAIL: frequencies differ:", bad[:20])
    sys.exit(1)
# Allow a handful of differences in rare types from characters the two cutters treat apart.
if len(missing) + len(extra) > max(5, len(words) // 200):
    print("FAIL: types differ; only in the parser's list:", sorted(missing)[:20], "only in orvel's:", sorted(extra)[:20])
    sys.exit(1)
print("ok")
PY
