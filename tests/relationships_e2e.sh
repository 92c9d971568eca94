#!/usr/bin/env bash
# End to end: `orvel relationships` against independent Python computations.
# 1. Random texts (always): every row's joint frequency, texts and eleven statistics equal an
#    independent count and the formulas (relationship_check.py; NLTK's association measures too
#    when Debian's python3-nltk is there), values lie in their ranges and a pair and its swap
#    agree; a frequent word is named as left out, and --words makes it a node word; `--words a,b`
#    and `--words a b` are the same; --query gives the phrase's collocates; `orvel network` writes
#    GraphML that an XML parser (and networkx, when installed) reads, and JSON of the same graph.
# 2. The books of ../shared/corpora/en (when present): the pairs and joint frequencies equal the
#    independent count for both sides and the right only, at sentences, at nothing but the ends
#    of texts and at any boundary.
# Usage: bash relationships_e2e.sh ORVEL_BINARY PROJECT_DIR   (exit 77: skipped)
set -euo pipefail
orvel="$1"
project="$2"
py=/usr/bin/python3
[[ -x $py ]] || py=$(command -v python3 || true)
if [[ -z $py ]]; then echo "skipped: python3 is not installed"; exit 77; fi
here="$project/tests/index"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

rows() {  # rows LIST OUT: the list's rows as TSV
  "$orvel" show "$1" --view relationships --format tsv >"$2"
}

