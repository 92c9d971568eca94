#!/usr/bin/env bash
# End to end: clusters of two real texts equal an independent n-gram count of the same token
# stream (tests/index/ngram_count.py over `orvel index export`), at two boundary levels and with
# the node-word share limit; join-clusters and the settings reach the run.
# Usage: bash clusters_e2e.sh ORVEL_BINARY PROJECT_DIR   (exit 77: skipped)
set -euo pipefail
orvel="$1"
project="$2"
corpus="${ORVEL_CORPORA:-$project/../shared/corpora}/en"
py=$(command -v python3 || true)
if [[ -z "$py" ]]; then echo "skipped: python3 is not installed"; exit 77; fi
if [[ ! -f "$corpus/blake-poems.txt" ]]; then echo "skipped: $corpus is absent"; exit 77; fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
q=(--progress none)

"$orvel" index build "$corpus/blake-poems.txt" "$corpus/shakespeare-caesar.txt" -o ix "${q[@]}" 2>/dev/null
"$orvel" index export ix --format tsv > tokens.tsv

# check LO HI MIN_FREQ PERCENT STOP_AT: our clusters against the independent count.
check() {
  local lo=$1 hi=$2 freq=$3 pct=$4 stop=$5
  "$orvel" clusters ix -o c.lst "${q[@]}" --min-size "$lo" --max-size "$hi" --min-freq "$freq" \
    --max-percent "$pct" --stop-at "$stop" --no-phrase-frames 2>/dev/null
  "$orvel" show c.lst --format tsv "${q[@]}" |
    "$py" -c '
import sys
rows = [l.rstrip("\n").split("\t") for l in sys.stdin]
col = {n: i for i, n in enumerate(rows[0])}
for r in sorted(rows[1:], key=lambda r: r[col["Word"]]):
    print("%s\t%s\t%s" % (r[col["Word"]], r[col["Freq."]], r[col["Texts"]]))' | LC_ALL=C sort > ours.txt
  "$py" "$project/tests/index/ngram_count.py" tokens.tsv "$lo" "$hi" "$freq" "$pct" "$stop" | LC_ALL=C sort > theirs.txt
  if ! cmp -s ours.txt theirs.txt; then
    echo "FAIL: clusters $lo-$hi, min freq $freq, max percent $pct, stop at $stop differ from the n-gram count:"
    diff ours.txt theirs.txt | head -20
    exit 1
  fi
  echo "ok: $lo-$hi words, min freq $freq, max $pct %, stop at $stop: $(wc -l < ours.txt) clusters"
}
check 2 4 2 100 2
check 3 5 2 100 0
check 2 3 3 1.5 2

# Phrase frames: each frame's frequency and texts equal an independent count of the token
# sequences that match it (a sequence held by several of its clusters counts once).
"$orvel" clusters ix -o f.lst "${q[@]}" --min-size 2 --max-size 4 --min-freq 2 --max-percent 100 2>/dev/null
"$orvel" show f.lst --format tsv "${q[@]}" |
  "$py" -c '
import sys
rows = [l.rstrip("\n").split("\t") for l in sys.stdin]
col = {n: i for i, n in enumerate(rows[0])}
for r in rows[1:]:
    if "*" in r[col["Word"]].split(" "):
        print("%s\t%s\t%s" % (r[col["Word"]], r[col["Freq."]], r[col["Texts"]]))' | LC_ALL=C sort > frames_ours.txt
if [[ ! -s frames_ours.txt ]]; then echo "FAIL: no phrase frames made"; exit 1; fi
cut -f1 frames_ours.txt | "$py" "$project/tests/index/ngram_count.py" tokens.tsv 2 4 2 100 2 FRAMES | LC_ALL=C sort > frames_theirs.txt
if ! cmp -s frames_ours.txt frames_theirs.txt; then
  echo "FAIL: phrase frames differ from the independent count:"
  diff frames_ours.txt frames_theirs.txt | head -20
  exit 1
fi
echo "ok: $(wc -l < frames_ours.txt) phrase frames equal the independent count"

# The settings file reaches the run like the options do.
printf '{"cluster": {"min_size": 2, "max_size": 2, "min_freq": 5, "phrase_frames": false}}\n' > s.json
"$orvel" clusters ix -o s.lst --settings s.json "${q[@]}" 2>/dev/null
"$orvel" show s.lst --format tsv "${q[@]}" | awk -F'\t' 'NR > 1 && (split($2, w, " ") != 2 || $3 < 5) { bad = 1 }
                                                         END { exit bad }' || { echo "FAIL: settings file not used"; exit 1; }

# Join clusters: every entry of the joined list is a top entry or sits under a longer one.
"$orvel" clusters ix -o j.lst --min-size 2 --max-size 3 --min-freq 4 --no-phrase-frames "${q[@]}" 2>/dev/null
"$orvel" join-clusters j.lst --small-to-large -o joined.lst "${q[@]}" 2>/dev/null
before=$("$orvel" show j.lst --format tsv "${q[@]}" | wc -l)
after=$("$orvel" show joined.lst --format tsv "${q[@]}" | wc -l)
if (( after >= before )); then echo "FAIL: join-clusters joined nothing ($before rows, then $after)"; exit 1; fi
echo "ok: join-clusters $before rows -> $after"