# --- 1. random texts ---------------------------------------------------------------------------
mkdir "$work/rand"
"$py" - "$work/rand" <<'PY'
import random, sys
rng = random.Random(2026)
vocab = ["the"] * 30 + [f"w{k}" for k in range(40) for _ in range(40 // (k + 1) + 1)]
for t in range(4):
    words = []
    for _ in range(3000):
        w = rng.choice(vocab)
        words.append(w + ("." if rng.random() < 0.08 else ""))
    open(f"{sys.argv[1]}/t{t}.txt", "w").write(" ".join(words) + "\n")
PY
"$orvel" index build "$work/rand" --progress none -o "$work/r" 2>/dev/null
"$orvel" index export "$work/r" --format tsv --progress none >"$work/r.tsv"
tokens=$(($(wc -l <"$work/r.tsv") - 1))

# Both sides (the table is symmetric) and the right only, all words as nodes.
"$orvel" relationships "$work/r" -o "$work/both.lst" --progress none --any --min-joint 1 --span 3 \
  --stop-at sentence --max-percent 100 2>/dev/null
rows "$work/both.lst" "$work/both.tsv"
"$py" "$here/relationship_pairs.py" "$work/r.tsv" --span 3 --stop-at 2 --min-joint 1 --min-node-freq 1 \
  --max-percent 100 >"$work/both.pairs" 2>/dev/null
"$py" "$here/relationship_check.py" "$work/both.tsv" --tokens "$tokens" --window 6 --symmetric \
  --pairs "$work/both.pairs"
# The least memory and a folder of its own for the temporary files: the same rows, and the folder
# is left empty.
mkdir "$work/tmp"
"$orvel" relationships "$work/r" -o "$work/both-small.lst" --progress none --any --min-joint 1 --span 3 \
  --stop-at sentence --max-percent 100 --memory 16M --temp-dir "$work/tmp" 2>/dev/null
rows "$work/both-small.lst" "$work/both-small.tsv"
cmp "$work/both.tsv" "$work/both-small.tsv"
if [[ -n $(ls -A "$work/tmp") ]]; then echo "temporary files left in --temp-dir: $(ls -A "$work/tmp")"; exit 1; fi
if compgen -G "$work/.orvel*" >/dev/null; then echo "temporary files left beside the list"; exit 1; fi
"$orvel" relationships "$work/r" -o "$work/right.lst" --progress none --any --min-joint 1 --span 4 --right-only \
  --stop-at none --max-percent 100 2>/dev/null
rows "$work/right.lst" "$work/right.tsv"
"$py" "$here/relationship_pairs.py" "$work/r.tsv" --span 4 --right-only --stop-at 0 --min-joint 1 \
  --min-node-freq 1 --max-percent 100 >"$work/right.pairs" 2>/dev/null
"$py" "$here/relationship_check.py" "$work/right.tsv" --tokens "$tokens" --window 4 --pairs "$work/right.pairs"

# THE (about a tenth of the tokens) is above the default share: named as left out, on stderr and
# in the notes; named by --words it is a node word.
"$orvel" relationships "$work/r" -o "$work/default.lst" --progress none 2>"$work/default.err"
if ! grep -q "THE" "$work/default.err"; then
  echo "the frequent word left out is not named on stderr:"; cat "$work/default.err"; exit 1
fi
"$orvel" show "$work/default.lst" --view notes | grep -q "above the maximum share" ||
  { echo "the notes do not name the frequent words left out"; exit 1; }
# (Random text has no pair much above chance: --any lists them all.)
"$orvel" relationships "$work/r" -o "$work/the.lst" --progress none --any --min-joint 1 --words the,w1 2>"$work/the.err"
"$orvel" relationships "$work/r" -o "$work/the2.lst" --progress none --any --min-joint 1 --words the w1 2>/dev/null
grep -q "of 2 node words" "$work/the.err" || { echo "--words the,w1:"; cat "$work/the.err"; exit 1; }
rows "$work/the.lst" "$work/the.tsv"
rows "$work/the2.lst" "$work/the2.tsv"
cmp -s "$work/the.tsv" "$work/the2.tsv" || { echo "--words the,w1 and --words the w1 differ"; exit 1; }
awk -F'\t' 'NR > 1 && $2 == "THE" { n++ } END { exit n > 0 ? 0 : 1 }' "$work/the.tsv" ||
  { echo "THE named by --words has no rows"; exit 1; }
"$py" "$here/relationship_check.py" "$work/the.tsv" --tokens "$tokens" --window 10
# Clusters share the node-word choice: the same words left out, the same two ways of naming words.
"$orvel" clusters "$work/r" -o "$work/c.lst" --progress none 2>"$work/c.err" || true
grep -q "THE" "$work/c.err" || { echo "clusters do not name the frequent word left out:"; cat "$work/c.err"; exit 1; }
"$orvel" clusters "$work/r" -o "$work/c1.lst" --min-freq 1 --words the,w1 --progress none 2>/dev/null
"$orvel" clusters "$work/r" -o "$work/c2.lst" --min-freq 1 --words the w1 --progress none 2>/dev/null
"$orvel" show "$work/c1.lst" --view freq --format tsv >"$work/c1.tsv"
"$orvel" show "$work/c2.lst" --view freq --format tsv >"$work/c2.tsv"
cmp -s "$work/c1.tsv" "$work/c2.tsv" || { echo "clusters: --words the,w1 and --words the w1 differ"; exit 1; }
grep -q "^[0-9]*	THE " "$work/c1.tsv" || { echo "clusters: THE named by --words starts no cluster"; exit 1; }
echo "frequent words: named as left out, and node words when asked for"

# A query: the rows of a one-word query are the word's own; a phrase's are counted independently.
"$orvel" relationships "$work/r" -o "$work/q1.lst" --progress none --any --min-joint 1 --query w1 2>/dev/null
rows "$work/q1.lst" "$work/q1.tsv"
awk -F'\t' 'NR == 1 || $2 == "W1"' "$work/the.tsv" | cut -f2- >"$work/w1.rows"
cut -f2- "$work/q1.tsv" | cmp -s - "$work/w1.rows" ||
  { echo "--query w1 differs from the rows of the node word W1"; exit 1; }
"$orvel" relationships "$work/r" -o "$work/q2.lst" --progress none --query "the w0" --min-joint 1 --any 2>"$work/q2.err"
grep -q 'hits of "THE W0"' "$work/q2.err" || { echo "--query \"the w0\":"; cat "$work/q2.err"; exit 1; }
rows "$work/q2.lst" "$work/q2.tsv"
"$py" - "$work/r.tsv" "$work/q2.tsv" <<'PY'
import sys
# Independent: hits of THE W0 (not overlapping), their windows of 5 each side at sentence ends,
# the collocate's occurrences paired with the hits one to one, in the order they are met.
words, texts, ends = [], [], []
with open(sys.argv[1], encoding="utf-8") as f:
    h = f.readline().rstrip("\n").split("\t")
    c = {k: i for i, k in enumerate(h)}
    for line in f:
        x = line.rstrip("\n").split("\t")
        words.append(x[c["Word"]]); texts.append(x[c["Text"]])
        fe = x[c["Feature"]] if len(x) > c["Feature"] else ""
        ends.append("end-of-text" in fe or "sentence-end" in fe or "paragraph-end" in fe)
hits, last = [], -1
for i in range(len(words) - 1):
    if words[i] == "THE" and words[i + 1] == "W0" and texts[i] == texts[i + 1] and i > last:
        hits.append(i); last = i + 1
taken, joint = {}, {}
for p in hits:
    window = []
    for j in range(p - 1, p - 6, -1):
        if j < 0 or texts[j] != texts[p] or ends[j]: break
        window.append(j)
    window.reverse()
    q = p + 1
    for j in range(q + 1, q + 6):
        if j >= len(words) or ends[j - 1] or texts[j] != texts[p]: break
        window.append(j)
    seen = set()
    for j in window:
        w = words[j]
        if w in seen or j <= taken.get(w, -1): continue
        seen.add(w); taken[w] = j; joint[w] = joint.get(w, 0) + 1
ours = {}
with open(sys.argv[2], encoding="utf-8") as f:
    h = f.readline().rstrip("\n").split("\t")
    c = {k: i for i, k in enumerate(h)}
    for line in f:
        x = line.rstrip("\n").split("\t")
        assert x[c["Word 1"]] == "THE W0" and int(x[c["Freq. 1"]]) == len(hits), x
        ours[x[c["Word 2"]]] = int(x[c["Joint"]])
if ours != joint:
    print("query collocates differ:", sorted(set(ours.items()) ^ set(joint.items()))[:10]); sys.exit(1)
print(f"query: {len(hits)} hits, {len(ours)} collocates agree")
PY

# A network: GraphML read by an XML parser (and networkx), the JSON the same graph.
"$orvel" network "$work/r" --words w0,w1 --depth 2 --statistic "Log likelihood" --max-collocates 4 --any \
  --min-joint 1 -o "$work/net" --progress none 2>/dev/null
"$py" - "$work/net.graphml" "$work/net.json" <<'PY'
import json, sys
import xml.etree.ElementTree as ET
ns = {"g": "http://graphml.graphdrawing.org/xmlns"}
root = ET.parse(sys.argv[1]).getroot()
graph = root.find("g:graph", ns)
nodes = graph.findall("g:node", ns)
edges = graph.findall("g:edge", ns)
j = json.load(open(sys.argv[2], encoding="utf-8"))
assert j["format"] == "orvel-collocation-network" and j["statistic"] == "Log likelihood", j["statistic"]
assert len(nodes) == len(j["nodes"]) and len(edges) == len(j["edges"]), (len(nodes), len(edges))
assert {n["word"] for n in j["nodes"] if n["depth"] == 0} == {"W0", "W1"}
assert 1 <= max(n["depth"] for n in j["nodes"]) <= 2
assert all(n["expanded"] == (n["depth"] < 2) for n in j["nodes"])
per = {}
for e in j["edges"]:
    per[e["source"]] = per.get(e["source"], 0) + 1
    assert e["weight"] == e["stats"]["Log likelihood"]
assert max(per.values()) <= 4
try:
    import networkx
except ImportError:
    print(f"network: {len(nodes)} nodes, {len(edges)} edges (networkx absent)")
    sys.exit(0)
g = networkx.read_graphml(sys.argv[1])
assert g.number_of_nodes() == len(nodes) and g.number_of_edges() == len(edges)
labels = {d["label"] for _, d in g.nodes(data=True)}
assert labels == {n["word"] for n in j["nodes"]}
for u, v, d in g.edges(data=True):
    assert d["weight"] >= 0 and d["joint"] >= 1
print(f"network: {len(nodes)} nodes, {len(edges)} edges, read by networkx")
PY

# --- 2. the books --------------------------------------------------------------------------------
corpus="${ORVEL_CORPORA:-$project/../shared/corpora}/en"
if [[ ! -d "$corpus" ]]; then echo "skipped the books: $corpus is not there"; exit 0; fi
"$orvel" index build "$corpus" --progress none -o "$work/ix" 2>/dev/null
"$orvel" index export "$work/ix" --format tsv --progress none >"$work/tokens.tsv"
# The count below trusts the exported stream: each text's tokens follow one another. (An export
# whose two printing threads shared one read cache once mixed the tokens of two texts.)
changes=$(awk -F'\t' 'NR > 1 && $2 != last { n++ } { last = $2 } END { print n - 1 }' "$work/tokens.tsv")
texts=$(awk -F'\t' 'NR > 1 { seen[$2] = 1 } END { print length(seen) }' "$work/tokens.tsv")
if [[ $changes -ne $((texts - 1)) || $texts -lt 2 ]]; then
  echo "the exported token stream interleaves its $texts texts ($changes changes of text)"
  exit 1
fi
tokens=$(($(wc -l <"$work/tokens.tsv") - 1))

check() {  # check NAME WINDOW ORVEL-OPTIONS -- SCRIPT-OPTIONS
  local name=$1 window=$2; shift 2
  local ours=() theirs=() sym=()
  while [[ $1 != -- ]]; do ours+=("$1"); shift; done
  shift
  theirs=("$@")
  [[ " ${ours[*]} " == *" --right-only "* ]] || sym=(--symmetric)
  "$orvel" relationships "$work/ix" -o "$work/$name.lst" --progress none --any --min-joint 3 "${ours[@]}" 2>/dev/null
  rows "$work/$name.lst" "$work/$name.tsv"
  "$py" "$here/relationship_pairs.py" "$work/tokens.tsv" --min-joint 3 "${theirs[@]}" >"$work/$name.pairs" 2>/dev/null
  local n
  n=$(($(wc -l <"$work/$name.tsv") - 1))
  if [[ $n -lt 1000 ]]; then echo "$name: only $n pairs: the corpus is not what the test expects"; exit 1; fi
  echo -n "$name: "
  "$py" "$here/relationship_check.py" "$work/$name.tsv" --tokens "$tokens" --window "$window" "${sym[@]}" \
    --pairs "$work/$name.pairs"
}

check both-sentence 10 --span 5 -- --span 5 --stop-at 2
check right-none 4 --span 4 --right-only --stop-at none -- --span 4 --right-only --stop-at 0
check both-any-boundary 6 --span 3 --stop-at punctuation --omit-same-word -- --span 3 --stop-at 1 --omit-same-word
